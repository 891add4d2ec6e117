# quarn-dashboard-host: the browser host (loopback HTTP server with the compiled-in interface).
add_executable(quarn-dashboard-host ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(quarn-dashboard-host PRIVATE quarn_browser_host quarn_served_files)
set_target_properties(quarn-dashboard-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
