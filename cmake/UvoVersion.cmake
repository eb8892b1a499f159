# The version is written once, in project(); package.json and the page's
# footer repeat it for npm and the reader, and the build refuses to go on
# when either differs.
file(READ ${PROJECT_SOURCE_DIR}/package.json uvo_package_json)
string(JSON uvo_package_version GET "${uvo_package_json}" version)
if(NOT uvo_package_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "package.json has version ${uvo_package_version}, "
                      "but CMakeLists.txt has ${PROJECT_VERSION}")
endif()
file(READ ${PROJECT_SOURCE_DIR}/ui/index.html uvo_index_html)
string(FIND "${uvo_index_html}" "UVO v${PROJECT_VERSION}&nbsp;" uvo_footer_at)
if(uvo_footer_at EQUAL -1)
  message(FATAL_ERROR "ui/index.html's footer does not name version ${PROJECT_VERSION}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/package.json ${PROJECT_SOURCE_DIR}/ui/index.html)
