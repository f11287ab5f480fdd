# The Linux executable: hardened as Debian hardens its packages, optionally
# static, and reproducible from any source or build folder.
if(HELLO_HARDEN)
  target_compile_options(
    hello PRIVATE -fstack-protector-strong -fstack-clash-protection -fcf-protection -Wformat
                  -Werror=format-security -Wdate-time)
  # The checks need the optimiser's knowledge of object sizes.
  target_compile_options(hello PRIVATE $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE
                                       -D_FORTIFY_SOURCE=2>)
  # Full RELRO: relocations are done at start-up, then made read-only.
  target_link_options(hello PRIVATE LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
endif()

if(HELLO_STATIC AND HELLO_SANITIZE)
  message(FATAL_ERROR "HELLO_STATIC and HELLO_SANITIZE do not go together: "
                      "the sanitizer runtimes need a dynamic link.")
endif()

if(HELLO_STATIC)
  # A static PIE keeps address-space randomisation without the dynamic
  # loader's work; packed relative relocations and dropping unused sections
  # cut what is left of start-up (see bench/README.md for the figures).
  set(_hello_static_link -static-pie LINKER:-z,pack-relative-relocs LINKER:--gc-sections)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fPIE)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${_hello_static_link})
  check_cxx_source_compiles("#include <iostream>\nint main() { std::cout << 1; }"
                            HELLO_CAN_LINK_STATIC_PIE)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT HELLO_CAN_LINK_STATIC_PIE)
    message(
      FATAL_ERROR
        "HELLO_STATIC: ${CMAKE_CXX_COMPILER} cannot link a static PIE with packed relocations. "
        "It needs the static C and C++ libraries (Debian: libc6-dev and libstdc++-12-dev), "
        "glibc 2.36 and binutils 2.38 or newer; or configure with -DHELLO_STATIC=OFF.")
  endif()
  # Not POSITION_INDEPENDENT_CODE: its -pie would come after -static-pie on
  # the link line and win.
  target_compile_options(hello PRIVATE -fPIE -ffunction-sections -fdata-sections)
  target_link_options(hello PRIVATE ${_hello_static_link})
else()
  include(CheckPIESupported)
  check_pie_supported()
  set_property(TARGET hello PROPERTY POSITION_INDEPENDENT_CODE ON) # ASLR for the executable
endif()

# The same sources give the same bytes wherever they are built: no build
# paths in the output, and a build ID computed from the contents alone.
target_compile_options(hello PRIVATE -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                                     -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
target_link_options(hello PRIVATE LINKER:--build-id=sha1)
