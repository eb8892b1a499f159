# Generates the embedded page assets and the window icon at build time.
# Only the files listed here are served: a stray file under ui/ (an editor's
# backup, say) never becomes an asset.

add_executable(uvo_embed_assets ${CMAKE_CURRENT_LIST_DIR}/embed_assets.cpp)
target_link_libraries(uvo_embed_assets PRIVATE PkgConfig::BROTLI)
target_compile_features(uvo_embed_assets PRIVATE cxx_std_20)
target_include_directories(uvo_embed_assets PRIVATE ${PROJECT_SOURCE_DIR})

pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET GLOBAL gdk-pixbuf-2.0)
add_executable(uvo_make_icon ${CMAKE_CURRENT_LIST_DIR}/make_icon.cpp)
target_link_libraries(uvo_make_icon PRIVATE PkgConfig::GDK_PIXBUF)
target_compile_features(uvo_make_icon PRIVATE cxx_std_20)
target_include_directories(uvo_make_icon PRIVATE ${PROJECT_SOURCE_DIR})

set(UVO_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
# The page's own files, and those that scripts/build-page-vendor assembles
# from the npm packages (never committed).
set(UVO_PAGE_FILES index.html styles.css app.js chat.js chat-ui.js pairing.js
                   vendor/JSQR-VERSION.txt)
set(UVO_VENDORED_PAGE_FILES sodium.js vendor/jsQR.js)
set(UVO_UI_FILES)
foreach(file ${UVO_PAGE_FILES} ${UVO_VENDORED_PAGE_FILES})
  if(NOT EXISTS ${UVO_UI_DIR}/${file})
    if(file IN_LIST UVO_VENDORED_PAGE_FILES)
      message(FATAL_ERROR "ui/${file} is missing: it is built from the npm packages by "
                          "scripts/build-page-vendor after npm ci (scripts/setup does both)")
    endif()
    message(FATAL_ERROR "ui/${file} is missing from the checkout")
  endif()
  list(APPEND UVO_UI_FILES ${UVO_UI_DIR}/${file})
endforeach()
list(SORT UVO_UI_FILES)

set(UVO_EMBED_DIR ${PROJECT_BINARY_DIR}/embedded)
add_custom_command(
  OUTPUT ${UVO_EMBED_DIR}/assets.cpp ${UVO_EMBED_DIR}/assets.bin
  COMMAND uvo_embed_assets ${UVO_EMBED_DIR}/assets.cpp ${UVO_EMBED_DIR}/assets.bin ${UVO_UI_DIR}
          ${UVO_UI_FILES}
  DEPENDS uvo_embed_assets ${UVO_UI_FILES}
  COMMENT "Compressing the page assets"
  VERBATIM)
set(uvo_icon_files ${UVO_EMBED_DIR}/icon.cpp ${UVO_EMBED_DIR}/icon.rgba)
foreach(side ${UVO_ICON_SIDES})
  list(APPEND uvo_icon_files ${UVO_ICON_PNG_DIR}/${side}.png)
endforeach()
add_custom_command(
  OUTPUT ${uvo_icon_files}
  COMMAND uvo_make_icon ${UVO_EMBED_DIR}/icon.cpp ${UVO_EMBED_DIR}/icon.rgba ${UVO_ICON_PNG_DIR}
          ${UVO_ICON_SIDES}
  DEPENDS uvo_make_icon
  COMMENT "Drawing the window icon"
  VERBATIM)
# One target owns the drawing, so that the program and the installed PNG
# files never make it run twice at once; building the program draws them.
add_custom_target(uvo_window_icon DEPENDS ${uvo_icon_files})

add_library(uvo_embedded STATIC ${UVO_EMBED_DIR}/assets.cpp ${UVO_EMBED_DIR}/icon.cpp)
target_link_libraries(uvo_embedded PUBLIC uvo_base)
add_dependencies(uvo_embedded uvo_window_icon)
set_source_files_properties(${UVO_EMBED_DIR}/assets.cpp PROPERTIES OBJECT_DEPENDS ${UVO_EMBED_DIR}/assets.bin)
set_source_files_properties(${UVO_EMBED_DIR}/icon.cpp PROPERTIES OBJECT_DEPENDS ${UVO_EMBED_DIR}/icon.rgba)
