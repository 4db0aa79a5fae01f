// Raw libcurl making the benchmarks' GET as the library would: a fresh handle for each request
// (a fresh connection, and over HTTPS a full handshake), or one handle kept for all of them (its
// connection, and TLS session, reused).
#ifndef DATAACCESS_BENCH_RAWCURL_H
#define DATAACCESS_BENCH_RAWCURL_H

#include "http/CurlHandles.h"

#include <curl/curl.h>

#include <string>

namespace bench {

// Empty when `result` is `expected` (with a body, for CURLE_OK), otherwise what happened.
std::string Outcome(CURLcode result, CURLcode expected, const std::string& body);

// One GET of `url` on a handle of its own; the body is appended to `body`. The CA bundle is
// libcurl's default when caInfo is empty.
CURLcode FreshGet(const std::string& url, const std::string& caInfo, std::string& body);

// One handle for every GET of `url`: libcurl keeps the connection between them.
class ReusedHandle {
public:
    ReusedHandle(const std::string& url, const std::string& caInfo);

    // Empty when the GET succeeded with a body, otherwise what happened.
    std::string Get();
    // Whether the last GET rode the connection of an earlier one: it made no connection.
    bool LastReused() const;

private:
    std::string url_;
    std::string body_;
    // The handle goes before the header list, which libcurl reads until the handle is gone.
    dataaccess::HeaderList headers_;
    dataaccess::EasyHandle easy_;
};

} // namespace bench

#endif
