# GoogleTest: the system's where it fits the build (Debian's libgtest-dev is for libstdc++ and this machine only),
# else built from Debian's sources, offline; only where those are missing, downloaded.
if(NOT HELLO_USES_LIBCXX AND NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
endif()
if(GTest_FOUND)
  message(STATUS "GoogleTest: the system's, ${GTest_DIR}")
  return()
endif()
include(FetchContent)
if(EXISTS /usr/src/googletest/CMakeLists.txt AND NOT DEFINED FETCHCONTENT_SOURCE_DIR_GOOGLETEST)
  set(FETCHCONTENT_SOURCE_DIR_GOOGLETEST /usr/src/googletest)
endif()
FetchContent_Declare(googletest URL https://github.com/google/googletest/archive/refs/tags/release-1.12.1.tar.gz
                     URL_HASH SHA256=81964fe578e9bd7c94dfdb09c8e4d6e6759e19967e397dbea48d1c10e45d0df2
                     DOWNLOAD_EXTRACT_TIMESTAMP TRUE)
set(BUILD_GMOCK OFF CACHE BOOL "Build GoogleMock with GoogleTest")
set(INSTALL_GTEST OFF CACHE BOOL "Install GoogleTest with hello")
FetchContent_MakeAvailable(googletest)
if(NOT MSVC) # built for debugging, as the tests are
  set_property(TARGET gtest gtest_main APPEND PROPERTY COMPILE_OPTIONS -Og)
endif()
message(STATUS "GoogleTest: built from ${googletest_SOURCE_DIR}")
