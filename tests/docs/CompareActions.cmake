# cmake -DTOOL=<dataaccess> -DDOC=<docs/actions.md> -DOUT=<scratch file> -P CompareActions.cmake
# The committed catalogue page must be, byte for byte, what the tool prints.
execute_process(COMMAND ${TOOL} actions --markdown
  OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "'dataaccess actions --markdown' failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${DOC} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${DOC} is not what the tool prints (${OUT}); regenerate it with\n"
    "  dataaccess actions --markdown > docs/actions.md")
endif()
