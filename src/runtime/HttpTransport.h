// The process-wide transport: the settings every transfer reads, the pool of kept handles, the
// cache of parsed trust stores, and the transfer routines.
#ifndef DATAACCESS_RUNTIME_HTTPTRANSPORT_H
#define DATAACCESS_RUNTIME_HTTPTRANSPORT_H

#include "DataAccess/DataAccess.h"
#include "call/Call.h"
#include "pool/HandlePool.h"
#include "runtime/Tunables.h"
#include "buffers/HostBuffer.h"
#include "tls/TrustStoreCache.h"

#include <curl/curl.h>

#include <cstdint>
#include <string>

namespace dataaccess {

struct MethodShape;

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

    // The request of the call's method class, its response handed to the host. The call was
    // read and checked at the entry (ReadCall.h).
    RESULTCODE DispatchRequest(const Call& call);
    // The upload of the call: its plain GET for class METHOD_GET, the file upload otherwise.
    // libcurl's result, RC_INVALID_ARG for a URL that libcurl could not read.
    int DispatchUpload(const Call& call);

    // The routines, one per method class and the two of uploads. Each runs one transfer as its
    // shape says (MethodShapes.h), from the call's URL and texts: those of the requests are
    // HttpRequest with their class's row; the form post and the file upload build their forms.
    CURLcode HttpRequest(const Call& call, const MethodShape& shape, ResponseBody& response);
    CURLcode HttpGet(const Call& call, ResponseBody& response);        // METHOD_GET
    CURLcode HttpPost(const Call& call, ResponseBody& response);       // METHOD_POST
    CURLcode HttpPostForm(const Call& call, ResponseBody& response);   // METHOD_POST_FORM
    CURLcode HttpPut(const Call& call, ResponseBody& response);        // METHOD_PUT
    CURLcode HttpDelete(const Call& call, ResponseBody& response);     // METHOD_DELETE
    CURLcode HttpPutBody(const Call& call, ResponseBody& response);    // METHOD_PUT_BODY
    CURLcode HttpDeleteBody(const Call& call, ResponseBody& response); // METHOD_DELETE_BODY
    CURLcode HttpPlainGet(const Call& call, ResponseBody& response);   // the upload's GET
    CURLcode HttpUploadFile(const Call& call, ResponseBody& response);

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
