// The tests' HTTP client: one libcurl easy handle, kept between requests so that later ones ride
// its connection, with the reply's status, body and header lines collected.
#ifndef DATAACCESS_TESTSUPPORT_HTTPCLIENT_H
#define DATAACCESS_TESTSUPPORT_HTTPCLIENT_H

#include "http/CurlHandles.h"

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct HttpReply {
    CURLcode rc = CURLE_OK;
    long status = 0;
    std::string body;
    std::vector<std::string> headerLines; // every received line with its CRLF, status lines too

    // Whether `line` (without its CRLF) was among the header lines.
    bool HasHeaderLine(const std::string& line) const;
};

// A libcurl write callback that appends what arrives to the std::string `target`.
std::size_t AppendToString(char* data, std::size_t size, std::size_t count, void* target);

class HttpClient {
public:
    // No proxy from the environment, no signals, libcurl's CA bundle unless caFile names one,
    // and a time limit per request, so that a server that never answers fails the test
    // instead of stalling it.
    explicit HttpClient(const std::string& caFile = std::string(), long timeoutSeconds = 20);

    // The handle, for options of the test's own; they stay set for later requests.
    CURL* Handle() const { return easy_.get(); }

    HttpReply Get(const std::string& url, const std::vector<std::string>& headers = {});
    // The body as it is, zero bytes included (libcurl keeps a copy).
    HttpReply Post(const std::string& url, const std::string& body,
                   const std::vector<std::string>& headers = {});
    // The request that the handle's options make (method, body), with these header lines.
    HttpReply Perform(const std::string& url, const std::vector<std::string>& headers = {});

private:
    // Declared after the header list, so that the handle, which reads it, is cleaned up first.
    dataaccess::HeaderList headers_;
    dataaccess::EasyHandle easy_;
};

// One request on a client of its own; `setup` sets the test's options on its handle first.
HttpReply Fetch(const std::string& url, const std::vector<std::string>& headers = {},
                const std::function<void(CURL*)>& setup = {});

} // namespace testsupport

#endif
