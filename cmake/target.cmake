# The target as the compiler sees it: CMAKE_SYSTEM_PROCESSOR names the host
# when only CMAKE_CXX_COMPILER points at a cross compiler. Sets
# HELLO_TARGET_ARCH to x86_64, x86, arm64 or unknown, and HELLO_USES_LIBCXX
# where the C++ library is libc++ rather than libstdc++.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#ifndef __x86_64__\n#error\n#endif\nint main() {}" HELLO_TARGET_X86_64)
check_cxx_source_compiles("#ifndef __i386__\n#error\n#endif\nint main() {}" HELLO_TARGET_X86)
check_cxx_source_compiles("#ifndef __aarch64__\n#error\n#endif\nint main() {}" HELLO_TARGET_ARM64)
if(HELLO_TARGET_X86_64)
  set(HELLO_TARGET_ARCH x86_64)
elseif(HELLO_TARGET_X86)
  set(HELLO_TARGET_ARCH x86)
elseif(HELLO_TARGET_ARM64)
  set(HELLO_TARGET_ARCH arm64)
else()
  set(HELLO_TARGET_ARCH unknown)
endif()
check_cxx_source_compiles("#include <ciso646>\n#ifndef _LIBCPP_VERSION\n#error\n#endif\nint main() {}"
                          HELLO_USES_LIBCXX)
