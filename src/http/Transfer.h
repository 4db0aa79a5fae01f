// The one skeleton every transfer runs: a handle from the pool, the options every routine sets
// the same way, the routine's own shape, one curl_easy_perform, the verdict and the record of
// the call. The routines only say what differs.
#ifndef DATAACCESS_HTTP_TRANSFER_H
#define DATAACCESS_HTTP_TRANSFER_H

#include "call/CallBounds.h"
#include "call/CallSettings.h"
#include "http/Callbacks.h"
#include "http/ConnectionOptions.h"
#include "http/CurlHandles.h"
#include "pool/HandlePool.h"
#include "http/HeaderLineText.h"
#include "buffers/HostBuffer.h"
#include "call/NetworkSettings.h"
#include "http/RedirectPolicy.h"
#include "net/Routing.h"
#include "tls/TrustStore.h"

#include <curl/curl.h>

#include <string>
#include <vector>

namespace dataaccess {

struct HttpTransport;
struct FileSource;

enum class Method {
    Get,    // nothing set: libcurl sends GET
    Post,   // CURLOPT_POST
    Put,    // CURLOPT_CUSTOMREQUEST "PUT"
    Delete, // CURLOPT_CUSTOMREQUEST "DELETE"
    Form,   // nothing set: the multipart form makes the request a POST
};

// What a routine decides about its transfer.
struct TransferPlan {
    const std::string& url;
    Method method = Method::Get;
    const std::string* body = nullptr; // CURLOPT_POSTFIELDS: sent up to its first zero byte
    bool followsRedirects = false;     // as RedirectPolicy.h says
    // Form posts and uploads may run long: no whole-transfer time-out, but a stall bound.
    bool streams = false;
    const char* caPath = nullptr;            // null or empty: libcurl's default trust store
    const std::string* dnsServers = nullptr; // the host's "domainip"; null: none
    const std::string* proxy = nullptr;      // the host's "httpproxy"; null: none
    ProgressContext* progress = nullptr;     // progress reports and the upload stop
    bool defaultHttps = false;               // a URL without scheme goes to HTTPS
    // The host's bounds in milliseconds; 0: the transport's for the kind of call.
    long timeoutMs = 0;
    long connectTimeoutMs = 0;
    RunningCall* running = nullptr;           // the call that CancelCalls may end; null: none
    const NetworkSettings* network = nullptr; // the keys of 1.4; null: none
};

// Takes the host's bounds and the call to cancel from its settings.
inline void ApplyCallSettings(TransferPlan& plan, const CallSettings& call) noexcept {
    plan.timeoutMs = call.timeoutMs;
    plan.connectTimeoutMs = call.connectTimeoutMs;
    plan.running = call.running;
    plan.network = call.network;
}

// An upload and its plain GET take the upload's own proxy and DNS servers ("uploadhttpproxy",
// "uploaddomainip"), with the meaning a request gives "httpproxy" and "domainip".
inline void UseUploadRoute(TransferPlan& plan, const CallSettings& call) noexcept {
    if (call.network != nullptr) {
        plan.proxy = call.network->uploadProxy;
        plan.dnsServers = call.network->uploadDnsServers;
    }
}

// The objects of one transfer. Members are destroyed in reverse order: the form first, then the
// handle (back to the pool or closed), then the lists libcurl reads until the handle is reset,
// and last the trust binding its TLS contexts used.
struct Transfer {
    Deadline deadline; // from the start of the call: bounds the look-ups before and during it
    long long lookupMicros = 0; // spent resolving the route's names before the transfer
    ProxyChoice proxy;          // the proxy the route is planned with
    Route route;
    TrustChoice trustChoice;
    TrustHandle trust;
    RoutePins pins;
    HeaderList headers;
    HeldLines heldLines; // nodes of headers that a redirect to another host leaves out
    HandleLease easy;
    MimeForm form;
    std::vector<const FileSource*> files; // file parts, owned by the form
    RedirectCheck redirects;
    bool traced = false; // libcurl's information lines and headers go to the trace
    HandleKind kind;     // the kind of call, for the options a pooled handle keeps
    char errorText[CURL_ERROR_SIZE] = {};
    std::string detail; // the library's own explanation of a failure it decided
};

// The header list with the "headerlines" lines of the plan appended, noting their held lines.
inline HeaderList AppendHostLines(HeaderList list, Transfer& transfer, const TransferPlan& plan) {
    if (plan.network == nullptr || plan.network->headerLines == nullptr) {
        return list;
    }
    return AppendLineText(std::move(list), *plan.network->headerLines, &transfer.heldLines);
}

// Plans the route and takes a handle. CURLE_OK, or the failure (already recorded for the host).
CURLcode OpenTransfer(HttpTransport& transport, Transfer& transfer, const TransferPlan& plan);

// Sets every option, runs the transfer and records the call. Returns libcurl's result, or the
// library's verdict where libcurl calls a transfer complete that is not (a reply head cut
// short, a file that ended early, a refused redirect, memory that ran out). The handle goes back
// to the pool only after a transfer that ended well.
CURLcode PerformTransfer(HttpTransport& transport, Transfer& transfer, const TransferPlan& plan,
                         ResponseBody& response);

// Ends an opened transfer before anything was sent: records code and detail; the handle, still
// unused, goes back to the pool.
CURLcode FailBeforeSending(Transfer& transfer, CURLcode code, std::string detail);

// Makes the part stream the file at path, watched by the transfer for a read that fails. A file
// that cannot be sent ends the transfer before sending (CURLE_READ_ERROR, with the reason).
CURLcode AttachFile(Transfer& transfer, curl_mimepart* part, const std::string& path);

} // namespace dataaccess

#endif
