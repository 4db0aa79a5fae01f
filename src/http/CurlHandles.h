// Owners for libcurl objects, so each is released on every path.
#ifndef DATAACCESS_HTTP_CURLHANDLES_H
#define DATAACCESS_HTTP_CURLHANDLES_H

#include <curl/curl.h>

#include <memory>

namespace dataaccess {

struct EasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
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
struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using MimeForm = std::unique_ptr<curl_mime, MimeDeleter>;
using CurlText = std::unique_ptr<char, CurlFreeDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

} // namespace dataaccess

#endif
