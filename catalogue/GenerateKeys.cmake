# Writes one file from the table of parameter keys (keys.txt):
#   cmake -DTABLE=keys.txt -DFORMAT=<format> -DOUTPUT=<file> -P GenerateKeys.cmake
# Formats:
#   rows    DA_PARAM_KEY(name, "key", requests, formPosts, uploads, uploadGets, "since",
#           "replaced key", "tool option", "meaning") rows in table order, the four kinds of call
#           true or false; "" for no replaced key and no option
#   python  the Python module's key table (dataaccess/keys.py)
# Every check of the table is made here, so a table that would give wrong or partial key tables
# never yields any file: keys and names unique, kinds of call known, a replaced key that exists
# and is read by none of the kinds that read its replacement, Python keywords unique, texts that
# a C string, a Python string and one line of the tool's help take as written.
cmake_minimum_required(VERSION 3.20)

foreach(variable TABLE FORMAT OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "GenerateKeys.cmake needs -D${variable}=...")
  endif()
endforeach()

set(kinds requests formposts uploads uploadgets)
set(meaning_width 40)

# --- Reading and checking the table -----------------------------------------------------------

file(STRINGS ${TABLE} lines)
set(keys)
set(names)
set(keywords)
set(line_number 0)
foreach(line IN LISTS lines)
  math(EXPR line_number "${line_number} + 1")
  set(where "${TABLE}:${line_number}")
  if(line MATCHES "^[ \t]*(#.*)?$")
    continue()
  endif()
  if(NOT line MATCHES
      "^key +([A-Za-z][A-Za-z0-9]*) +([A-Z][A-Za-z0-9]*) +([a-z,]+) +([0-9]+\\.[0-9]+) +([^ ]+) +([^ ]+) +([^ ]+) +([^ ].*)$")
    message(FATAL_ERROR "${where}: neither a comment nor a 'key' row of eight columns:\n${line}")
  endif()
  set(key ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  set(read_by ${CMAKE_MATCH_3})
  set(since ${CMAKE_MATCH_4})
  set(replaces ${CMAKE_MATCH_5})
  set(python ${CMAKE_MATCH_6})
  set(option ${CMAKE_MATCH_7})
  string(STRIP "${CMAKE_MATCH_8}" meaning)
  if(key IN_LIST keys)
    message(FATAL_ERROR "${where}: key ${key} is listed twice")
  endif()
  if(name IN_LIST names)
    message(FATAL_ERROR "${where}: key ${key} has the code name ${name}, which an earlier key has")
  endif()
  if(read_by STREQUAL "all")
    set(read_by ${kinds})
  else()
    string(REPLACE "," ";" read_by "${read_by}")
    set(seen)
    foreach(kind IN LISTS read_by)
      if(NOT kind IN_LIST kinds)
        message(FATAL_ERROR "${where}: key ${key} is read by the unknown kind of call '${kind}' "
          "(all, or some of requests, formposts, uploads, uploadgets)")
      endif()
      if(kind IN_LIST seen)
        message(FATAL_ERROR "${where}: key ${key} names the kind of call ${kind} twice")
      endif()
      list(APPEND seen ${kind})
    endforeach()
  endif()
  if(python MATCHES "^named:([a-z_][a-z0-9_]*)$")
    set(keyword ${CMAKE_MATCH_1})
    set(named TRUE)
  elseif(python STREQUAL key)
    set(keyword ${key})
    set(named FALSE)
  else()
    message(FATAL_ERROR "${where}: key ${key} has the Python column '${python}': the key "
      "itself, or named:<keyword> in lower case")
  endif()
  if(keyword IN_LIST keywords)
    message(FATAL_ERROR "${where}: key ${key} has the Python keyword ${keyword}, which an "
      "earlier key has")
  endif()
  if(option STREQUAL "-")
    set(option "")
  elseif(NOT option MATCHES "^--[a-z][a-z-]*$")
    message(FATAL_ERROR "${where}: key ${key} has the tool option '${option}': --<name> or -")
  endif()
  if(replaces STREQUAL "-")
    set(replaces "")
  endif()
  string(LENGTH "${meaning}" length)
  if(length GREATER meaning_width OR meaning MATCHES "[\"\\\\\t]")
    message(FATAL_ERROR "${where}: key ${key} has a meaning of ${length} characters or with a "
      "quote, backslash or tab; at most ${meaning_width} plain characters fit the tool's help")
  endif()
  list(APPEND keys ${key})
  list(APPEND names ${name})
  list(APPEND keywords ${keyword})
  set(key_name_${key} ${name})
  set(key_read_by_${key} ${read_by})
  set(key_since_${key} ${since})
  set(key_replaces_${key} "${replaces}")
  set(key_keyword_${key} ${keyword})
  set(key_named_${key} ${named})
  set(key_option_${key} "${option}")
  set(key_meaning_${key} "${meaning}")
  set(key_line_${key} ${line_number})
endforeach()
if(NOT keys)
  message(FATAL_ERROR "${TABLE}: no keys")
endif()
# A replacement takes the replaced key's place for the kinds that read it: those kinds must not
# read the replaced key too.
foreach(key IN LISTS keys)
  set(replaced "${key_replaces_${key}}")
  if(replaced STREQUAL "")
    continue()
  endif()
  set(where "${TABLE}:${key_line_${key}}")
  if(NOT replaced IN_LIST keys OR replaced STREQUAL key)
    message(FATAL_ERROR "${where}: key ${key} replaces '${replaced}', which is no other key")
  endif()
  foreach(kind IN LISTS key_read_by_${key})
    if(kind IN_LIST key_read_by_${replaced})
      message(FATAL_ERROR "${where}: key ${key} replaces ${replaced}, but ${kind} read both")
    endif()
  endforeach()
endforeach()
get_filename_component(table_name ${TABLE} NAME)

# --- The formats -------------------------------------------------------------------------------

# TRUE when key is read by one of the kinds given.
function(read_by_any out key)
  set(found FALSE)
  foreach(kind IN LISTS ARGN)
    if(kind IN_LIST key_read_by_${key})
      set(found TRUE)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(text "")
if(FORMAT STREQUAL "rows")
  string(APPEND text "// Generated from ${table_name}: the parameter keys, in table order.\n"
    "// DA_PARAM_KEY(name, key, requests, formPosts, uploads, uploadGets, since, replaced key,\n"
    "//              tool option, meaning)\n")
  foreach(key IN LISTS keys)
    set(flags "")
    foreach(kind IN LISTS kinds)
      if(kind IN_LIST key_read_by_${key})
        string(APPEND flags "true, ")
      else()
        string(APPEND flags "false, ")
      endif()
    endforeach()
    string(APPEND text "DA_PARAM_KEY(${key_name_${key}}, \"${key}\", ${flags}"
      "\"${key_since_${key}}\", \"${key_replaces_${key}}\", \"${key_option_${key}}\", "
      "\"${key_meaning_${key}}\")\n")
  endforeach()
elseif(FORMAT STREQUAL "python")
  list(LENGTH keys key_count)
  set(request_keys "")
  set(upload_keys "")
  set(upload_own_keys "")
  set(named_keys "")
  foreach(key IN LISTS keys)
    set(entry "    \"${key}\",  # ${key_meaning_${key}}\n")
    read_by_any(by_requests ${key} requests formposts)
    read_by_any(by_uploads ${key} uploads uploadgets)
    if(key_named_${key})
      string(APPEND named_keys "    \"${key_keyword_${key}}\": \"${key}\",  # ${key_meaning_${key}}\n")
    else()
      if(by_requests)
        string(APPEND request_keys "${entry}")
      endif()
      if(by_uploads)
        string(APPEND upload_keys "${entry}")
      endif()
    endif()
    set(replaced "${key_replaces_${key}}")
    if(by_uploads AND NOT replaced STREQUAL "")
      read_by_any(replaced_by_requests ${replaced} requests formposts)
      if(replaced_by_requests)
        string(APPEND upload_own_keys "    \"${replaced}\": \"${key}\",\n")
      endif()
    endif()
  endforeach()
  string(APPEND text "# Generated from catalogue/${table_name} by catalogue/GenerateKeys.cmake.\n"
    "\"\"\"The library's ${key_count} parameter keys as the module's calls take them.\"\"\"\n\n"
    "from typing import Dict, Tuple\n\n"
    "# The keys request() takes as keyword arguments, their texts sent as given.\n"
    "REQUEST_KEYS: Tuple[str, ...] = (\n${request_keys})\n\n"
    "# The keys upload() takes as keyword arguments, their texts sent as given.\n"
    "UPLOAD_KEYS: Tuple[str, ...] = (\n${upload_keys})\n\n"
    "# Keys of requests that uploads ignore, each with the upload's own key of that meaning.\n"
    "UPLOAD_OWN_KEYS: Dict[str, str] = {\n${upload_own_keys}}\n\n"
    "# The key of each keyword that request() and upload() name themselves.\n"
    "NAMED_KEYS: Dict[str, str] = {\n${named_keys}}\n")
else()
  message(FATAL_ERROR "unknown format '${FORMAT}' (rows, python)")
endif()

file(WRITE ${OUTPUT} "${text}")
