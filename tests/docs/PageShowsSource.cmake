# Fails unless PAGE (the README or a page of docs/) holds SOURCE's text whole, as a fenced block of
# language FENCE (cpp), each line of the block (and its fences) indented by INDENT (none; a block
# in a list item).
if(NOT FENCE)
  set(FENCE cpp)
endif()
if(NOT DEFINED INDENT)
  set(INDENT "")
endif()
file(READ ${PAGE} page)
file(READ ${SOURCE} source)
string(REGEX REPLACE "\n([^\n])" "\n${INDENT}\\1" source "${source}") # not empty lines
string(FIND "${page}" "${INDENT}```${FENCE}\n${INDENT}${source}${INDENT}```" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} does not show ${SOURCE} as it stands")
endif()
