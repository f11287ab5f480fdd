# Installs a build into a new prefix and runs the installed program from
# there, as someone who installed it would: what the behaviour table's
# "file" row says.
#
#   cmake -DBUILD_DIR=build/dev -DPREFIX=dir -DPROGRAM=bin/hello [-DMANPAGE=share/man/man1/hello.1]
#         [-DEMULATOR=wine] [-DCRLF=CRLF] -P install.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/behaviour.cmake)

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

hello_behaviour(file want ${CRLF})
execute_process(COMMAND ${EMULATOR} "${PREFIX}/${PROGRAM}" OUTPUT_FILE "${PREFIX}.out"
                RESULT_VARIABLE status TIMEOUT 60)
file(READ "${PREFIX}.out" out HEX)
string(HEX "${want_out}" want_out)
if(NOT status STREQUAL want_status OR NOT out STREQUAL want_out)
  message(FATAL_ERROR "${want_where}: installed ${PROGRAM} gave status ${status} and stdout (hex) '${out}', "
                      "where the table wants status ${want_status} and '${want_out}'")
endif()
