# The desktop application: a GTK 3 window with a WebKitGTK view serving the compiled-in interface.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)

# Deployment values: the update feed's host and the minisign public key (Base64 of the key file)
# that update packages must verify against. Without a key no update can be installed.
set(QUARN_UPDATE_HOST "updates.quarn.invalid" CACHE STRING "Host (optionally :port) of the update feed")
set(QUARN_UPDATE_PUBKEY "" CACHE STRING "Base64 of the minisign public-key file that signs update packages")

set(QUARN_DESKTOP_DIR ${CMAKE_CURRENT_LIST_DIR})
add_executable(quarn-dashboard
  ${QUARN_DESKTOP_DIR}/main.cpp
  ${QUARN_DESKTOP_DIR}/app_origin.cpp
  ${QUARN_DESKTOP_DIR}/bridge_script.cpp
  ${QUARN_DESKTOP_DIR}/call_gate.cpp
  ${QUARN_DESKTOP_DIR}/file_cache.cpp
  ${QUARN_DESKTOP_DIR}/first_draw.cpp
  ${QUARN_DESKTOP_DIR}/folder_picker.cpp
  ${QUARN_DESKTOP_DIR}/font_stacks.cpp
  ${QUARN_DESKTOP_DIR}/installed_fonts.cpp
  ${QUARN_DESKTOP_DIR}/main_thread.cpp
  ${QUARN_DESKTOP_DIR}/page_outbox.cpp
  ${QUARN_DESKTOP_DIR}/render_policy.cpp
  ${QUARN_DESKTOP_DIR}/scheme.cpp
  ${QUARN_DESKTOP_DIR}/startup_trace.cpp
  ${QUARN_DESKTOP_DIR}/test_hooks.cpp
  ${QUARN_DESKTOP_DIR}/web_bridge.cpp
  ${QUARN_DESKTOP_DIR}/window.cpp)
target_compile_definitions(quarn-dashboard PRIVATE
  QUARN_UPDATE_HOST="${QUARN_UPDATE_HOST}"
  QUARN_UPDATE_PUBKEY="${QUARN_UPDATE_PUBKEY}")
target_link_libraries(quarn-dashboard PRIVATE quarn_served_files quarn_core PkgConfig::GTK3 PkgConfig::WEBKITGTK PkgConfig::FONTCONFIG)
set_target_properties(quarn-dashboard PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
