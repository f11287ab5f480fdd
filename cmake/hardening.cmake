# What the compiler adds to harden hello, as Debian hardens its packages. Each
# flag is used only where the compiler accepts it for the target: the
# control-flow protection differs between x86 and arm64, and exists on
# neither elsewhere.
include(CheckCXXCompilerFlag)

function(hello_harden_with flag)
  string(MAKE_C_IDENTIFIER "HELLO_ACCEPTS${flag}" accepted)
  check_cxx_compiler_flag(${flag} ${accepted})
  if(${accepted})
    target_compile_options(hello PRIVATE ${flag})
  endif()
  set(accepted ${${accepted}} PARENT_SCOPE)
endfunction()

hello_harden_with(-fstack-protector-strong)
hello_harden_with(-fstack-clash-protection)

# HELLO_CONTROL_FLOW tells the hardening test which mark to look for.
if(HELLO_TARGET_ARCH MATCHES "^x86")
  hello_harden_with(-fcf-protection)
  if(accepted)
    set(HELLO_CONTROL_FLOW x86)
  endif()
elseif(HELLO_TARGET_ARCH STREQUAL "arm64")
  hello_harden_with(-mbranch-protection=standard)
  if(accepted)
    set(HELLO_CONTROL_FLOW arm64)
  endif()
endif()

target_compile_options(hello PRIVATE -Wformat -Werror=format-security -Wdate-time)
# The checks need the optimiser's knowledge of object sizes.
target_compile_options(hello PRIVATE $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE
                                     -D_FORTIFY_SOURCE=2>)
