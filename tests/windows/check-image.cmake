# Reads hello.exe itself: a 64-bit (PE32+) AMD64 console executable with ASLR
# and DEP, whose embedded application manifest (resource type 24, ID 1) asks
# for what the program needs, and which needs no DLL but the system's own.
#
#   cmake -DHELLO=hello.exe -DOBJDUMP=x86_64-w64-mingw32-objdump -P check-image.cmake
cmake_minimum_required(VERSION 3.25)

# Little-endian unsigned integer of `size` bytes at the file offset that the
# expression `offset` gives.
function(read_uint out offset size)
  math(EXPR offset "${offset}")
  file(READ "${HELLO}" hex OFFSET ${offset} LIMIT ${size} HEX)
  string(LENGTH "${hex}" length)
  math(EXPR want_length "${size} * 2")
  if(NOT length EQUAL want_length)
    message(FATAL_ERROR "${HELLO} ends before offset ${offset} + ${size}")
  endif()
  set(value "")
  foreach(at RANGE 0 ${want_length} 2)
    if(at LESS want_length)
      string(SUBSTRING "${hex}" ${at} 2 byte)
      string(PREPEND value "${byte}")
    endif()
  endforeach()
  math(EXPR value "0x${value}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

function(expect what got want)
  if(NOT got EQUAL want)
    message(FATAL_ERROR "${what}: got ${got}, want ${want}")
  endif()
endfunction()

# Headers: DOS stub -> "PE\0\0" -> COFF header -> optional header.
read_uint(pe 60 4)
read_uint(signature ${pe} 4)
expect("PE signature" ${signature} 0x4550)
read_uint(machine "${pe} + 4" 2)
expect("machine (AMD64 is 0x8664)" ${machine} 0x8664)
read_uint(sections "${pe} + 6" 2)
read_uint(optional_size "${pe} + 20" 2)
math(EXPR optional "${pe} + 24")
read_uint(magic ${optional} 2)
expect("optional header magic (PE32+ is 0x20B)" ${magic} 0x20B)
read_uint(subsystem "${optional} + 68" 2)
expect("subsystem (Windows console is 3)" ${subsystem} 3)
# Hardening the loader applies: ASLR with the full 64-bit range, and no
# execution from data pages.
read_uint(dll_characteristics "${optional} + 70" 2)
math(EXPR hardening "${dll_characteristics} & (0x20 | 0x40 | 0x100)")
expect("HIGH_ENTROPY_VA | DYNAMIC_BASE | NX_COMPAT bits" ${hardening} 0x160)

# File offset of a relative virtual address, from the section that holds it.
function(rva_to_offset out rva)
  math(EXPR table "${optional} + ${optional_size}")
  foreach(i RANGE 1 ${sections})
    math(EXPR header "${table} + (${i} - 1) * 40")
    read_uint(virtual_size "${header} + 8" 4)
    read_uint(virtual_address "${header} + 12" 4)
    read_uint(raw_pointer "${header} + 20" 4)
    math(EXPR end "${virtual_address} + ${virtual_size}")
    if(rva GREATER_EQUAL virtual_address AND rva LESS end)
      math(EXPR offset "${rva} - ${virtual_address} + ${raw_pointer}")
      set(${out} ${offset} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no section holds RVA ${rva}")
endfunction()

# Resources: a tree of directories, type -> ID -> language -> data entry.
# Each entry's offset is from the tree's root; the high bit marks a directory.
read_uint(resource_rva "${optional} + 112 + 2 * 8" 4)
if(resource_rva EQUAL 0)
  message(FATAL_ERROR "hello.exe has no resources, so no manifest")
endif()
rva_to_offset(root ${resource_rva})

function(find_entry out directory id)
  read_uint(named "${directory} + 12" 2)
  read_uint(ids "${directory} + 14" 2)
  math(EXPR count "${named} + ${ids}")
  foreach(i RANGE 1 ${count})
    math(EXPR entry "${directory} + 16 + (${i} - 1) * 8")
    read_uint(name "${entry}" 4)
    read_uint(target "${entry} + 4" 4)
    if(id STREQUAL "any" OR name EQUAL id)
      math(EXPR target "${root} + (${target} & 0x7FFFFFFF)")
      set(${out} ${target} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no resource entry ${id} in the directory at offset ${directory}")
endfunction()

find_entry(manifests ${root} 24) # RT_MANIFEST
find_entry(languages ${manifests} 1) # the one read at process creation
find_entry(data ${languages} any)
read_uint(data_rva ${data} 4)
read_uint(data_size "${data} + 4" 4)
rva_to_offset(data_offset ${data_rva})
file(READ "${HELLO}" manifest OFFSET ${data_offset} LIMIT ${data_size})

foreach(
  pattern
  [[<requestedExecutionLevel level="asInvoker" uiAccess="false"/>]]
  [[<heapType xmlns="http://schemas.microsoft.com/SMI/2020/WindowsSettings">SegmentHeap</heapType>]]
  [[<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">]])
  string(FIND "${manifest}" "${pattern}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the embedded manifest lacks ${pattern}:\n${manifest}")
  endif()
endforeach()

# Imports: only DLLs that every Windows has; no MinGW runtime beside the exe.
execute_process(COMMAND "${OBJDUMP}" -p "${HELLO}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
expect("${OBJDUMP} -p status" "${status}" 0)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports)
  message(FATAL_ERROR "${OBJDUMP} -p listed no imports at all")
endif()
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")
    message(FATAL_ERROR "hello.exe needs ${dll}, which Windows does not provide")
  endif()
endforeach()
