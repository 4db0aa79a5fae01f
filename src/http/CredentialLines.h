// Header lines that carry credentials. A server reads a name with blanks (spaces, tabs) around
// it as the name itself ("Authorization : x" is an Authorization header to it), while libcurl
// holds back on a redirect to another host only the lines that begin exactly "Authorization:"
// or "Cookie:" (any case). Such a line is therefore sent as the host meant it, without the
// blanks around its name: libcurl's rule then holds it back, and the trace masks it as any other.
#ifndef DATAACCESS_HTTP_CREDENTIALLINES_H
#define DATAACCESS_HTTP_CREDENTIALLINES_H

#include <string>
#include <string_view>

namespace dataaccess {

// Whether a header name, blanks around it ignored, names a credential: Authorization,
// Proxy-Authorization, Cookie or Set-Cookie, in any case (compared in ASCII, whatever the
// locale).
bool IsCredentialName(std::string_view name) noexcept;

// When line ("name: value") is a credential's with blanks around its name, writes it into
// tidied without them (the colon and everything after it as given) and returns true; false,
// tidied untouched, for every other line, which is sent as written. May throw when memory runs
// out.
bool TidyCredentialLine(std::string_view line, std::string& tidied);

} // namespace dataaccess

#endif
