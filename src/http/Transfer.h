// The one skeleton every transfer runs: a handle from the pool, the options every routine sets
// the same way, the routine's own shape, one transfer on the handle's multi handle, the verdict
// and the record of the call. The routines only build what their shape does not say (a form).
#ifndef DATAACCESS_HTTP_TRANSFER_H
#define DATAACCESS_HTTP_TRANSFER_H

#include "call/CallBounds.h"
#include "call/Call.h"
#include "http/Callbacks.h"
#include "http/ConnectionOptions.h"
#include "http/CurlHandles.h"
#include "pool/HandlePool.h"
#include "http/HeaderLineText.h"
#include "buffers/HostBuffer.h"
#include "http/MethodShapes.h"
#include "http/RedirectPolicy.h"
#include "net/Routing.h"
#include "tls/Verification.h"

#include <curl/curl.h>

#include <string>
#include <vector>

namespace dataaccess {

struct HttpTransport;
struct FileSource;

// One transfer running: the call it serves and the shape it runs in, and its objects. Members
// are destroyed in reverse order: the form first, then the handle (back to the pool or closed),
// then the lists libcurl reads until the handle is reset, and last the trust binding its TLS
// contexts used.
struct Transfer {
    Transfer(const Call& call, const MethodShape& shape, ProgressContext* progress = nullptr)
        : call(call), shape(shape), progress(progress) {}
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    const Call& call;
    const MethodShape& shape;
    ProgressContext* progress; // progress reports and the upload stop; null: none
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

// The request body: the call's text where its shape sends it as the body; null: none.
inline const std::string* BodyOf(const Transfer& transfer) noexcept {
    return transfer.shape.text == TextPlace::Body ? transfer.call.text : nullptr;
}

// Plans the route, takes a handle and builds the header list its shape says. CURLE_OK, or the
// failure (already recorded for the host).
CURLcode OpenTransfer(HttpTransport& transport, Transfer& transfer);

// Sets every option, runs the transfer and records the call. Returns libcurl's result, or the
// library's verdict where libcurl calls a transfer complete that is not (a reply head cut
// short, a file that ended early, a refused redirect, memory that ran out). The handle goes back
// to the pool only after a transfer that ended well.
CURLcode PerformTransfer(HttpTransport& transport, Transfer& transfer, ResponseBody& response);

// Ends an opened transfer before anything was sent: records code and detail; the handle, still
// unused, goes back to the pool.
CURLcode FailBeforeSending(Transfer& transfer, CURLcode code, std::string detail);

// Makes the part stream the file at path, watched by the transfer for a read that fails. A file
// that cannot be sent ends the transfer before sending (CURLE_READ_ERROR, with the reason).
CURLcode AttachFile(Transfer& transfer, curl_mimepart* part, const std::string& path);

} // namespace dataaccess

#endif
