# What the compiler adds to harden hello, as Debian hardens its packages.
# Every flag here is one that GCC and clang accept for the targets in the
# table below: one refused means a hardened build without that hardening,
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
# The control-flow protection of each target: the mark it leaves in main.o
# (HELLO_CONTROL_FLOW, for the hardening test) and the flag. No executable
# keeps the mark: the linker keeps it only where every input has it, and
# Debian 12's C library start-up files (and libc.a) lack it on these
# targets. The flag hardens hello's own code, but the process never runs
# with IBT, shadow stacks or BTI enforced. GCC 12 has no such flag for the
# other targets.
set(_hello_control_flow_amd64 x86 -fcf-protection)
set(_hello_control_flow_i386 x86 -fcf-protection)
set(_hello_control_flow_arm64 arm64 -mbranch-protection=standard)
set(HELLO_CONTROL_FLOW "")
if(DEFINED _hello_control_flow_${HELLO_TARGET_ARCH})
  list(GET _hello_control_flow_${HELLO_TARGET_ARCH} 0 HELLO_CONTROL_FLOW)
  list(GET _hello_control_flow_${HELLO_TARGET_ARCH} 1 _hello_flag)
  hello_harden_with(${_hello_flag})
endif()

target_compile_options(hello PRIVATE -Wformat -Werror=format-security -Wdate-time)
# The checks need the optimiser's knowledge of object sizes.
target_compile_options(hello PRIVATE $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE
                                     -D_FORTIFY_SOURCE=2>)
