# Run by ctest: cmake -D... -P PackageTest.cmake (see CMakeLists.txt for the variables).
cmake_minimum_required(VERSION 3.20)

# Runs a command and stops with its output when it fails; OUT receives standard output.
function(run_step what)
  cmake_parse_arguments(PARSE_ARGV 1 STEP "" "OUT" "COMMAND")
  execute_process(COMMAND ${STEP_COMMAND}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN STEP_COMMAND " " line)
    message(FATAL_ERROR "${what} failed (${status}):\n  ${line}\n${out}${err}")
  endif()
  if(STEP_OUT)
    set(${STEP_OUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

# A directory of this run alone, so that parallel runs do not meet.
string(RANDOM LENGTH 10 token)
set(work ${WORK_ROOT}/run-${token})
set(prefix ${work}/prefix)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(config_args)
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()

# 1. The install, as a packager would make it.
unset(ENV{DESTDIR})
run_step("install" COMMAND ${CMAKE_COMMAND} --install ${MAIN_BUILD_DIR} --prefix ${prefix}
  ${config_args})
foreach(file
    ${LIBDIR}/libDataAccess.so
    ${INCLUDEDIR}/DataAccess/DataAccess.h
    ${LIBDIR}/cmake/DataAccess/DataAccessConfig.cmake
    ${LIBDIR}/cmake/DataAccess/DataAccessConfigVersion.cmake
    ${LIBDIR}/pkgconfig/DataAccess.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# 2. The exports: the interface, each at version DATAACCESS_1, and nothing else.
run_step("nm" OUT symbols
  COMMAND ${NM} -D --defined-only -C ${prefix}/${LIBDIR}/libDataAccess.so)
string(REPLACE "\n" ";" lines "${symbols}")
set(foreign)
set(functions)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    continue()
  endif()
  set(symbol "${CMAKE_MATCH_1}")
  if(symbol STREQUAL "DATAACCESS_1")
    continue()
  endif()
  if(symbol MATCHES "^(CApiParam::.*|(GetErrorInfo|ReleaseData|SyncRequest|SyncUpload|StopUploads)\\(.*)@@DATAACCESS_1$")
    if(CMAKE_MATCH_2)
      list(APPEND functions ${CMAKE_MATCH_2})
    endif()
  else()
    list(APPEND foreign "${symbol}")
  endif()
endforeach()
if(foreign)
  list(JOIN foreign "\n  " text)
  message(FATAL_ERROR "exported besides the interface:\n  ${text}")
endif()
list(REMOVE_DUPLICATES functions)
list(LENGTH functions count)
if(NOT count EQUAL 5 OR NOT symbols MATCHES "CApiParam::CApiParam\\(\\)@@DATAACCESS_1")
  message(FATAL_ERROR "interface incomplete; found: ${functions}\n${symbols}")
endif()

# 3. The installed tool finds the library through its own RPATH.
if(TOOL_INSTALLED)
  unset(ENV{LD_LIBRARY_PATH})
  run_step("installed dataaccess" OUT info COMMAND ${prefix}/${BINDIR}/dataaccess info 1)
  if(NOT info MATCHES "path: +api/user/login\n")
    message(FATAL_ERROR "installed dataaccess info 1 printed:\n${info}")
  endif()
endif()

# 4. A consumer through find_package(DataAccess CONFIG).
set(build ${work}/cmake-consumer)
set(configure_args -S ${CONSUMER_SOURCE_DIR} -B ${build} -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
  -DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}
  -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
if(MAKE_PROGRAM)
  list(APPEND configure_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(CONFIG)
  list(APPEND configure_args -DCMAKE_BUILD_TYPE=${CONFIG})
endif()
run_step("consumer configure" COMMAND ${CMAKE_COMMAND} ${configure_args})
run_step("consumer build" COMMAND ${CMAKE_COMMAND} --build ${build} ${config_args})
set(cmake_consumer)
foreach(candidate ${build}/consumer ${build}/${CONFIG}/consumer)
  if(EXISTS ${candidate} AND NOT cmake_consumer)
    set(cmake_consumer ${candidate})
  endif()
endforeach()
if(NOT cmake_consumer)
  message(FATAL_ERROR "the consumer was not built in ${build}")
endif()

# 4b. The README's minimal host builds the same way, as its own project.
set(minimal_args ${configure_args})
list(TRANSFORM minimal_args REPLACE "^${CONSUMER_SOURCE_DIR}$" "${MINIMAL_SOURCE_DIR}")
list(TRANSFORM minimal_args REPLACE "^${build}$" "${work}/minimal-host")
run_step("minimal host configure" COMMAND ${CMAKE_COMMAND} ${minimal_args})
run_step("minimal host build" COMMAND ${CMAKE_COMMAND} --build ${work}/minimal-host ${config_args})

# 5. The same program through pkg-config and a plain compiler command. The .pc file finds its
#    prefix from its own place, so the relocated install needs nothing more.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run_step("pkg-config" OUT pc_flags COMMAND ${PKG_CONFIG} --cflags --libs DataAccess)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${EXE_LINKER_FLAGS}")
set(pc_consumer ${work}/pc-consumer)
run_step("pkg-config consumer build" COMMAND ${CXX_COMPILER} -std=c++17 -Wall -Wextra
  -Wpedantic -Werror ${cxx_flags} ${CONSUMER_SOURCE_DIR}/main.cpp ${pc_flags} -o ${pc_consumer})

# 6. Both consumers run against the installed library.
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
foreach(program ${cmake_consumer} ${pc_consumer})
  run_step("running ${program}" OUT said COMMAND ${program})
  if(NOT said STREQUAL "consumer: ok\n")
    message(FATAL_ERROR "${program} printed: ${said}")
  endif()
endforeach()

file(REMOVE_RECURSE ${work})
