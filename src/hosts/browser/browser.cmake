# quarn-dashboard-host: the browser host (loopback HTTP server with the compiled-in interface).
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_executable(quarn-dashboard-host
  ${CMAKE_SOURCE_DIR}/src/host_main.cpp
  ${CMAKE_SOURCE_DIR}/src/hosts/browser/server/host_server.cpp)
target_link_libraries(quarn-dashboard-host PRIVATE quarn_browser_host quarn_served_files PkgConfig::CPP_HTTPLIB)
set_target_properties(quarn-dashboard-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
