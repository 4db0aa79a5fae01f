cmake_policy(VERSION 3.21)
# Configures and builds the consumer, which adds the project with add_subdirectory, then checks
# that the build holds the library and the host only, and that the host runs.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
    "-DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}"
    -DDATAACCESS_SOURCE_DIR=${PROJECT_ROOT}
  RESULT_VARIABLE configured OUTPUT_VARIABLE configure_output ERROR_VARIABLE configure_output)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${configure_output}")
endif()

# The packages only tests, tools and the service need were never looked for.
file(STRINGS ${WORK_DIR}/CMakeCache.txt cache)
foreach(package GTest CLI11 nlohmann_json benchmark)
  if(cache MATCHES "(^|;)${package}_DIR:")
    message(FATAL_ERROR "the subproject looked for ${package}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}
  RESULT_VARIABLE built OUTPUT_VARIABLE build_output ERROR_VARIABLE build_output)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "build failed:\n${build_output}")
endif()

# The host's include path from the library holds its public headers and nothing else: no
# private code, no test support, not the repository's root.
file(READ ${WORK_DIR}/host_include_dirs.txt include_dirs)
if(include_dirs STREQUAL "")
  message(FATAL_ERROR "the library gives its hosts no include directory")
endif()
foreach(dir IN LISTS include_dirs)
  file(GLOB_RECURSE reachable RELATIVE ${dir} ${dir}/*)
  foreach(file IN LISTS reachable)
    if(NOT file MATCHES "^DataAccess/[A-Za-z]+\\.(h|hpp)$")
      message(FATAL_ERROR "a host can include ${file} from ${dir}")
    endif()
  endforeach()
endforeach()

# Every executable and library the build made.
execute_process(
  COMMAND find ${WORK_DIR} -path "*/CMakeFiles" -prune -o -type f
    ( -perm -u+x -o -name "*.a" -o -name "*.so*" ) -print
  OUTPUT_VARIABLE made OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "\n" ";" made "${made}")
set(artefacts)
foreach(file IN LISTS made)
  get_filename_component(name ${file} NAME)
  list(APPEND artefacts ${name})
endforeach()
list(SORT artefacts)
list(REMOVE_DUPLICATES artefacts)
foreach(name IN LISTS artefacts)
  if(NOT name MATCHES "^(libDataAccess\\.so.*|subproject_host)$")
    message(FATAL_ERROR "the subproject built more than the library: ${artefacts}")
  endif()
endforeach()
if(NOT "subproject_host" IN_LIST artefacts)
  message(FATAL_ERROR "the host was not built: ${artefacts}")
endif()

# No test of the project was registered in the host's build.
if(EXISTS ${WORK_DIR}/dataaccess/CTestTestfile.cmake)
  message(FATAL_ERROR "the subproject registered tests")
endif()

execute_process(COMMAND ${WORK_DIR}/subproject_host
  RESULT_VARIABLE ran OUTPUT_VARIABLE run_output ERROR_VARIABLE run_output)
if(NOT ran EQUAL 0)
  message(FATAL_ERROR "the host failed (${ran}): ${run_output}")
endif()
message(STATUS "${run_output}")
