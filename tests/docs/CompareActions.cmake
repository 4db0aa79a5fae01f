# cmake -DTOOL=<dataaccess> -DOUT=<scratch file> [-DDOC=<docs/actions.md>]
#       [-DHEADER=<DataAccess/DataAccess.h>] -P CompareActions.cmake
# The catalogue as the tool prints it (from the library's rows) is the reference:
#   DOC:    the committed catalogue page must be, byte for byte, what the tool prints;
#   HEADER: every enumerator's comment "///< path (METHOD, kind)" must name its row's path and
#           HTTP shape, and the header must list exactly the catalogue's enumerators.
execute_process(COMMAND ${TOOL} actions --markdown
  OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "'dataaccess actions --markdown' failed: ${status}")
endif()

if(DEFINED DOC)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${DOC} RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${DOC} is not what the tool prints (${OUT}); regenerate it with\n"
      "  dataaccess actions --markdown > docs/actions.md")
  endif()
endif()

if(DEFINED HEADER)
  # "<number> <enumerator> <path> (<shape>)" from each row of the tool's table ...
  set(row "^\\| +([0-9]+) \\| `([A-Z0-9_]+)` +\\| `[A-Z_]+` +\\| ([A-Z]+, [a-z]+) +\\| `([^`]*)` +\\|$")
  file(STRINGS ${OUT} lines REGEX "${row}")
  set(printed "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "${row}" ignored "${line}")
    list(APPEND printed "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} (${CMAKE_MATCH_3})")
  endforeach()
  # ... and from each enumerator of the header, whose comment is "path (shape)".
  file(STRINGS ${HEADER} lines REGEX "^ +SP7_[A-Z0-9_]+ = [0-9]+, *///<")
  set(documented "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^ +([A-Z0-9_]+) = ([0-9]+), *///< ([^ ]+) \\(([A-Z]+, [a-z]+)\\)$")
      message(FATAL_ERROR "${HEADER}: not of the form 'NAME = N, ///< path (METHOD, kind)':\n"
        "${line}")
    endif()
    list(APPEND documented "${CMAKE_MATCH_2} ${CMAKE_MATCH_1} ${CMAKE_MATCH_3} (${CMAKE_MATCH_4})")
  endforeach()
  list(LENGTH printed printedCount)
  list(LENGTH documented documentedCount)
  if(printedCount EQUAL 0)
    message(FATAL_ERROR "no catalogue rows in what the tool prints (${OUT})")
  endif()
  if(NOT printedCount EQUAL documentedCount)
    message(FATAL_ERROR "${HEADER} documents ${documentedCount} actions, the catalogue holds "
      "${printedCount}")
  endif()
  set(index 0)
  foreach(entry IN LISTS printed)
    list(GET documented ${index} comment)
    if(NOT entry STREQUAL comment)
      message(FATAL_ERROR "${HEADER} does not agree with the catalogue:\n"
        "  catalogue: ${entry}\n  header:    ${comment}")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
endif()
