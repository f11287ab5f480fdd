# What the compiler adds to harden hello, as Debian hardens its packages. Each
# flag is used only where the compiler accepts it for the target: the
# control-flow protection differs between x86 and arm64, and exists on
# neither elsewhere.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

# The target as the compiler sees it: CMAKE_SYSTEM_PROCESSOR names the host
# when only CMAKE_CXX_COMPILER points at a cross compiler.
check_cxx_source_compiles("#if !defined(__x86_64__) && !defined(__i386__)\n#error\n#endif\nint main() {}"
                          HELLO_TARGET_X86)
check_cxx_source_compiles("#ifndef __aarch64__\n#error\n#endif\nint main() {}" HELLO_TARGET_ARM64)

set(_hello_hardening -fstack-protector-strong -fstack-clash-protection)
if(HELLO_TARGET_X86)
  set(HELLO_CONTROL_FLOW x86)
  list(APPEND _hello_hardening -fcf-protection)
elseif(HELLO_TARGET_ARM64)
  set(HELLO_CONTROL_FLOW arm64)
  list(APPEND _hello_hardening -mbranch-protection=standard)
endif()

foreach(flag IN LISTS _hello_hardening)
  string(MAKE_C_IDENTIFIER "HELLO_ACCEPTS${flag}" accepted)
  check_cxx_compiler_flag(${flag} ${accepted})
  if(${accepted})
    target_compile_options(hello PRIVATE ${flag})
  elseif(flag MATCHES "protection")
    # The hardening test looks for the mark this flag leaves.
    unset(HELLO_CONTROL_FLOW)
  endif()
endforeach()

target_compile_options(hello PRIVATE -Wformat -Werror=format-security -Wdate-time)
# The checks need the optimiser's knowledge of object sizes.
target_compile_options(hello PRIVATE $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE
                                     -D_FORTIFY_SOURCE=2>)
