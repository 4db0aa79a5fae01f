// The process-wide transport: the settings every transfer reads, the upload stop state and the
// transfer routines.
#ifndef DATAACCESS_TRANSPORT_HTTPTRANSPORT_H
#define DATAACCESS_TRANSPORT_HTTPTRANSPORT_H

#include "DataAccess/DataAccess.h"
#include "transport/ResponseText.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace dataaccess {

// Holds libcurl's global state for as long as it lives.
struct CurlGlobal {
    CurlGlobal() noexcept { curl_global_init(CURL_GLOBAL_ALL); }
    ~CurlGlobal() { curl_global_cleanup(); }
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
};

struct TransportSettings {
    bool traceEnabled = false;
    int timeoutSeconds = 30;
    // Largest response body kept; the length handed to the host is a signed 32-bit integer.
    std::size_t responseLimit = INT32_MAX;
};

struct HttpTransport {
    explicit HttpTransport(const TransportSettings& settings = TransportSettings{});

    // Advanced by StopUploads; an upload that sees another value than the one it started with
    // stops at its next progress report.
    std::atomic<std::uint32_t> stopGeneration{0};
    const bool traceEnabled;
    const int timeoutSeconds;
    const std::size_t responseLimit;

    RESULTCODE DispatchRequest(const char* fullUrl, int methodClass, const char* urlText,
                               const char* headerText, const char* dnsServers, const char* proxy,
                               const char* contentTypeLine, const char* caPath, void* out,
                               int* outLen);
    int DispatchUpload(const char* fullUrl, int methodClass, const char* urlText,
                       const char* uploadPath, const char* headerText, const char* contentTypeLine,
                       void* out, int* outLen, UploadCallBack progressCallBack, void* userData,
                       int imageFlag);
    void StopUploads() noexcept { stopGeneration.fetch_add(1, std::memory_order_relaxed); }

    CURLcode HttpGet(const std::string& url, const std::string& headerText,
                     const std::string& dnsServers, const std::string& proxy,
                     ResponseText& response, const char* caPath);
    CURLcode HttpPost(const std::string& url, const std::string& dnsServers,
                      const std::string& proxy, const std::string& body,
                      const std::string& headerText, ResponseText& response, const char* caPath,
                      const std::string& contentTypeLine);
    CURLcode HttpPut(const std::string& url, const std::string& headerText,
                     const std::string& dnsServers, const std::string& proxy,
                     ResponseText& response, const char* caPath);
    CURLcode HttpDelete(const std::string& url, const std::string& headerText,
                        const std::string& dnsServers, const std::string& proxy,
                        ResponseText& response, const char* caPath);
    CURLcode HttpPutBody(const std::string& url, const std::string& headerText,
                         const std::string& body, const std::string& dnsServers,
                         const std::string& proxy, ResponseText& response,
                         const std::string& contentTypeLine, const char* caPath);
    CURLcode HttpDeleteBody(const std::string& url, const std::string& headerText,
                            const std::string& body, const std::string& dnsServers,
                            const std::string& proxy, ResponseText& response, const char* caPath);
    CURLcode HttpPostForm(const std::string& url, const std::string& dnsServers,
                          const std::string& proxy, const std::string& formText,
                          ResponseText& response, const char* caPath);
    CURLcode HttpUploadFile(const std::string& url, const std::string& uploadPath,
                            const std::string& headerText, const std::string& contentTypeLine,
                            ResponseText& response, UploadCallBack progressCallBack, void* userData,
                            int imageFlag);
    CURLcode HttpPlainGet(const std::string& url, ResponseText& response);

private:
    CurlGlobal curlGlobal_;
};

// The one transport of the process, created on first use.
HttpTransport& GetTransport();

// The one transport if it exists already, else null; never creates it, so it is safe in a
// signal handler.
HttpTransport* ExistingTransport() noexcept;

} // namespace dataaccess

#endif
