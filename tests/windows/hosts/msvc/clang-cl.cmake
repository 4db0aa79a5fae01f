# Builds for Microsoft's target (x86_64-pc-windows-msvc) as MSVC would, with LLVM's clang-cl and
# lld-link. Debian has no Microsoft C runtime and no Windows SDK, so only freestanding programs
# link (/NODEFAULTLIB, import libraries of their own): CMake's check that links a program with
# the runtime is skipped, and no system library is linked by default.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(llvm_bins /usr/lib/llvm-16/bin /usr/lib/llvm-15/bin /usr/lib/llvm-14/bin)
find_program(CMAKE_C_COMPILER NAMES clang-cl clang-cl-16 clang-cl-15 clang-cl-14
  PATHS ${llvm_bins} REQUIRED)
find_program(CMAKE_LINKER NAMES lld-link lld-link-16 lld-link-15 lld-link-14
  PATHS ${llvm_bins} REQUIRED)
find_program(CMAKE_MT NAMES llvm-mt llvm-mt-16 llvm-mt-15 llvm-mt-14 PATHS ${llvm_bins} REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES llvm-rc llvm-rc-16 llvm-rc-15 llvm-rc-14
  PATHS ${llvm_bins} REQUIRED)
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_C_COMPILER_WORKS ON)
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "No Windows SDK libraries" FORCE)

# Packages only from the install trees given with -DCMAKE_PREFIX_PATH.
set(CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
