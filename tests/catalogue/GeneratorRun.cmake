# What the generators' tests share: a scratch folder, a run of GENERATOR (with TEMPLATE when
# set) on table text, the refusal cases and the collected failures. Included by
# GeneratorTest.cmake and KeysGeneratorTest.cmake.
string(RANDOM LENGTH 8 token)
set(work ${WORK_DIR}/run-${token})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

# Runs the generator on table text; STATUS, OUT and ERR receive its exit status, the written
# file's text (empty when none) and its messages, blanks and line ends run together.
function(generate table format)
  file(WRITE ${work}/table.txt "${table}")
  file(REMOVE ${work}/out)
  set(template_args)
  if(DEFINED TEMPLATE)
    set(template_args -DTEMPLATE=${TEMPLATE})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DTABLE=${work}/table.txt -DFORMAT=${format}
      -DOUTPUT=${work}/out ${template_args} -P ${GENERATOR}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(text "")
  if(EXISTS ${work}/out)
    file(READ ${work}/out text)
  endif()
  set(STATUS "${status}" PARENT_SCOPE)
  set(OUT "${text}" PARENT_SCOPE)
  # CMake wraps its messages: compared with every run of blanks and line ends as one blank.
  string(REGEX REPLACE "[ \n]+" " " err "${out}${err}")
  set(ERR "${err}" PARENT_SCOPE)
endfunction()

set(failures "")
function(fail)
  list(JOIN ARGV "" what)
  set(failures "${failures}\n${what}" PARENT_SCOPE)
endfunction()

# Each case "name|rows|message": the table <head><rows> in <format> must be refused with a
# message holding <message>, and no file written.
function(expect_refusals format head)
  foreach(entry IN LISTS ARGN)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 rows)
    list(GET parts 2 message)
    generate("${head}${rows}" ${format})
    string(FIND "${ERR}" "${message}" at)
    if(STATUS EQUAL 0 OR at EQUAL -1 OR EXISTS ${work}/out)
      fail("broken table '${name}': status ${STATUS}, expected a message with\n  ${message}\n"
        "got:\n${ERR}")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Removes the scratch folder and fails with every failure collected.
function(finish)
  file(REMOVE_RECURSE ${work})
  if(failures)
    message(FATAL_ERROR "${failures}")
  endif()
endfunction()
