# shellcheck shell=bash
# What readelf says of an ELF file's dynamic linking, for the scripts that
# lay out and check a dynamically linked program's image (sourced).

# The dynamic loader that a program names; nothing for a static one.
elf_interpreter() { readelf -lW "$1" | sed -n 's/.*Requesting program interpreter: \(.*\)\]$/\1/p'; }
# The shared libraries that an object needs, by name; fails for a file
# that is not ELF.
elf_needed() { readelf -dW "$1" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]$/\1/p'; }
# The name a shared library answers to.
elf_soname() { readelf -dW "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p'; }
