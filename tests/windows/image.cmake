# Reads hello.exe itself, with the toolchain's own tools: a 64-bit (PE32+)
# x86-64 console executable with ASLR and DEP, whose embedded application
# manifest (resource type 24, ID 1) asks for what the program needs, and
# which needs no DLL but the system's own.
#
#   cmake -DHELLO=hello.exe -DOBJDUMP=x86_64-w64-mingw32-objdump
#         -DWINDRES=x86_64-w64-mingw32-windres -DXMLLINT=xmllint -DWORK=dir -P image.cmake
cmake_minimum_required(VERSION 3.25)

function(tool_output out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: status ${status}\n${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(expect what pattern text)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "hello.exe is not ${what}: no match for '${pattern}' in:\n${text}")
  endif()
endfunction()

tool_output(headers "${OBJDUMP}" -p "${HELLO}")
expect("an x86-64 PE image" "file format pei-x86-64" "${headers}")
expect("PE32+ (64-bit)" "\nMagic[\t ]+020b" "${headers}")
expect("a console program" "\nSubsystem[\t ]+00000003" "${headers}")
# Hardening the loader applies: ASLR with the full 64-bit range, and no
# execution from data pages.
foreach(flag HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT)
  expect("marked ${flag}" "\nDllCharacteristics[^\n]*\n([\t ]+[A-Z_]+\n)*[\t ]+${flag}\n" "${headers}")
endforeach()

# Imports: only DLLs that every Windows has; no MinGW runtime beside the exe.
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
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

# The manifest, as windres prints the resources back as a script: the
# resource "1 24" (RT_MANIFEST, ID 1: the one read at process creation),
# its text in C strings with each quote doubled, one a line, a long line
# of the text split over several strings.
tool_output(resources "${WINDRES}" -i "${HELLO}" -O rc)
if(NOT resources MATCHES "\n1 24 [^\n]*\nBEGIN\n(.*)\nEND")
  message(FATAL_ERROR "hello.exe has no manifest resource (1 24):\n${resources}")
endif()
string(REGEX REPLACE "(^|\n) *\"" "\\1" manifest "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\\\\n\"(\n|$)" "\n" manifest "${manifest}")
string(REGEX REPLACE "\"(\n|$)" "" manifest "${manifest}")
string(REPLACE "\"\"" "\"" manifest "${manifest}")

# Read as XML, as Windows reads it: comments say nothing, each element is
# taken in its namespace and at its place, and there is exactly one of each.
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/manifest.xml" "${manifest}")
set(v1 "namespace-uri()='urn:schemas-microsoft-com:asm.v1'")
set(v3 "namespace-uri()='urn:schemas-microsoft-com:asm.v3'")
set(settings "namespace-uri()='http://schemas.microsoft.com/SMI/2020/WindowsSettings'")
set(assembly "/*[local-name()='assembly' and ${v1}]")
string(CONCAT level "${assembly}/*[local-name()='trustInfo' and ${v3}]/*[local-name()='security' and ${v3}]"
       "/*[local-name()='requestedPrivileges' and ${v3}]/*[local-name()='requestedExecutionLevel' and ${v3}]")
string(CONCAT heap "${assembly}/*[local-name()='application' and ${v3}]"
       "/*[local-name()='windowsSettings' and ${v3}]/*[local-name()='heapType' and ${settings}]")
string(CONCAT query "concat(count(//*[local-name()='requestedExecutionLevel']), ' ', count(${level}), ' ', "
       "${level}/@level, ' ', ${level}/@uiAccess, ' ', count(//*[local-name()='heapType']), ' ', "
       "count(${heap}), ' ', normalize-space(${heap}))")
tool_output(asks "${XMLLINT}" --nonet --xpath "${query}" "${WORK}/manifest.xml")
string(STRIP "${asks}" asks)
set(want "1 1 asInvoker false 1 1 SegmentHeap")
if(NOT asks STREQUAL want)
  message(FATAL_ERROR "the embedded manifest does not ask for what it should: read as XML it gives "
                      "'${asks}' (requestedExecutionLevel: anywhere, in place, level, uiAccess; "
                      "heapType: anywhere, in place, value), not '${want}':\n${manifest}")
endif()
message(STATUS "PE32+ x86-64 console program, ASLR and DEP, system DLLs only, manifest:\n${manifest}")
