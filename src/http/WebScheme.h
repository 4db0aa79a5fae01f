// Only http and https. The scheme of a transfer's URL is read as libcurl reads it (a URL without
// one: https where the transfer defaults to it, otherwise libcurl's guess from the host name,
// "ftp.example" being ftp) and any other is refused before anything is sent; libcurl is told the
// same (CURLOPT_PROTOCOLS_STR), so that it refuses on its own what this check would refuse.
#ifndef DATAACCESS_HTTP_WEBSCHEME_H
#define DATAACCESS_HTTP_WEBSCHEME_H

#include <curl/curl.h>

#include <string>

namespace dataaccess {

// Whether url begins "http://" or "https://", in any case.
bool HasWebScheme(const std::string& url) noexcept;

// The refusal of a URL whose scheme is neither http nor https, naming the scheme (as written,
// and in lower case when that differs); empty when the scheme is one of them, or when libcurl
// cannot read the URL at all (its transfer then fails by itself, sending nothing). defaultHttps:
// a URL without scheme goes to https (CURLOPT_DEFAULT_PROTOCOL). May throw when memory runs out.
std::string ForeignSchemeRefusal(const std::string& url, bool defaultHttps);

// The refusal above, recorded as the thread's last call (curlCode -1, the text as errorText);
// true when the URL was refused.
bool RefuseForeignScheme(const std::string& url, bool defaultHttps);

// Limits the transfer to http and https; a URL of another scheme then fails with
// CURLE_UNSUPPORTED_PROTOCOL before libcurl connects anywhere.
void LimitToWebSchemes(CURL* easy);

} // namespace dataaccess

#endif
