// What the trace hook shows of one line of libcurl's debug output: the values of credential
// headers and the passwords of URLs replaced by "***". Names are compared in ASCII, whatever the
// host's locale.
#ifndef DATAACCESS_TRACE_TRACEMASK_H
#define DATAACCESS_TRACE_TRACEMASK_H

#include <string>
#include <string_view>

namespace dataaccess {

// Appends the shown form of `line` (without its line end) to `shown`. `header` says whether it
// is a header line sent or received; `foldMasked` carries, from one header line of a thread to
// the next, whether a masked header may go on in a folded line (one that starts with a blank).
void AppendMaskedLine(std::string& shown, std::string_view line, bool header, bool& foldMasked);

} // namespace dataaccess

#endif
