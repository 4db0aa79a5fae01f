// The process-wide transport: the settings every transfer reads, the pool of kept handles, the
// cache of parsed trust stores, and the transfer routines.
#ifndef DATAACCESS_RUNTIME_HTTPTRANSPORT_H
#define DATAACCESS_RUNTIME_HTTPTRANSPORT_H

#include "DataAccess/DataAccess.h"
#include "call/CallSettings.h"
#include "pool/HandlePool.h"
#include "runtime/Tunables.h"
#include "buffers/HostBuffer.h"
#include "tls/TrustStoreCache.h"

#include <curl/curl.h>

#include <cstdint>
#include <string>

namespace dataaccess {

// Holds libcurl's global state for as long as it lives, when its start-up (libcurl's and the
// TLS library's) succeeded.
struct CurlGlobal {
    CurlGlobal() noexcept;
    ~CurlGlobal() {
        if (started == CURLE_OK) {
            curl_global_cleanup();
        }
    }
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
    CURLcode started; // curl_global_init's result
};

struct TransportSettings {
    bool traceEnabled = false;
    int timeoutSeconds = kDefaultRequestBound.count(); // whole transfer, for requests
    // Largest response body kept; the length handed to the host is a signed 32-bit integer.
    std::size_t responseLimit = INT32_MAX;
    long connectTimeoutSeconds = kDefaultConnectBound.count();
    // Form posts and uploads: nothing sent or received for this long ends them.
    long stallSeconds = kDefaultStallBound.count();
    // Keep handles and their connections between calls.
    bool keepConnections = true;
};

// The settings of the process's transport. DATAACCESS_NO_CONNECTION_REUSE set to anything but
// "" or "0" makes every call use a connection of its own, for servers that mishandle persistent
// connections.
TransportSettings ProcessSettings();

struct HttpTransport {
    explicit HttpTransport(const TransportSettings& settings = TransportSettings{});

private:
    CurlGlobal curlGlobal_; // first in, last out: everything below uses libcurl

public:
    // Whether libcurl and its TLS library started; a transport that did not is never used.
    bool Started() const noexcept { return curlGlobal_.started == CURLE_OK; }
    const bool traceEnabled;
    const int timeoutSeconds;
    const std::size_t responseLimit;
    const long connectTimeoutSeconds;
    const long stallSeconds;
    TrustStoreCache trustCache;
    HandlePool pool;

    RESULTCODE DispatchRequest(const char* fullUrl, int methodClass, const char* urlText,
                               const char* headerText, const char* dnsServers, const char* proxy,
                               const char* contentTypeLine, const char* caPath, void* out,
                               int* outLen, const CallSettings& call = CallSettings{});
    // The same with the texts as the parameter set holds them, none copied; null texts are
    // not possible here. The query of GET, PUT and DELETE is appended to fullUrl in place.
    RESULTCODE DispatchRequest(std::string fullUrl, int methodClass, const std::string& urlText,
                               const std::string& headerText, const std::string& dnsServers,
                               const std::string& proxy, const std::string& contentTypeLine,
                               const char* caPath, void* out, int* outLen,
                               const CallSettings& call = CallSettings{});
    int DispatchUpload(const char* fullUrl, int methodClass, const char* urlText,
                       const char* uploadPath, const char* headerText, const char* contentTypeLine,
                       void* out, int* outLen, UploadCallBack progressCallBack, void* userData,
                       int imageFlag, const CallSettings& call = CallSettings{});

    CURLcode HttpGet(const std::string& url, const std::string& headerText,
                     const std::string& dnsServers, const std::string& proxy,
                     ResponseBody& response, const char* caPath,
                     const CallSettings& call = CallSettings{});
    CURLcode HttpPost(const std::string& url, const std::string& dnsServers,
                      const std::string& proxy, const std::string& body,
                      const std::string& headerText, ResponseBody& response, const char* caPath,
                      const std::string& contentTypeLine,
                      const CallSettings& call = CallSettings{});
    CURLcode HttpPut(const std::string& url, const std::string& headerText,
                     const std::string& dnsServers, const std::string& proxy,
                     ResponseBody& response, const char* caPath,
                     const CallSettings& call = CallSettings{});
    CURLcode HttpDelete(const std::string& url, const std::string& headerText,
                        const std::string& dnsServers, const std::string& proxy,
                        ResponseBody& response, const char* caPath,
                        const CallSettings& call = CallSettings{});
    CURLcode HttpPutBody(const std::string& url, const std::string& headerText,
                         const std::string& body, const std::string& dnsServers,
                         const std::string& proxy, ResponseBody& response,
                         const std::string& contentTypeLine, const char* caPath,
                         const CallSettings& call = CallSettings{});
    CURLcode HttpDeleteBody(const std::string& url, const std::string& headerText,
                            const std::string& body, const std::string& dnsServers,
                            const std::string& proxy, ResponseBody& response, const char* caPath,
                            const CallSettings& call = CallSettings{});
    CURLcode HttpPostForm(const std::string& url, const std::string& dnsServers,
                          const std::string& proxy, const std::string& formText,
                          ResponseBody& response, const char* caPath,
                          const CallSettings& call = CallSettings{});
    CURLcode HttpUploadFile(const std::string& url, const std::string& uploadPath,
                            const std::string& headerText, const std::string& contentTypeLine,
                            ResponseBody& response, UploadCallBack progressCallBack, void* userData,
                            int imageFlag, const CallSettings& call = CallSettings{});
    CURLcode HttpPlainGet(const std::string& url, ResponseBody& response,
                          const CallSettings& call = CallSettings{});

    // Closes the kept handles and drops the parsed stores; later calls still work, each on a
    // connection of its own, with libcurl loading CA bundles itself.
    void Quiesce() noexcept;
};

// The one transport of the process, created on first use; null once the library has been
// finalised (after its unload began, or at the very end of the process), and null with
// *startFailed set when libcurl or its TLS library could not start (memory ran out): the next
// call tries again. Creating it registers the quiescing at exit, which runs before OpenSSL's own
// clean-up, so that calls from a host's exit handlers and global destructors still work. Throws
// std::bad_alloc when memory runs out.
HttpTransport* GetTransport(bool* startFailed = nullptr);

// Around fork() (ForkHandlers.cpp): the creation of the transport, its pool and its trust-store
// cache are locked across it.
void LockTransportForFork() noexcept;
void UnlockTransportAfterFork(bool inChild) noexcept;

} // namespace dataaccess

#endif
