# The DLL as a host's loader meets it: it imports only DLLs of the system (the C++ runtime,
# libgcc, winpthread, OpenSSL and zlib are inside), exports exactly the names of its .def file,
# and holds no path of the build machine (ROOT: the source tree, under which the dependencies
# are built), OpenSSL's folders only under one that administrators alone may write.
#   cmake -DOBJDUMP=<objdump> -DDLL=<DataAccess.dll> -DDEF=<DataAccess.def> -DROOT=<dir>
#     -P CheckDll.cmake
cmake_minimum_required(VERSION 3.21)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

set(system ADVAPI32.dll bcrypt.dll CRYPT32.dll IPHLPAPI.DLL KERNEL32.dll msvcrt.dll WS2_32.dll
  USER32.dll WINMM.dll Secur32.dll WINHTTP.dll)
string(TOLOWER "${system}" system)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "^DLL Name: " "" name "${line}")
  string(TOLOWER "${name}" lower)
  if(NOT lower IN_LIST system)
    message(SEND_ERROR "${DLL} needs ${name}, which is not part of Windows")
  endif()
endforeach()

# objdump's name table: lines "[ordinal] name" after "[Ordinal/Name Pointer] Table".
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at LESS 0)
  message(FATAL_ERROR "${DLL} exports nothing")
endif()
string(SUBSTRING "${dump}" ${at} -1 table)
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]+" rows "${table}")
set(exported)
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" name "${row}")
  list(APPEND exported "${name}")
endforeach()
file(STRINGS ${DEF} listed REGEX "^  ")
list(TRANSFORM listed STRIP)
list(SORT exported)
list(SORT listed)
if(NOT exported STREQUAL listed)
  message(FATAL_ERROR "${DLL} exports\n  ${exported}\nbut ${DEF} lists\n  ${listed}")
endif()
list(LENGTH exported count)

string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" root_pattern "${ROOT}")
file(STRINGS ${DLL} leaked REGEX "${root_pattern}")
if(leaked)
  message(SEND_ERROR "${DLL} holds paths of the build machine:\n  ${leaked}")
endif()
file(STRINGS ${DLL} folders REGEX "^(OPENSSL|ENGINES|MODULES)DIR: ")
set(expected [[OPENSSLDIR: "C:/Windows/System32/DataAccess/ssl"]]
  [[ENGINESDIR: "C:/Windows/System32/DataAccess/engines"]]
  [[MODULESDIR: "C:/Windows/System32/DataAccess/modules"]])
if(NOT folders STREQUAL expected)
  message(SEND_ERROR "${DLL} names OpenSSL's folders as\n  ${folders}")
endif()
message(STATUS "${count} exports as listed, system DLLs only, no path of the build machine")
