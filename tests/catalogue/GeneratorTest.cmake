# cmake -DGENERATOR=<GenerateCatalogue.cmake> -DTEMPLATE=<DataAccessActions.h.in>
#       -DWORK_DIR=<scratch folder> -P GeneratorTest.cmake
# Runs the generator on small tables: a sound one gives each format as expected; each broken
# one is refused with a message naming the fault, and no file is written.
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/GeneratorRun.cmake)

set(classes "class METHOD_GET GET query get\nclass METHOD_POST_FORM POST multipart postbody\n")

# 1. A sound table, in every format.
string(CONCAT sound "# a comment\n\n${classes}action 0 SP7_FIRST METHOD_GET base\n"
  "action 1 SP7_SECOND_LONGER METHOD_POST_FORM api/form/set\naction 2 SP7_THIRD METHOD_GET v3/dir/\n")
string(CONCAT expect_header "enum SP7_ACCESS_ACTION : int {\n"
  "    SP7_FIRST = 0,         ///< base (GET, query)\n"
  "    SP7_SECOND_LONGER = 1, ///< api/form/set (POST, multipart)\n"
  "    SP7_THIRD = 2,         ///< v3/dir/ (GET, query)\n};")
string(CONCAT expect_classes "DA_METHOD_CLASS(METHOD_GET, \"GET\", \"GET, query\", \"get\")\n"
  "DA_METHOD_CLASS(METHOD_POST_FORM, \"POST\", \"POST, multipart\", \"postbody\")\n")
string(CONCAT expect_actions "DA_ACTION(0, SP7_FIRST, \"base\", METHOD_GET)\n"
  "DA_ACTION(1, SP7_SECOND_LONGER, \"api/form/set\", METHOD_POST_FORM)\n"
  "DA_ACTION(2, SP7_THIRD, \"v3/dir/\", METHOD_GET)\n")
string(CONCAT expect_markdown
  "| No. | Enumerator          | Method class       | HTTP            | Path           |\n"
  "| --: | ------------------- | ------------------ | --------------- | -------------- |\n"
  "|   0 | `SP7_FIRST`         | `METHOD_GET`       | GET, query      | `base`         |\n"
  "|   1 | `SP7_SECOND_LONGER` | `METHOD_POST_FORM` | POST, multipart | `api/form/set` |\n"
  "|   2 | `SP7_THIRD`         | `METHOD_GET`       | GET, query      | `v3/dir/`      |\n")
string(CONCAT expect_python "class Action(IntEnum):\n    SP7_FIRST = 0  # base (get)\n"
  "    SP7_SECOND_LONGER = 1  # api/form/set (post_form)\n    SP7_THIRD = 2  # v3/dir/ (get)\n")
foreach(format header classes actions markdown python)
  generate("${sound}" ${format})
  string(FIND "${OUT}" "${expect_${format}}" at)
  if(NOT STATUS EQUAL 0 OR at EQUAL -1)
    fail("the sound table's ${format} (status ${STATUS}) lacks\n${expect_${format}}\n"
      "it is:\n${OUT}${ERR}")
  endif()
endforeach()
generate("${sound}" markdown)
if(NOT OUT MATCHES "The 3 actions of")
  fail("the page does not count the 3 actions:\n${OUT}")
endif()
generate("${sound}" python)
if(NOT OUT MATCHES "The library's 3 actions")
  fail("the Python module does not count the 3 actions:\n${OUT}")
endif()

# 2. Broken tables: the text after the classes, and what the message must say.
set(cases
  "gap|action 0 SP7_A METHOD_GET a\naction 2 SP7_B METHOD_GET b\n|table.txt:4: action SP7_B has number 2, expected 1"
  "not from 0|action 1 SP7_A METHOD_GET a\n|action SP7_A has number 1, expected 0"
  "twice|action 0 SP7_A METHOD_GET a\naction 1 SP7_A METHOD_GET b\n|enumerator SP7_A is listed twice"
  "unknown class|action 0 SP7_A METHOD_PUT a\n|action SP7_A has the unknown method class METHOD_PUT"
  "absolute path|action 0 SP7_A METHOD_GET /a\n|action SP7_A has the path '/a'"
  "quote in path|action 0 SP7_A METHOD_GET a\"b\n|action SP7_A has the path 'a\"b'"
  "backtick in path|action 0 SP7_A METHOD_GET a`b\n|action SP7_A has the path 'a`b'"
  "scheme in path|action 0 SP7_A METHOD_GET http://a\n|action SP7_A has the path 'http://a'"
  "lower-case name|action 0 sp7_a METHOD_GET a\n|neither a comment nor a 'class' or 'action' row"
  "missing path|action 0 SP7_A METHOD_GET\n|neither a comment nor a 'class' or 'action' row"
  "class late|action 0 SP7_A METHOD_GET a\nclass METHOD_PUT PUT query get\n|method class METHOD_PUT after the first action"
  "class twice|class METHOD_GET GET query get\n|method class METHOD_GET is listed twice"
  "no actions||no actions")
expect_refusals(actions "${classes}" ${cases})
generate("action 0 SP7_A METHOD_GET a\n" actions)
if(STATUS EQUAL 0 OR NOT ERR MATCHES "unknown method class")
  fail("a table without classes was taken:\n${ERR}")
endif()

finish()
