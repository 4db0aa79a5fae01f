# cmake -DGENERATOR=<GenerateKeys.cmake> -DWORK_DIR=<scratch folder> -P KeysGeneratorTest.cmake
# Runs the keys' generator on small tables: a sound one gives each format as expected; each
# broken one is refused with a message naming the fault, and no file is written.
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/GeneratorRun.cmake)

# 1. A sound table, in every format: a plain key of every call, one of requests that uploads
# replace with their own, one of a named Python keyword set by a tool option.
string(CONCAT sound "# a comment\n\n"
  "key url       Url       all                 1.0 -      url           -          the text\n"
  "key capath    CaPath    requests,formposts  1.0 -      capath        -          CA file\n"
  "key upcapath  UpCaPath  uploads,uploadgets  1.2 capath upcapath      -          CA file of uploads\n"
  "key timeoutMs TimeoutMs all                 1.2 -      named:timeout --max-time bound, ms\n")
string(CONCAT expect_rows
  "DA_PARAM_KEY(Url, \"url\", true, true, true, true, \"1.0\", \"\", \"\", \"the text\")\n"
  "DA_PARAM_KEY(CaPath, \"capath\", true, true, false, false, \"1.0\", \"\", \"\", \"CA file\")\n"
  "DA_PARAM_KEY(UpCaPath, \"upcapath\", false, false, true, true, \"1.2\", \"capath\", \"\", "
  "\"CA file of uploads\")\n"
  "DA_PARAM_KEY(TimeoutMs, \"timeoutMs\", true, true, true, true, \"1.2\", \"\", \"--max-time\", "
  "\"bound, ms\")\n")
string(CONCAT expect_python
  "REQUEST_KEYS: Tuple[str, ...] = (\n    \"url\",  # the text\n    \"capath\",  # CA file\n)\n\n"
  "# The keys upload() takes as keyword arguments, their texts sent as given.\n"
  "UPLOAD_KEYS: Tuple[str, ...] = (\n    \"url\",  # the text\n"
  "    \"upcapath\",  # CA file of uploads\n)\n\n"
  "# Keys of requests that uploads ignore, each with the upload's own key of that meaning.\n"
  "UPLOAD_OWN_KEYS: Dict[str, str] = {\n    \"capath\": \"upcapath\",\n}\n\n"
  "# The key of each keyword that request() and upload() name themselves.\n"
  "NAMED_KEYS: Dict[str, str] = {\n    \"timeout\": \"timeoutMs\",  # bound, ms\n}\n")
foreach(format rows python)
  generate("${sound}" ${format})
  string(FIND "${OUT}" "${expect_${format}}" at)
  if(NOT STATUS EQUAL 0 OR at EQUAL -1)
    fail("the sound table's ${format} (status ${STATUS}) lacks\n${expect_${format}}\n"
      "it is:\n${OUT}${ERR}")
  endif()
endforeach()
generate("${sound}" python)
if(NOT OUT MATCHES "The library's 4 parameter keys")
  fail("the Python module does not count the 4 keys:\n${OUT}")
endif()

# 2. Broken tables: the rows after a sound first one, and what the message must say.
set(first "key url Url all 1.0 - url - the text\n")
set(cases
  "twice|key url Url2 all 1.0 - named:u - b\n|table.txt:2: key url is listed twice"
  "name twice|key uri Url all 1.0 - uri - b\n|key uri has the code name Url, which an earlier key has"
  "unknown kind|key a A requests,posts 1.0 - a - b\n|key a is read by the unknown kind of call 'posts'"
  "kind twice|key a A uploads,uploads 1.0 - a - b\n|key a names the kind of call uploads twice"
  "python not the key|key a A all 1.0 - b - b\n|key a has the Python column 'b'"
  "keyword twice|key a A all 1.0 - named:url - b\n|key a has the Python keyword url, which an earlier key has"
  "bad option|key a A all 1.0 - a -m b\n|key a has the tool option '-m'"
  "long meaning|key a A all 1.0 - a - 12345678901234567890123456789012345678901\n|key a has a meaning of 41 characters"
  "quote in meaning|key a A all 1.0 - a - say \"b\"\n|characters or with a quote, backslash or tab"
  "unknown replaced|key a A uploads 1.0 capath a - b\n|key a replaces 'capath', which is no other key"
  "replaces itself|key a A uploads 1.0 a a - b\n|key a replaces 'a', which is no other key"
  "read with the replaced|key a A uploads 1.0 url a - b\n|key a replaces url, but uploads read both"
  "no version|key a A all - - a - b\n|neither a comment nor a 'key' row"
  "no meaning|key a A all 1.0 - a -\n|neither a comment nor a 'key' row")
expect_refusals(rows "${first}" ${cases})
generate("# nothing\n" rows)
if(STATUS EQUAL 0 OR NOT ERR MATCHES "no keys")
  fail("a table without keys was taken:\n${ERR}")
endif()

finish()
