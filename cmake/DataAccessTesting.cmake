# Test targets: one function adds a GoogleTest executable with the project's warnings, the
# tests' include folder and discovery by ctest.
#
#   dataaccess_add_test(<target> SOURCES <files>... [LIBRARIES <targets>...]
#                       [PREFIX <test name prefix>] [LABELS <labels>...] [TIMEOUT <seconds>])
find_package(GTest REQUIRED)
include(GoogleTest)

function(dataaccess_add_test target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;TIMEOUT" "SOURCES;LIBRARIES;LABELS")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "dataaccess_add_test(${target}): SOURCES missing")
  endif()
  add_executable(${target} ${arg_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  target_compile_options(${target} PRIVATE ${DATAACCESS_WARNINGS})
  set(properties)
  if(arg_LABELS)
    list(JOIN arg_LABELS ";" labels)
    list(APPEND properties LABELS "${labels}")
  endif()
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()
  if(properties)
    gtest_discover_tests(${target} TEST_PREFIX "${arg_PREFIX}" DISCOVERY_TIMEOUT 30
      PROPERTIES ${properties})
  else()
    gtest_discover_tests(${target} TEST_PREFIX "${arg_PREFIX}" DISCOVERY_TIMEOUT 30)
  endif()
endfunction()
