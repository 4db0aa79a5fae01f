// A part of a parsed URL in lower case, as hosts and schemes compare.
#ifndef DATAACCESS_HTTP_URLPARTS_H
#define DATAACCESS_HTTP_URLPARTS_H

#include <curl/curl.h>

#include <string>

namespace dataaccess {

// The part (with curl_url_get's flags) in ASCII lower case; empty when the URL has none. May
// throw when memory runs out.
std::string LowerUrlPart(CURLU* url, CURLUPart part, unsigned int flags = 0);

} // namespace dataaccess

#endif
