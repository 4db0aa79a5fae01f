# Writes the Python module of action names and numbers from the library's action table.
# cmake -DINPUT=ActionTable.inc -DOUTPUT=actions.py -P GenerateActions.cmake
cmake_minimum_required(VERSION 3.20)

file(STRINGS ${INPUT} rows REGEX "^DA_ACTION\\(")
set(members)
set(expected 0)
foreach(row IN LISTS rows)
  if(NOT row MATCHES
      "^DA_ACTION\\( *([0-9]+), *([A-Za-z_][A-Za-z0-9_]*), *\"([^\"]*)\", *METHOD_([A-Z_]+)\\)$")
    message(FATAL_ERROR "${INPUT}: unreadable row: ${row}")
  endif()
  if(NOT CMAKE_MATCH_1 EQUAL expected)
    message(FATAL_ERROR "${INPUT}: row ${CMAKE_MATCH_2} has number ${CMAKE_MATCH_1}, "
      "expected ${expected}")
  endif()
  string(TOLOWER "${CMAKE_MATCH_4}" method)
  string(APPEND members "    ${CMAKE_MATCH_2} = ${CMAKE_MATCH_1}  # ${CMAKE_MATCH_3} (${method})\n")
  math(EXPR expected "${expected} + 1")
endforeach()
if(expected EQUAL 0)
  message(FATAL_ERROR "${INPUT}: no actions")
endif()

file(WRITE ${OUTPUT} "\
# Generated from DataAccess/interface/ActionTable.inc by python/GenerateActions.cmake.
\"\"\"The library's ${expected} actions: name, number, and in each comment the URL path and the
method class.\"\"\"

from enum import IntEnum


class Action(IntEnum):
${members}")
