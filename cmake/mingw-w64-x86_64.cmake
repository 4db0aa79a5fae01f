# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix threads, for std::thread and
# std::mutex). The programs built run through Wine, so ctest runs the Windows tests as they are.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DATAACCESS_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${DATAACCESS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DATAACCESS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DATAACCESS_MINGW_TRIPLE}-windres)

# Headers, libraries and packages come from the cross sysroot and from the prefixes given in
# CMAKE_FIND_ROOT_PATH (the cross-built libcurl and c-ares); programs from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${DATAACCESS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The Windows install trees a host names with -DCMAKE_PREFIX_PATH (build/windows/install) are
# roots too, so that find_package(DataAccess CONFIG) finds the package there. The environment's
# CMAKE_PREFIX_PATH is left out: it names the build machine's own packages more often than not.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)

find_program(DATAACCESS_WINE NAMES wine wine64)
if(DATAACCESS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DATAACCESS_WINE})
endif()

# Programs carry the C++ runtime, libgcc and winpthread, so they run without DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
