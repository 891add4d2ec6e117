# The two hosts above set-up. The browser host's request handling (checks, calls, events) is a
# library of its own so that its tests run in every build; the executables need the compiled-in
# interface (QUARN_BUILD_SHELL).
# Each host's folder holds its executable's entry, main.cpp, which the library leaves out.
file(GLOB QUARN_BROWSER_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/hosts/browser/*.cpp)
list(FILTER QUARN_BROWSER_HOST_SOURCES EXCLUDE REGEX "/main\\.cpp$")
add_library(quarn_browser_host STATIC ${QUARN_BROWSER_HOST_SOURCES})
target_link_libraries(quarn_browser_host PUBLIC quarn_core)

if(QUARN_BUILD_SHELL)
  include(${CMAKE_SOURCE_DIR}/src/shell/shell.cmake)
  include(${CMAKE_SOURCE_DIR}/src/hosts/desktop/desktop.cmake OPTIONAL)
  include(${CMAKE_SOURCE_DIR}/src/hosts/browser/browser.cmake)
endif()
