# GoogleTest built from Debian's sources (googletest, which libgtest-dev depends on), offline: so it fits whatever
# target and C++ library the build has, where the packaged library fits this machine's libstdc++ alone.
if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
  message(FATAL_ERROR "The tests build GoogleTest from /usr/src/googletest: apt-get install googletest, or set "
                      "HELLO_BUILD_TESTS=OFF.")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "Build GoogleMock with GoogleTest")
set(INSTALL_GTEST OFF CACHE BOOL "Install GoogleTest with hello")
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest)
# Built for debugging, as the tests are.
set_property(TARGET gtest gtest_main APPEND PROPERTY COMPILE_OPTIONS -Og)
message(STATUS "GoogleTest: built from /usr/src/googletest")
