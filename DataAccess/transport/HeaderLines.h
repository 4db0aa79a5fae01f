// Splitting of the "header" text into header lines.
#ifndef DATAACCESS_TRANSPORT_HEADERLINES_H
#define DATAACCESS_TRANSPORT_HEADERLINES_H

#include "transport/CurlHandles.h"

#include <string>
#include <string_view>
#include <vector>

namespace dataaccess {

// The lines of a header text: the pieces between "&", left to right, up to the first empty one.
std::vector<std::string_view> SplitHeaderLines(std::string_view headerText);

// Appends the lines of the header text to the list and returns it, each as written but for a
// credential line with blanks around its name, which goes without them (CredentialLines.h).
// When libcurl cannot append a line (out of memory) the lines appended so far are kept and the
// rest dropped.
HeaderList AppendHeaderLines(HeaderList list, const std::string& headerText);

// Appends one line, tidied as above; a line libcurl cannot take is dropped and the list kept.
HeaderList AppendLine(HeaderList list, const std::string& line);

// The number of lines of a header text, as AppendHeaderLines appends them; with ListLength, what
// tells a list that holds every line from one that memory cut short.
std::size_t HeaderLineCount(std::string_view headerText) noexcept;
std::size_t ListLength(const curl_slist* list) noexcept;

} // namespace dataaccess

#endif
