// The "headerlines" text: header lines separated by LF or CR LF, each sent as written. Checked
// at the entry, appended to a transfer's header list after the "header" lines, and its
// Proxy-Authorization lines held back when a redirect leaves the first host (libcurl holds back
// Authorization and Cookie lines itself).
#ifndef DATAACCESS_HTTP_HEADERLINETEXT_H
#define DATAACCESS_HTTP_HEADERLINETEXT_H

#include "http/CurlHandles.h"

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <vector>

namespace dataaccess {

// The lines of the text, without their line breaks; a final line break ends the last line.
// A CR not followed by LF stays in its line (and makes it malformed).
std::vector<std::string_view> SplitLineText(std::string_view text);

// Empty when every line is "name: value" with the name an HTTP token right before the colon
// and no CR or zero byte in the value; otherwise why, naming the line by its number from 1
// ("headerlines line 2 has no colon").
std::string LineTextRefusal(std::string_view text);

// The nodes of a header list that hold Proxy-Authorization lines. When a redirect
// leaves the first host they are emptied in place (their bytes wiped): libcurl sends no line for
// an entry without a colon or semicolon, and frees it with the list.
struct HeldLines {
    std::vector<curl_slist*> credentials;
    std::string firstOrigin; // scheme, host and port of the first request; empty: not yet known
};

// Appends the lines of a well-formed text to the list and returns it, noting in held the nodes
// of its Proxy-Authorization lines. A line "Name:" with nothing after the colon is sent as
// written, an empty header (libcurl would take it as "leave out my own Name line"). Throws
// std::bad_alloc when libcurl cannot append a line (out of memory), the list freed.
HeaderList AppendLineText(HeaderList list, const std::string& text, HeldLines* held);

// Notes in held, in place of what it noted, the nodes of the whole list that are
// Proxy-Authorization lines (lines of every source, credential lines tidied of blanks around
// their names). May throw when memory runs out.
void NoteHeldLines(curl_slist* list, HeldLines& held);

// Called before libcurl follows a redirect from current to target: once a redirect leaves the
// first request's scheme, host and port, the held lines are left out for the rest of the
// transfer. May throw when memory runs out.
void HoldLinesFor(HeldLines& held, CURLU* current, CURLU* target);

} // namespace dataaccess

#endif
