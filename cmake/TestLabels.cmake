# The labels of the suite's tests. Each test carries at least one label of a behaviour, and may
# carry several, so that `ctest -L <behaviour>` runs every test of that behaviour, whichever folder
# it lives in; the check labels.every_test_has_a_behaviour_label (tests/CMakeLists.txt) fails on
# a test without one. ctest reads -L as a regular expression: no label is part of another.
set(DATAACCESS_BEHAVIOUR_LABELS
  arguments     # refused arguments: the result, nothing written, nothing sent
  bench         # the benchmarks' own parts (the bench build)
  bounds        # bounds of a call: time-outs, the connect bound, the stall bound
  buffers       # bodies handed to the host: their bytes, limit, release and reuse
  c-interface   # the C interface, the C++ layer on it, hosts with their own declarations
  cancel        # cancelling calls by tag, stopping uploads, Ctrl-C in the tool
  catalogue     # the action catalogue and the generators of the catalogue and the keys
  compression   # compressed replies
  concurrency   # calls from several threads at once
  demo          # scripts/demo
  diagnostics   # what a call reports afterwards: its details, the error info, the version
  dns           # name resolution: "domainip" servers, the resolver, internationalised names
  docs          # the docs show the sources and pages as they are
  faults        # faults of servers, connections and the network: each call's result and bytes
  files         # files a call reads: uploads, form files, the file seam
  forms         # form posts and their form text
  headers       # header lines a call sends, credential lines among them
  methods       # method, target and body of each method class on the wire
  oom           # memory running out
  package       # the install tree, the package files, the subproject build
  params        # the parameter set and the keys a call reads from it
  pool          # kept connections and pooled handles: what a later call rides on and finds
  process       # the host's process: first use, fork, exit, unloading, inherited descriptors
  proxy         # proxies: routing, authentication, the environment's and the system's
  python        # the Python module (left out under the sanitizers)
  redirect      # the redirect policy
  resend        # resending a request on a kept connection that failed
  response-head # the head of the final response handed to the host
  schemes       # only http and https: refusing every other scheme
  service       # the stand-in service
  testsupport   # the suite's own servers and checks
  tool          # the command-line tool
  trace         # the trace: its hook, its output, credentials masked in it
  trust         # the trust of HTTPS: CA bundles, the system's roots, pinned keys
  upload        # uploads and their progress
  windows       # the Windows build under Wine
)
# Labels that select a set of tests rather than a behaviour.
set(DATAACCESS_SELECTION_LABELS
  reliability # tests/reliability: faults, bad input, load (named reliability.*)
  tsan        # also run under ThreadSanitizer (the tsan test preset)
)

# No label is part of another, so that -L with a label selects that label alone.
foreach(label IN LISTS DATAACCESS_BEHAVIOUR_LABELS DATAACCESS_SELECTION_LABELS)
  foreach(other IN LISTS DATAACCESS_BEHAVIOUR_LABELS DATAACCESS_SELECTION_LABELS)
    string(FIND "${other}" "${label}" at)
    if(NOT other STREQUAL label AND at GREATER -1)
      message(FATAL_ERROR "cmake/TestLabels.cmake: the label '${label}' is part of '${other}'")
    endif()
  endforeach()
endforeach()

# dataaccess_check_labels(<where> <labels>...): fails the configure on a label of neither list.
function(dataaccess_check_labels where)
  foreach(label IN LISTS ARGN)
    if(NOT label IN_LIST DATAACCESS_BEHAVIOUR_LABELS AND
       NOT label IN_LIST DATAACCESS_SELECTION_LABELS)
      message(FATAL_ERROR "${where}: the label '${label}' is not listed in cmake/TestLabels.cmake")
    endif()
  endforeach()
endfunction()

# dataaccess_label_test(<test> <labels>...): adds labels to a test made with add_test.
function(dataaccess_label_test test)
  dataaccess_check_labels("${test}" ${ARGN})
  set_property(TEST ${test} APPEND PROPERTY LABELS ${ARGN})
endfunction()

# dataaccess_add_label_check(<test name>): a test that lists the build's tests and fails on any
# without the label of a behaviour, or with a label of neither list; it prints how many tests
# each label selects.
function(dataaccess_add_label_check name)
  string(REPLACE ";" "," behaviours "${DATAACCESS_BEHAVIOUR_LABELS}")
  string(REPLACE ";" "," selections "${DATAACCESS_SELECTION_LABELS}")
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DCTEST=${CMAKE_CTEST_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DBEHAVIOURS=${behaviours} -DSELECTIONS=${selections}
      -P ${PROJECT_SOURCE_DIR}/cmake/CheckTestLabels.cmake)
  dataaccess_label_test(${name} testsupport)
endfunction()
