# cmake -DTOOL=<dataaccess> -DDOC=<docs/actions.md> -P CompareActionsDoc.cmake
execute_process(COMMAND ${TOOL} actions --markdown
  OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dataaccess actions --markdown failed: ${status}")
endif()
file(READ ${DOC} committed)
if(NOT table STREQUAL committed)
  message(FATAL_ERROR "${DOC} differs from the catalogue; regenerate it with\n"
    "  dataaccess actions --markdown > docs/actions.md")
endif()
