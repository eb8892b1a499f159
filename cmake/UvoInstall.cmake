# What `cmake --install` puts where: the program, and what the desktop needs
# to show it as an application (its entry, its icon, its AppStream metadata),
# each named after the identifier, so that a build against another one
# installs beside this one. Nothing else of the tree is installed.
include(GNUInstallDirs)

set(UVO_PRODUCT_NAME UVO)
# The entry's one-line comment is the page's subtitle, as the window shows it.
file(READ ${PROJECT_SOURCE_DIR}/ui/index.html uvo_index_html)
if(NOT uvo_index_html MATCHES "<p class=\"subtitle\">([^<]*)</p>")
  message(FATAL_ERROR "ui/index.html has no <p class=\"subtitle\"> for the desktop entry")
endif()
string(REGEX REPLACE "[ \t\r\n]+" " " UVO_APP_SUMMARY "${CMAKE_MATCH_1}")
string(STRIP "${UVO_APP_SUMMARY}" UVO_APP_SUMMARY)
# Both files take the text as it stands: an entity would reach the desktop
# entry as written.
if(UVO_APP_SUMMARY STREQUAL "" OR UVO_APP_SUMMARY MATCHES "&")
  message(FATAL_ERROR "ui/index.html's subtitle must be plain text: '${UVO_APP_SUMMARY}'")
endif()
# The day of the build, or SOURCE_DATE_EPOCH's when a package sets it.
string(TIMESTAMP UVO_RELEASE_DATE "%Y-%m-%d" UTC)

set(UVO_DESKTOP_DIR ${PROJECT_BINARY_DIR}/desktop)
set(uvo_desktop_entry ${UVO_DESKTOP_DIR}/${UVO_APP_IDENTIFIER}.desktop)
set(uvo_metainfo ${UVO_DESKTOP_DIR}/${UVO_APP_IDENTIFIER}.metainfo.xml)
configure_file(${CMAKE_CURRENT_LIST_DIR}/app.desktop.in ${uvo_desktop_entry} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/app.metainfo.xml.in ${uvo_metainfo} @ONLY)

# Two components, both installed by default: `--component desktop` installs
# what names the identifier without needing the program built.
install(TARGETS uvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${uvo_desktop_entry} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT desktop)
install(FILES ${uvo_metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT desktop)
# The sizes that the window offers, drawn by the build (cmake/UvoEmbed.cmake).
foreach(side ${UVO_ICON_SIDES})
  install(FILES ${UVO_ICON_PNG_DIR}/${side}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${side}x${side}/apps
          RENAME ${UVO_APP_IDENTIFIER}.png COMPONENT desktop)
endforeach()
