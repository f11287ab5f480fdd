# hello hardened as Debian hardens its packages. A flag the compiler refuses would give a hardened build without it:
# that stops the configure instead. The table's flow column marks main.o only (doc/building.md says why).
include(CheckCXXCompilerFlag)
string(REGEX REPLACE "^-$" "" _hello_flow "${HELLO_TARGET_FLOW}")
foreach(flag -fstack-protector-strong -fstack-clash-protection ${_hello_flow})
  string(MAKE_C_IDENTIFIER "HELLO_ACCEPTS${flag}" accepted)
  check_cxx_compiler_flag(${flag} ${accepted})
  if(NOT ${accepted})
    message(FATAL_ERROR "HELLO_HARDEN: ${CMAKE_CXX_COMPILER} refuses ${flag}, which hardens ${HELLO_TARGET_ARCH} "
                        "builds; configure with -DHELLO_HARDEN=OFF to build without hardening")
  endif()
  target_compile_options(hello PRIVATE ${flag})
endforeach()
target_compile_options(hello PRIVATE -Wformat -Werror=format-security -Wdate-time
                                     $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
# Full RELRO: relocations are done at start-up, then made read-only.
target_link_options(hello PRIVATE LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
