// Splitting of the "header" text into header lines.
#ifndef DATAACCESS_HTTP_HEADERLINES_H
#define DATAACCESS_HTTP_HEADERLINES_H

#include "http/CurlHandles.h"

#include <string>
#include <string_view>
#include <vector>

namespace dataaccess {

// The lines of a header text: the pieces between "&", left to right, up to the first empty one.
std::vector<std::string_view> SplitHeaderLines(std::string_view headerText);

// Appends the lines of the header text to the list and returns it, each as written but for a
// credential line with blanks around its name, which goes without them (CredentialLines.h).
// Throws std::bad_alloc when libcurl cannot append a line (out of memory), the list freed: a
// list without it would send another request than the host's.
HeaderList AppendHeaderLines(HeaderList list, const std::string& headerText);

// Appends one line, tidied as above; throws as AppendHeaderLines.
HeaderList AppendLine(HeaderList list, const std::string& line);

} // namespace dataaccess

#endif
