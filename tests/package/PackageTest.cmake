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

# Configures and builds the project in source against the installed package with the
# compiler of lang, the flags of the build under test; OUT receives the program's path.
function(build_consumer program source build lang compiler out)
  set(args -S ${source} -B ${build} -G ${GENERATOR}
    -DCMAKE_${lang}_COMPILER=${compiler}
    -DCMAKE_${lang}_FLAGS=${CXX_FLAGS}
    -DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
  if(MAKE_PROGRAM)
    list(APPEND args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
  endif()
  if(CONFIG)
    list(APPEND args -DCMAKE_BUILD_TYPE=${CONFIG})
  endif()
  run_step("${program} configure" COMMAND ${CMAKE_COMMAND} ${args})
  run_step("${program} build" COMMAND ${CMAKE_COMMAND} --build ${build} ${config_args})
  foreach(candidate ${build}/${program} ${build}/${CONFIG}/${program})
    if(EXISTS ${candidate})
      set(${out} ${candidate} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${program} was not built in ${build}")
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
set(python_files)
if(PYTHON_DIR)
  foreach(name __init__.py actions.py _location.py _native.py cancelling.py client.py headers.py
      keys.py network.py)
    list(APPEND python_files ${PYTHON_DIR}/dataaccess/${name})
  endforeach()
endif()
run_step("install" COMMAND ${CMAKE_COMMAND} --install ${MAIN_BUILD_DIR} --prefix ${prefix}
  ${config_args})
foreach(file
    ${LIBDIR}/libDataAccess.so
    ${INCLUDEDIR}/DataAccess/DataAccess.h
    ${INCLUDEDIR}/DataAccess/DataAccessC.h
    ${INCLUDEDIR}/DataAccess/DataAccessClient.hpp
    ${INCLUDEDIR}/DataAccess/DataAccessActions.h
    ${INCLUDEDIR}/DataAccess/dataaccess.h
    ${INCLUDEDIR}/DataAccess/DataAccessCallInfo.h
    ${INCLUDEDIR}/DataAccess/DataAccessVersion.h
    ${LIBDIR}/cmake/DataAccess/DataAccessConfig.cmake
    ${LIBDIR}/cmake/DataAccess/DataAccessConfigVersion.cmake
    ${LIBDIR}/pkgconfig/DataAccess.pc
    ${python_files})
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# 1b. The C header's name of 1.1 and 1.2 is one line that includes the header of 1.3; no other
#     two paths of the tree differ only in case.
file(STRINGS ${prefix}/${INCLUDEDIR}/DataAccess/dataaccess.h forwarding)
if(NOT forwarding MATCHES "^#include <DataAccess/DataAccessC.h>[^;]*$")
  message(FATAL_ERROR "dataaccess.h does not forward to DataAccessC.h: ${forwarding}")
endif()
string(TOLOWER "${INCLUDEDIR}/DataAccess/dataaccess.h" forwarding_path)
run_step("case check of the install tree" COMMAND ${CMAKE_COMMAND} -DTREE=${prefix}
  -DALLOWED=${forwarding_path} -P ${PACKAGE_TEST_DIR}/NoCaseCollisions.cmake)

# 2. The exports: the interface of 1.0 at version DATAACCESS_1, what 1.1 added at
#    DATAACCESS_1.1, what 1.2 added at DATAACCESS_1.2, and nothing else.
run_step("nm" OUT symbols
  COMMAND ${NM} -D --defined-only -C ${prefix}/${LIBDIR}/libDataAccess.so)
string(REPLACE "\n" ";" lines "${symbols}")
set(expected_1 GetErrorInfo ReleaseData SyncRequest SyncUpload StopUploads)
set(expected_1_1 GetLastCallInfo SetTraceCallBack GetVersionText
  dataaccess_params_new dataaccess_params_free dataaccess_params_add dataaccess_request
  dataaccess_upload dataaccess_free dataaccess_stop_uploads dataaccess_action_info
  dataaccess_last_call_info dataaccess_set_trace dataaccess_version)
set(expected_1_2 CancelCalls GetLastResponseHeaders dataaccess_cancel
  dataaccess_last_response_headers)
set(foreign)
set(found_1)
set(found_1_1)
set(found_1_2)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    continue()
  endif()
  set(symbol "${CMAKE_MATCH_1}")
  if(symbol MATCHES "^DATAACCESS_1(\\.[12])?$")
    continue()
  endif()
  if(symbol MATCHES "^CApiParam::.*@@DATAACCESS_1$")
    continue()
  endif()
  if(symbol MATCHES "^([A-Za-z_]+)(\\(.*\\))?@@DATAACCESS_(1|1\\.1|1\\.2)$")
    set(name "${CMAKE_MATCH_1}")
    if(CMAKE_MATCH_3 STREQUAL "1" AND name IN_LIST expected_1)
      list(APPEND found_1 ${name})
      continue()
    elseif(CMAKE_MATCH_3 STREQUAL "1.1" AND name IN_LIST expected_1_1)
      list(APPEND found_1_1 ${name})
      continue()
    elseif(CMAKE_MATCH_3 STREQUAL "1.2" AND name IN_LIST expected_1_2)
      list(APPEND found_1_2 ${name})
      continue()
    endif()
  endif()
  list(APPEND foreign "${symbol}")
endforeach()
if(foreign)
  list(JOIN foreign "\n  " text)
  message(FATAL_ERROR "exported besides the interface:\n  ${text}")
endif()
foreach(node 1 1_1 1_2)
  list(REMOVE_DUPLICATES found_${node})
  list(SORT found_${node})
  list(SORT expected_${node})
  if(NOT "${found_${node}}" STREQUAL "${expected_${node}}")
    message(FATAL_ERROR "interface incomplete at ${node}; found: ${found_${node}}\n${symbols}")
  endif()
endforeach()
if(NOT symbols MATCHES "CApiParam::CApiParam\\(\\)@@DATAACCESS_1")
  message(FATAL_ERROR "CApiParam is not exported:\n${symbols}")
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
build_consumer(consumer ${CONSUMER_SOURCE_DIR} ${work}/cmake-consumer CXX ${CXX_COMPILER}
  cmake_consumer)

# 4b. The README's minimal host builds the same way, as its own project.
build_consumer(minimal_host ${MINIMAL_SOURCE_DIR} ${work}/minimal-host CXX ${CXX_COMPILER}
  minimal_host)

# 4c. The example tool builds from its sources as a host would: the installed headers alone.
if(TOOL_SOURCE_DIR)
  build_consumer(dataaccess ${TOOL_SOURCE_DIR} ${work}/host-tool CXX ${CXX_COMPILER} host_tool)
  run_step("host-built dataaccess" OUT listed COMMAND ${host_tool} actions)
  string(REGEX MATCHALL "\n *[0-9]+  SP7_" rows "${listed}")
  list(LENGTH rows row_count)
  if(NOT row_count EQUAL 145 OR NOT listed MATCHES
      "\n  1  SP7_API_USER_LOGIN +METHOD_POST +POST, body +api/user/login\n")
    message(FATAL_ERROR "the host-built dataaccess listed ${row_count} actions:\n${listed}")
  endif()
endif()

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

# 7. A host in C on the C interface, through find_package: a C project, linked by the C
#    compiler. The library brings its C++ runtime along; the host itself needs none.
build_consumer(c_consumer ${PACKAGE_TEST_DIR}/c_consumer ${work}/c-consumer C ${C_COMPILER}
  c_cmake_consumer)
run_step("objdump" OUT c_headers COMMAND ${OBJDUMP} -p ${c_cmake_consumer})
if(c_headers MATCHES "NEEDED +libstdc\\+\\+")
  message(FATAL_ERROR "the C host links the C++ runtime itself:\n${c_headers}")
endif()
if(NOT c_headers MATCHES "NEEDED +libDataAccess\\.so\\.1")
  message(FATAL_ERROR "the C host does not link libDataAccess.so.1:\n${c_headers}")
endif()

# 8. The same C host through pkg-config and a plain C99 compiler command; and a C++ host of
#    the old string ABI on the C interface.
set(c_pc_consumer ${work}/c-pc-consumer)
run_step("pkg-config C consumer build" COMMAND ${C_COMPILER} -std=c99 -Wall -Wextra -Wpedantic
  -Werror ${cxx_flags} ${PACKAGE_TEST_DIR}/c_consumer/main.c ${pc_flags} -o ${c_pc_consumer})
set(abi0_consumer ${work}/abi0-consumer)
run_step("old-ABI C++ consumer build" COMMAND ${CXX_COMPILER} -std=c++17
  -D_GLIBCXX_USE_CXX11_ABI=0 -Wall -Wextra -Wpedantic -Werror ${cxx_flags}
  ${PACKAGE_TEST_DIR}/abi0_consumer/main.cpp ${pc_flags} -o ${abi0_consumer})
# A host of 1.1 or 1.2 that includes the C header by its former name still builds.
set(former_host ${work}/former-name.c)
file(WRITE ${former_host} "#include <DataAccess/dataaccess.h>\n"
  "int main(void) { return dataaccess_version()[0] == 'L' ? 0 : 1; }\n")
run_step("C host of the former header name" COMMAND ${C_COMPILER} -std=c99 -Wall -Wextra
  -Wpedantic -Werror ${cxx_flags} ${former_host} ${pc_flags} -o ${work}/former-name)
run_step("running the C host of the former header name" COMMAND ${work}/former-name)
# The same ABI on the header-only C++ layer over the C interface.
set(client_consumer ${work}/client-consumer)
run_step("old-ABI C++ layer consumer build" COMMAND ${CXX_COMPILER} -std=c++17
  -D_GLIBCXX_USE_CXX11_ABI=0 -Wall -Wextra -Wpedantic -Werror ${cxx_flags}
  ${PACKAGE_TEST_DIR}/client_consumer/main.cpp ${pc_flags} -pthread -o ${client_consumer})
foreach(program ${abi0_consumer} ${client_consumer})
  run_step("nm ${program}" OUT abi0_symbols COMMAND ${NM} -C ${program})
  if(abi0_symbols MATCHES "__cxx11" OR NOT abi0_symbols MATCHES "basic_string")
    message(FATAL_ERROR "${program} does not use the old std::string:\n${abi0_symbols}")
  endif()
endforeach()
# And with another standard library: clang's libc++ (Debian's libc++-14-dev). Not in a
# sanitized build, whose library needs the sanitizer runtime of its own compiler.
set(libcxx_consumer)
if(CLANGXX AND NOT CXX_FLAGS MATCHES "-fsanitize")
  set(libcxx_consumer ${work}/libcxx-consumer)
  run_step("libc++ C++ layer consumer build" COMMAND ${CLANGXX} -std=c++17 -stdlib=libc++
    -Wall -Wextra -Wpedantic -Werror ${PACKAGE_TEST_DIR}/client_consumer/main.cpp ${pc_flags}
    -pthread -o ${libcxx_consumer})
  run_step("nm ${libcxx_consumer}" OUT libcxx_symbols COMMAND ${NM} -C ${libcxx_consumer})
  if(libcxx_symbols MATCHES "__cxx11" OR NOT libcxx_symbols MATCHES "std::__1::basic_string")
    message(FATAL_ERROR "${libcxx_consumer} does not use libc++'s string:\n${libcxx_symbols}")
  endif()
endif()

# 9. The hosts of the C interface and the installed Python module, each against a local
#    service of this build.
if(NOT SERVICE)
  message(STATUS "no dataaccess-service in this build: the C interface hosts are not run")
else()
  set(with_service ${PACKAGE_TEST_DIR}/with_service.sh ${SERVICE})
  foreach(program ${c_cmake_consumer} ${c_pc_consumer})
    run_step("running ${program}" OUT said COMMAND ${with_service} ${program} ${work})
    if(NOT said STREQUAL "c consumer: ok\n")
      message(FATAL_ERROR "${program} printed: ${said}")
    endif()
  endforeach()
  run_step("running ${abi0_consumer}" OUT said COMMAND ${with_service} ${abi0_consumer})
  if(NOT said STREQUAL "abi0 consumer: ok\n")
    message(FATAL_ERROR "${abi0_consumer} printed: ${said}")
  endif()
  # The C++ layer's host also meets a server whose heads repeat and fold fields.
  foreach(program ${client_consumer} ${libcxx_consumer})
    run_step("running ${program}" OUT said COMMAND ${with_service} ${HEAD_SERVER_PYTHON}
      ${PACKAGE_TEST_DIR}/head_server.py ${program} ${work})
    if(NOT said STREQUAL "client consumer: ok\n")
      message(FATAL_ERROR "${program} printed: ${said}")
    endif()
  endforeach()

  # The module finds the library installed next to it, without a loader path.
  if(PYTHON AND PYTHON_DIR)
    unset(ENV{LD_LIBRARY_PATH})
    unset(ENV{DATAACCESS_LIBRARY})
    set(ENV{PYTHONPATH} ${prefix}/${PYTHON_DIR})
    set(ENV{PYTHONDONTWRITEBYTECODE} 1)
    run_step("installed Python module" OUT said
      COMMAND ${with_service} ${PYTHON} ${PACKAGE_TEST_DIR}/python_check.py ${prefix})
    if(NOT said STREQUAL "python: ok\n")
      message(FATAL_ERROR "the installed Python module printed: ${said}")
    endif()
  endif()
endif()

file(REMOVE_RECURSE ${work})
