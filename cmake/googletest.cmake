# GoogleTest: the system's copy where it fits this build, otherwise built
# from source. Debian's libgtest-dev is built against libstdc++ for the
# machine's own architecture, so a libc++ build or a cross build cannot link
# with it. Offline, FETCHCONTENT_SOURCE_DIR_GOOGLETEST names a local copy of
# the sources (Debian: /usr/src/googletest, package googletest).
if(NOT HELLO_USES_LIBCXX)
  find_package(GTest QUIET)
endif()

if(GTest_FOUND)
  message(STATUS "GoogleTest: the system's, ${GTest_DIR}")
else()
  include(FetchContent)
  FetchContent_Declare(
    googletest
    URL https://github.com/google/googletest/archive/refs/tags/release-1.12.1.tar.gz
    URL_HASH SHA256=81964fe578e9bd7c94dfdb09c8e4d6e6759e19967e397dbea48d1c10e45d0df2
    DOWNLOAD_EXTRACT_TIMESTAMP TRUE)
  # Only the library: no GoogleMock, and nothing of it in hello's install.
  set(BUILD_GMOCK OFF CACHE BOOL "Build GoogleMock with GoogleTest")
  set(INSTALL_GTEST OFF CACHE BOOL "Install GoogleTest with hello")
  FetchContent_MakeAvailable(googletest)
  # Built for debugging, as the tests are (tests/CMakeLists.txt).
  if(NOT MSVC)
    target_compile_options(gtest PRIVATE -Og)
    target_compile_options(gtest_main PRIVATE -Og)
  endif()
  message(STATUS "GoogleTest: built from ${googletest_SOURCE_DIR}")
endif()
