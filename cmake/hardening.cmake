# What the compiler adds to harden hello, as Debian hardens its packages.
# Every flag here is one that GCC and clang accept for the targets in the
# table of targets: one refused means a hardened build without that hardening,
# so it stops the configure rather than pass unnoticed.
include(CheckCXXCompilerFlag)
function(hello_harden_with flag)
  string(MAKE_C_IDENTIFIER "HELLO_ACCEPTS${flag}" accepted)
  check_cxx_compiler_flag(${flag} ${accepted})
  if(NOT ${accepted})
    message(FATAL_ERROR "HELLO_HARDEN: ${CMAKE_CXX_COMPILER} refuses ${flag}, which hardens "
                        "${HELLO_TARGET_ARCH} builds; configure with -DHELLO_HARDEN=OFF to "
                        "build without hardening")
  endif()
  target_compile_options(hello PRIVATE ${flag})
endfunction()

hello_harden_with(-fstack-protector-strong)
hello_harden_with(-fstack-clash-protection)
# The control-flow protection of the target (the table's flow column), which
# the hardening test looks for in main.o. No executable keeps its mark: the
# linker keeps it only where every input has it, and Debian 12's C library
# start-up files (and libc.a) lack it. The flag hardens hello's own code,
# but the process never runs with IBT, shadow stacks or BTI enforced.
if(NOT HELLO_TARGET_FLOW STREQUAL "-")
  hello_harden_with(${HELLO_TARGET_FLOW})
endif()

target_compile_options(hello PRIVATE -Wformat -Werror=format-security -Wdate-time)
# The checks need the optimiser's knowledge of object sizes.
target_compile_options(hello PRIVATE $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE
                                     -D_FORTIFY_SOURCE=2>)
