# Installs a build into a new prefix and runs the installed program from
# there, as someone who installed it would.
#
#   cmake -DBUILD_DIR=build/dev -DPREFIX=dir -DPROGRAM=bin/hello [-DMANPAGE=share/man/man1/hello.1]
#         [-DEMULATOR=wine] [-DCRLF=ON] -P install.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" --strip
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(file IN ITEMS "${PROGRAM}" ${MANPAGE})
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()

if(CRLF)
  string(HEX "Hello, World!\r\n" want)
else()
  string(HEX "Hello, World!\n" want)
endif()
execute_process(COMMAND ${EMULATOR} "${PREFIX}/${PROGRAM}" OUTPUT_FILE "${PREFIX}.out"
                RESULT_VARIABLE status TIMEOUT 60)
file(READ "${PREFIX}.out" out HEX)
if(NOT status EQUAL 0 OR NOT out STREQUAL want)
  message(FATAL_ERROR "installed ${PROGRAM}: status ${status}, stdout (hex) '${out}', "
                      "want status 0 and '${want}'")
endif()
