# Tests of the executables, and the desktop window's pure rules.

# The page rules live with the desktop application's sources, outside the core library; their test
# compiles them in, so it also runs in builds without the executables.
if(TARGET desktop_page_test)
  target_sources(desktop_page_test PRIVATE
    ${CMAKE_SOURCE_DIR}/src/hosts/desktop/app_origin.cpp
    ${CMAKE_SOURCE_DIR}/src/hosts/desktop/bridge_script.cpp
    ${CMAKE_SOURCE_DIR}/src/hosts/desktop/render_policy.cpp)
endif()

if(TARGET desktop_fonts_test)
  if(NOT TARGET PkgConfig::FONTCONFIG)
    pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  endif()
  target_sources(desktop_fonts_test PRIVATE
    ${CMAKE_SOURCE_DIR}/src/hosts/desktop/font_stacks.cpp
    ${CMAKE_SOURCE_DIR}/src/hosts/desktop/installed_fonts.cpp)
  target_link_libraries(desktop_fonts_test PRIVATE PkgConfig::FONTCONFIG)
endif()

if(TARGET desktop_bridge_test)
  target_sources(desktop_bridge_test PRIVATE
    ${CMAKE_SOURCE_DIR}/src/hosts/desktop/bridge_script.cpp
    ${CMAKE_SOURCE_DIR}/src/hosts/desktop/call_gate.cpp
    ${CMAKE_SOURCE_DIR}/src/hosts/desktop/page_outbox.cpp)
endif()

if(TARGET http_host_test)
  target_link_libraries(http_host_test PRIVATE quarn_browser_host)
endif()

if(QUARN_BUILD_SHELL)
  # Starts the desktop application under a virtual X server with a temporary home and waits until
  # its page has loaded and answered a command.
  add_test(NAME desktop_smoke
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/desktop_smoke_test.py
      --executable ${CMAKE_BINARY_DIR}/quarn-dashboard
      --artifacts ${CMAKE_SOURCE_DIR}/test-artifacts)
  set_tests_properties(desktop_smoke PROPERTIES LABELS executable TIMEOUT 1500)

  # Drives the desktop application through its page (test hooks) with its standard output a pipe
  # that is never read: thousands of calls, a large answer and a stream of agent events.
  add_test(NAME desktop_driven
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/desktop_driven_test.py
      --executable ${CMAKE_BINARY_DIR}/quarn-dashboard
      --sidecar ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/agent-sidecar)
  set_tests_properties(desktop_driven PROPERTIES LABELS executable TIMEOUT 1500)
endif()
