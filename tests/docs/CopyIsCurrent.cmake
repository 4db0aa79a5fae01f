# cmake -DGENERATED=<file the build writes> -DCOPY=<the repository's copy> -P CopyIsCurrent.cmake
# Fails when the repository's copy of a generated page differs from what the build writes.
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${GENERATED} ${COPY}
  RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${COPY} is not what the build writes (${GENERATED}); refresh it with\n"
    "  cmake --build <build dir> --target actions_md_update")
endif()
