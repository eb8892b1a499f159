# Generates the embedded page assets and the window icon at build time.
# Every file below ui/ becomes an asset, so adding a file needs no list here.

add_executable(uvo_embed_assets ${CMAKE_CURRENT_LIST_DIR}/embed_assets.cpp)
target_link_libraries(uvo_embed_assets PRIVATE PkgConfig::BROTLI)
target_compile_features(uvo_embed_assets PRIVATE cxx_std_20)

pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET GLOBAL gdk-pixbuf-2.0)
add_executable(uvo_make_icon ${CMAKE_CURRENT_LIST_DIR}/make_icon.cpp)
target_link_libraries(uvo_make_icon PRIVATE PkgConfig::GDK_PIXBUF)
target_compile_features(uvo_make_icon PRIVATE cxx_std_20)

set(UVO_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
file(GLOB_RECURSE UVO_UI_FILES CONFIGURE_DEPENDS ${UVO_UI_DIR}/*)
# Editors' and scripts' temporary files start with a dot.
list(FILTER UVO_UI_FILES EXCLUDE REGEX "/\\.[^/]*$")
list(SORT UVO_UI_FILES)

set(UVO_EMBED_DIR ${PROJECT_BINARY_DIR}/embedded)
add_custom_command(
  OUTPUT ${UVO_EMBED_DIR}/assets.cpp ${UVO_EMBED_DIR}/assets.bin
  COMMAND uvo_embed_assets ${UVO_EMBED_DIR}/assets.cpp ${UVO_EMBED_DIR}/assets.bin ${UVO_UI_DIR}
          ${UVO_UI_FILES}
  DEPENDS uvo_embed_assets ${UVO_UI_FILES}
  COMMENT "Compressing the page assets"
  VERBATIM)
add_custom_command(
  OUTPUT ${UVO_EMBED_DIR}/icon.cpp ${UVO_EMBED_DIR}/icon.rgba
  COMMAND uvo_make_icon ${UVO_EMBED_DIR}/icon.cpp ${UVO_EMBED_DIR}/icon.rgba
  DEPENDS uvo_make_icon
  COMMENT "Drawing the window icon"
  VERBATIM)

add_library(uvo_embedded STATIC ${UVO_EMBED_DIR}/assets.cpp ${UVO_EMBED_DIR}/icon.cpp)
target_include_directories(uvo_embedded PUBLIC ${PROJECT_SOURCE_DIR}/shell)
set_source_files_properties(${UVO_EMBED_DIR}/assets.cpp PROPERTIES OBJECT_DEPENDS ${UVO_EMBED_DIR}/assets.bin)
set_source_files_properties(${UVO_EMBED_DIR}/icon.cpp PROPERTIES OBJECT_DEPENDS ${UVO_EMBED_DIR}/icon.rgba)
