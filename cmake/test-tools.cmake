# hello_find_test_tool(VAR NEED PURPOSE): a tool that some tests need and a plain build does not (NEED as tools/needs
# takes it). Missing, its tests skip, or with HELLO_REQUIRE_TEST_TOOLS the configure stops, naming its package.
function(hello_find_test_tool var need purpose)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/needs ${need} RESULT_VARIABLE missing ERROR_VARIABLE why
                  ERROR_STRIP_TRAILING_WHITESPACE)
  if(missing AND HELLO_REQUIRE_TEST_TOOLS)
    message(FATAL_ERROR "${purpose} ${why}")
  elseif(missing)
    message(STATUS "${purpose} will skip: ${why}")
    set(${var} "" PARENT_SCOPE)
  elseif(need MATCHES "^python3:")
    set(${var} /usr/bin/python3 PARENT_SCOPE)
  else()
    find_program(${var} ${need})
  endif()
endfunction()

# hello_add_tool_test(NAME VAR COMMAND...): a test that needs the tool in VAR, and skips, saying so, without it.
function(hello_add_tool_test name var)
  if(${var})
    add_test(NAME ${name} COMMAND ${ARGN})
  else()
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "${var} is not installed: not run")
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "not installed")
  endif()
endfunction()
