// Owners for the libcurl objects of one transfer, so each is released on every path.
#ifndef DATAACCESS_TRANSPORT_CURLHANDLES_H
#define DATAACCESS_TRANSPORT_CURLHANDLES_H

#include "transport/TrustStore.h"

#include <curl/curl.h>

#include <memory>

namespace dataaccess {

struct EasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const noexcept { curl_mime_free(mime); }
};
struct CurlFreeDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using MimeForm = std::unique_ptr<curl_mime, MimeDeleter>;
using CurlText = std::unique_ptr<char, CurlFreeDeleter>;

// The objects of one transfer. Members are destroyed in reverse order: the form first, then the
// handle, then the header list, which libcurl reads until the handle is gone, and last the trust
// store the handle was given.
struct Transfer {
    TrustHandle trust;
    HeaderList headers;
    EasyHandle easy;
    MimeForm form;
};

} // namespace dataaccess

#endif
