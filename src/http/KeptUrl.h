// A pooled handle's parsed URL. libcurl parses the URL text of every transfer and composes it
// again; a handle given a parsed URL (CURLOPT_CURLU) skips both. The handle keeps the parsed form
// of its last URL, so a call to the same URL as the handle's previous one parses nothing, and one
// to another URL parses it once, as libcurl would.
#ifndef DATAACCESS_HTTP_KEPTURL_H
#define DATAACCESS_HTTP_KEPTURL_H

#include "http/CurlHandles.h"

#include <string>

namespace dataaccess {

struct KeptUrl {
    UrlHandle parsed;
    std::string text; // what parsed holds; empty when it holds nothing
};

// Gives the transfer its URL. optionsKept: the handle still holds the options of its previous
// call (the kept URL among them). URLs without an http or https scheme, and those the parser
// refuses, go to libcurl as text, so that it reads and reports them itself. CURLE_OK, or
// CURLE_OUT_OF_MEMORY when libcurl could not copy the text.
CURLcode SetTransferUrl(CURL* easy, KeptUrl& kept, const std::string& url, bool optionsKept);

} // namespace dataaccess

#endif
