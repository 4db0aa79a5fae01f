# Test targets: one function adds a GoogleTest executable with the project's warnings, the
# tests' include folder and discovery by ctest; another gives its tests the labels of the
# behaviours they test (cmake/TestLabels.cmake lists them), so that `ctest -L redirect` runs
# every redirect test wherever it lives.
#
#   dataaccess_add_test(<target> SOURCES <files>... [LIBRARIES <targets>...]
#                       [PREFIX <test name prefix>] [LABELS <labels>...] [TIMEOUT <seconds>])
#     LABELS: labels of every test of the executable.
#
#   dataaccess_label_tests(<target> <regex> <labels> [<regex> <labels>]...)
#     Each test of <target> whose full name (prefix included) matches <regex> also gets
#     <labels>, one label or several separated by commas. A test may match several rules.
find_package(GTest REQUIRED)
include(GoogleTest)
include(${CMAKE_CURRENT_LIST_DIR}/TestLabels.cmake)

function(dataaccess_add_test target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;TIMEOUT" "SOURCES;LIBRARIES;LABELS")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "dataaccess_add_test(${target}): SOURCES missing")
  endif()
  add_executable(${target} ${arg_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  target_compile_options(${target} PRIVATE ${DATAACCESS_WARNINGS})
  # The labels are set after discovery (below): gtest_discover_tests writes a list-valued
  # property as separate words, so a second label would be read as a property's name.
  set(properties)
  if(arg_TIMEOUT)
    set(properties PROPERTIES TIMEOUT ${arg_TIMEOUT})
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${arg_PREFIX}" DISCOVERY_TIMEOUT 30 ${properties})
  set_property(TARGET ${target} PROPERTY DATAACCESS_TEST_LABELS ${arg_LABELS})
  # Written once the directory's rules are all known.
  cmake_language(EVAL CODE
    "cmake_language(DEFER CALL _dataaccess_write_test_labels [[${target}]])")
endfunction()

function(dataaccess_label_tests target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "dataaccess_label_tests(${target}): no such test target")
  endif()
  set(rules ${ARGN})
  list(LENGTH rules count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "dataaccess_label_tests(${target}): give pairs of a regex and labels")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY DATAACCESS_TEST_LABEL_RULES ${rules})
endfunction()

# Writes the ctest script that gives each discovered test of <target> its labels, and has ctest
# run it after the discovery's own script (which leaves the test names in <target>_TESTS). A rule
# that matches none of the tests (a test renamed or gone) becomes a failing test naming it.
function(_dataaccess_write_test_labels target)
  get_property(labels TARGET ${target} PROPERTY DATAACCESS_TEST_LABELS)
  get_property(rules TARGET ${target} PROPERTY DATAACCESS_TEST_LABEL_RULES)
  dataaccess_check_labels("${target}" ${labels})
  list(JOIN labels " " labels)
  set(checks "")
  set(rule_numbers "")
  list(LENGTH rules count)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      math(EXPR number "${i} / 2 + 1")
      list(GET rules ${i} regex)
      list(GET rules ${j} rule_labels)
      string(REGEX MATCH "${regex}" valid "") # fails the configure on a malformed regex
      string(REPLACE "," ";" rule_labels "${rule_labels}")
      dataaccess_check_labels("${target}" ${rule_labels})
      list(JOIN rule_labels " " words)
      string(APPEND checks "  if(test MATCHES [==[${regex}]==])\n"
        "    list(APPEND labels ${words})\n"
        "    list(REMOVE_ITEM unmatched ${number})\n"
        "  endif()\n")
      list(APPEND rule_numbers ${number})
      set(rule_${number} "${regex}")
    endforeach()
  endif()
  list(JOIN rule_numbers " " numbers)
  string(CONCAT script "# The labels of ${target}'s tests (cmake/DataAccessTesting.cmake).\n"
    "set(unmatched ${numbers})\n"
    "foreach(test IN LISTS ${target}_TESTS)\n"
    "  set(labels ${labels})\n"
    "${checks}"
    "  list(REMOVE_DUPLICATES labels)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"\${labels}\")\n"
    "endforeach()\n")
  foreach(number IN LISTS rule_numbers)
    string(APPEND script "list(FIND unmatched ${number} at)\n"
      "if(${target}_TESTS AND at GREATER -1)\n"
      "  add_test(labels.${target}.rule_${number}_matches_a_test ${CMAKE_COMMAND} -E echo\n"
      "    [==[dataaccess_label_tests(${target}): no test matches ${rule_${number}}]==])\n"
      "  set_tests_properties(labels.${target}.rule_${number}_matches_a_test PROPERTIES\n"
      "    WILL_FAIL TRUE LABELS testsupport)\n"
      "endif()\n")
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${file} "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
