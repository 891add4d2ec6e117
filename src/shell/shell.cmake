# The compiled-in web interface, served by the two hosts.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

# Build-time tool: ui/dist -> a C++ table of Brotli-compressed files and script hash sources.
add_executable(quarn_embed_files
  ${CMAKE_SOURCE_DIR}/src/shell/tools/embed_files.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/served/web_assets.cpp)
target_include_directories(quarn_embed_files PRIVATE ${QUARN_SHELL_INCLUDE_ROOT})
target_link_libraries(quarn_embed_files PRIVATE PkgConfig::BROTLIENC PkgConfig::SODIUM)

file(GLOB_RECURSE QUARN_UI_DIST_FILES CONFIGURE_DEPENDS ${QUARN_UI_DIST}/*)
set(QUARN_SERVED_TABLE ${CMAKE_BINARY_DIR}/generated/served_table.cpp)
add_custom_command(
  OUTPUT ${QUARN_SERVED_TABLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND quarn_embed_files ${QUARN_UI_DIST} ${QUARN_SERVED_TABLE}
  DEPENDS quarn_embed_files ${QUARN_UI_DIST_FILES}
  COMMENT "Compiling the web interface from ${QUARN_UI_DIST} into the served-file table"
  VERBATIM)

add_library(quarn_served_files STATIC
  ${CMAKE_SOURCE_DIR}/src/shell/served/served_files.cpp
  ${QUARN_SERVED_TABLE})
target_link_libraries(quarn_served_files PUBLIC quarn_shell PRIVATE PkgConfig::BROTLIDEC)

