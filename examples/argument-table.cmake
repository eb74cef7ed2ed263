# Runs PROGRAM once per row of a table and checks its exit status and the first line it printed:
#
#     check_arguments([[
#       status | out or err | regular expression of the first line there | arguments
#     ]])
#
# Blank rows and rows starting with # are skipped; no cell may hold a square bracket (CMake lists
# do not split inside them: write . in a regular expression instead). @WORK@ (a scratch directory, made afresh) and
# @SCENE@ (the shipped recording) stand for paths in the arguments.
function(check_arguments table)
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  set(SCENE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/data/synthetic-scene.bag)
  string(CONFIGURE "${table}" table @ONLY)
  string(REPLACE "\n" ";" rows "${table}")
  set(failures "")
  foreach(row IN LISTS rows)
    string(STRIP "${row}" row)
    if(row STREQUAL "" OR row MATCHES "^#")
      continue()
    endif()
    string(REPLACE " | " ";" cells "${row}")
    list(LENGTH cells count)
    if(NOT count EQUAL 4)
      message(FATAL_ERROR "a row of the table does not have four cells: ${row}")
    endif()
    list(GET cells 0 status)
    list(GET cells 1 stream)
    list(GET cells 2 expected)
    list(GET cells 3 arguments)
    separate_arguments(arguments UNIX_COMMAND "${arguments}")
    execute_process(COMMAND ${PROGRAM} ${arguments} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(printed "${${stream}}")
    string(REGEX MATCH "^[^\n]*" first "${printed}")
    if(NOT rc STREQUAL status OR NOT first MATCHES "${expected}")
      string(APPEND failures "\n${arguments}: exit ${rc} (${status} expected), first line on std${stream}: "
                             "\"${first}\" (\"${expected}\" expected)")
    endif()
  endforeach()
  if(failures)
    message(FATAL_ERROR "command lines handled wrongly:${failures}")
  endif()
endfunction()
