# What the compiler adds to harden hello, as Debian hardens its packages. A
# flag the compiler refuses would give a hardened build without it: that
# stops the configure instead.
include(CheckCXXCompilerFlag)
function(hello_harden_with flag)
  string(MAKE_C_IDENTIFIER "HELLO_ACCEPTS${flag}" accepted)
  check_cxx_compiler_flag(${flag} ${accepted})
  if(NOT ${accepted})
    message(FATAL_ERROR "HELLO_HARDEN: ${CMAKE_CXX_COMPILER} refuses ${flag}, which hardens ${HELLO_TARGET_ARCH} "
                        "builds; configure with -DHELLO_HARDEN=OFF to build without hardening")
  endif()
  target_compile_options(hello PRIVATE ${flag})
endfunction()

hello_harden_with(-fstack-protector-strong)
hello_harden_with(-fstack-clash-protection)
# The target's control-flow protection (the table's flow column) marks main.o;
# no executable keeps the mark, as Debian 12's start-up files lack it.
if(NOT HELLO_TARGET_FLOW STREQUAL "-")
  hello_harden_with(${HELLO_TARGET_FLOW})
endif()
target_compile_options(hello PRIVATE -Wformat -Werror=format-security -Wdate-time
                                     $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
