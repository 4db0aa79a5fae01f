#include "http/Transfer.h"

#include "call/CallRecord.h"
#include "call/CallRegistry.h"
#include "runtime/CurlMemory.h"
#include "http/FilePart.h"
#include "http/HeaderLines.h"
#include "http/RequestHeaders.h"
#include "runtime/HttpTransport.h"
#include "runtime/OutOfMemory.h"
#include "runtime/Tunables.h"
#include "tls/TlsErrors.h"
#include "trace/TraceHook.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

namespace dataaccess {

namespace {

// The call's bounds: the host's where it gave them, otherwise the transport's for the kind of
// call (requests a whole bound, form posts and uploads a stall bound instead).
CallBounds BoundsOf(const HttpTransport& transport, const Transfer& transfer) {
    CallBounds bounds;
    bounds.connect = std::chrono::seconds(transport.connectTimeoutSeconds);
    if (transfer.shape.streams) {
        bounds.stall = std::chrono::seconds(transport.stallSeconds);
    } else {
        bounds.total = std::chrono::seconds(transport.timeoutSeconds);
    }
    if (transfer.call.connectTimeoutMs > 0) {
        bounds.connect = std::chrono::milliseconds(transfer.call.connectTimeoutMs);
    }
    if (transfer.call.timeoutMs > 0) {
        bounds.total = std::chrono::milliseconds(transfer.call.timeoutMs);
    }
    return bounds;
}

// Whether the request may be sent twice: GET, PUT and DELETE, with or without a body.
bool Idempotent(Method method) noexcept {
    return method == Method::Get || method == Method::Put || method == Method::Delete;
}

// Where libcurl calls a transfer done that is not, the library's verdict.
CURLcode Verdict(CURLcode result, const Transfer& transfer, const HeadState& head,
                 const ResponseBody& response, std::string& detail) {
    if (result != CURLE_OK && transfer.call.running != nullptr &&
        transfer.call.running->Cancelled()) {
        detail = kCancelledText;
        return CURLE_ABORTED_BY_CALLBACK;
    }
    if (const CURLcode refused = RedirectVerdict(transfer.redirects, detail)) {
        return refused;
    }
    if (const CURLcode lost =
            ResendVerdict(transfer.easy.Sockets()->resend, transfer.errorText, detail)) {
        return lost;
    }
    if (result == CURLE_ABORTED_BY_CALLBACK && CurlMemoryFailed()) {
        detail = "out of memory: libcurl could not prepare the request, nothing was sent";
        return CURLE_OUT_OF_MEMORY;
    }
    if (result != CURLE_OK && (CurlMemoryFailed() || TlsRanOutOfMemory(transfer.errorText) ||
                               TlsErrorsSayOutOfMemory())) {
        return CURLE_OUT_OF_MEMORY; // whatever libcurl made of it; its text follows
    }
    if (response.outOfMemory) {
        detail = "out of memory for the response body";
        return CURLE_OUT_OF_MEMORY;
    }
    for (const FileSource* file : transfer.files) {
        if (file->failed) {
            detail = "the file " + file->path + " ended early or could not be read";
            return CURLE_READ_ERROR;
        }
    }
    if (result == CURLE_OK && !head.ended) {
        detail = "the reply ended inside its head";
        return CURLE_PARTIAL_FILE;
    }
    if (result != CURLE_OK && transfer.trust && !transfer.trust->detail.empty()) {
        detail = transfer.trust->detail;
    }
    return result;
}

// Runs the transfer on the lease's multi handle until it ends or the call is cancelled; a
// cancel wakes the wait at once. libcurl's result, CURLE_ABORTED_BY_CALLBACK when cancelled.
CURLcode Drive(const HandleLease& lease, RunningCall* running) {
    CURL* easy = lease.get();
    CURLM* multi = lease.multi();
    if (const CURLMcode added = curl_multi_add_handle(multi, easy)) {
        return added == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
    }
    CURLcode result = CURLE_OK;
    {
        const WaitingIn waiting(running, multi);
        for (;;) {
            if (running != nullptr && running->Cancelled()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            int active = 0;
            CURLMcode code = curl_multi_perform(multi, &active);
            NoteProgress(lease.Sockets()->resend);
            if (code == CURLM_OK && active == 0) {
                int queued = 0;
                const CURLMsg* message = curl_multi_info_read(multi, &queued);
                result = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result
                                                                            : CURLE_FAILED_INIT;
                break;
            }
            if (code == CURLM_OK) {
                code = curl_multi_poll(multi, nullptr, 0, kLongestWaitMs, nullptr);
            }
            if (code != CURLM_OK) {
                result = code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
                break;
            }
        }
    }
    // Removing a transfer that has not ended closes its connection.
    curl_multi_remove_handle(multi, easy);
    return result;
}

// The URL up to its path: scheme, host and port as written ("http://127.0.0.1:8080").
std::string OriginOf(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const auto end = std::find_if(url.begin() + static_cast<std::ptrdiff_t>(hostStart), url.end(),
                                  [](char c) { return c == '/' || c == '?' || c == '#'; });
    return std::string(url.begin(), end);
}

} // namespace

CURLcode OpenTransfer(HttpTransport& transport, Transfer& transfer) {
    transfer.proxy = ChooseProxy(transfer.call.proxy, transfer.call.url);
    const std::string& proxy = transfer.proxy.proxy;
    transfer.deadline.bounds = BoundsOf(transport, transfer);
    const CURLcode routed = PlanRoute(transfer.call.url, *transfer.call.dnsServers, proxy,
                                      transfer.deadline.LookupLeftMs(), transfer.call.running,
                                      transfer.route, transfer.detail);
    if (!transfer.route.pinServers.empty()) {
        transfer.lookupMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                                    Deadline::Clock::now() - transfer.deadline.start)
                                    .count();
    }
    if (routed != CURLE_OK) {
        RecordFailure(routed, transfer.detail.c_str(), transfer.lookupMicros);
        return routed;
    }
    transfer.trustChoice = ChooseTrust(transfer.call.caBundle, transport.trustCache);
    // With the cached stores, the bundle is looked at as each connection is made (its TLS
    // context gets the store of the file as it is then): a warm call on a kept connection asks
    // nothing of the file system.
    const PoolKey key{transfer.trustChoice.PoolKey() + PinsPoolKey(transfer.call),
                      transfer.route.PoolKey()};
    transfer.easy =
        transport.pool.Take(key, OriginOf(transfer.call.url),
                            transfer.trustChoice.cached ? kNoText : transfer.trustChoice.bundle);
    if (!transfer.easy) {
        // libcurl makes no handle only when memory runs out.
        return RequestNotBuilt(transfer, "a libcurl handle");
    }
    transfer.traced = transport.traceEnabled || TraceHookSet();
    transfer.kind = KindOf(transfer);
    if (!ResetHandle(transfer.easy, &transfer.kind)) {
        // Options of another kind of call, and no handle at libcurl's defaults to be had.
        return RequestNotBuilt(transfer, "a libcurl handle");
    }
    try {
        transfer.headers = RequestHeaders(transfer);
    } catch (const std::bad_alloc&) {
        return RequestNotBuilt(transfer, "the header lines");
    }
    return CURLE_OK;
}

CURLcode FailBeforeSending(Transfer& transfer, CURLcode code, std::string detail) {
    transfer.detail = std::move(detail);
    RecordFailure(code, transfer.detail.c_str());
    transfer.easy.KeepAfterwards(std::nullopt);
    return code;
}

CURLcode AttachFile(Transfer& transfer, curl_mimepart* part, const std::string& path) {
    const FileSource* file = SetFilePart(part, path);
    if (file == nullptr) {
        const int error = errno;
        if (error == ENOMEM) {
            return RequestNotBuilt(transfer, "the file part");
        }
        return FailBeforeSending(transfer, CURLE_READ_ERROR,
                                 "cannot send the file " + path + ": " + std::strerror(error));
    }
    transfer.files.push_back(file);
    return CURLE_OK;
}

namespace {

// Whether a transfer that failed sent nothing of its request, nor followed a redirect.
bool NothingSent(CURL* easy) {
    long sent = 0;
    long redirects = 0;
    return curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent == 0 &&
           curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK &&
           redirects == 0;
}

// The bounds of a second transfer on the handle: what is left of the call's; false when nothing
// is left.
bool RebindBounds(CURL* easy, const Deadline& deadline) {
    if (deadline.bounds.total.count() > 0 && deadline.TotalLeftMs() <= 1) {
        return false;
    }
    ApplyBounds(easy, deadline);
    return true;
}

// Runs the transfer, records the call and decides what the handle keeps.
CURLcode FinishTransfer(Transfer& transfer, ResponseBody& response, HeadState& head) {
    CURL* easy = transfer.easy.get();
    ForgetCurlMemoryFailures(); // those before were the library's own, and were answered
    ForgetTlsErrors();
    CURLcode driven = Drive(transfer.easy, transfer.call.running);
    if (driven == CURLE_PEER_FAILED_VERIFICATION && NothingSent(easy) &&
        RebindBounds(easy, transfer.deadline)) {
        // OpenSSL also refuses a certificate when memory ran out while it checked it (a key it
        // could not weigh, a name it could not read), without saying so. A refusal is confirmed
        // on a fresh connection before it is reported; nothing of the request was sent.
        ForgetCurlMemoryFailures();
        ForgetTlsErrors();
        transfer.errorText[0] = '\0';
        BeginCall(transfer.easy.Sockets()->resend, easy, Idempotent(transfer.shape.method),
                  transfer.shape.streams);
        driven = Drive(transfer.easy, transfer.call.running);
    }
    const CURLcode result = Verdict(driven, transfer, head, response, transfer.detail);
    EndCall(transfer.easy.Sockets()->resend);
    response.easy = nullptr;
    char text[CURL_ERROR_SIZE + 32];
    RecordTransfer(
        easy, result,
        OutOfMemoryText(result,
                        transfer.detail.empty() ? transfer.errorText : transfer.detail.c_str(),
                        text, sizeof text),
        transfer.lookupMicros);
    if (head.interim) {
        head.lines.clear(); // a 1xx head, and no final one after it: none to hand out
    }
    RecordResponseHead(head.lines);

    if (result == CURLE_OK) {
        std::optional<FileIdentity> verified;
        bool consistent = true;
        if (transfer.trust) {
            verified = transfer.trust->verifiedWith;
            consistent =
                !transfer.trust->mixedVersions && (!verified || !transfer.easy.VerifiedWith() ||
                                                   *verified == *transfer.easy.VerifiedWith());
        } else {
            // libcurl loaded the bundle itself: note the version it read.
            verified = CurrentIdentity(transfer.trustChoice.bundle);
        }
        if (consistent) {
            transfer.easy.KeepAfterwards(verified); // what it keeps: ResetHandle, as it goes back
        }
    }
    return result;
}

} // namespace

CURLcode PerformTransfer(HttpTransport& transport, Transfer& transfer, ResponseBody& response) {
    CURL* easy = transfer.easy.get();
    HeadState head;
    head.easy = easy;
    head.lines = TakeHeadBuffer();
    if (transfer.shape.followsRedirects) {
        transfer.redirects.pins = &transfer.pins;
        transfer.redirects.deadline = &transfer.deadline;
        // Every line of the list that is held back: those of "header", "contentType" and
        // "headerlines" alike.
        NoteHeldLines(transfer.headers.get(), transfer.heldLines);
        transfer.redirects.held = &transfer.heldLines;
        head.redirects = &transfer.redirects;
    }
    response.easy = easy;
    BeginCall(transfer.easy.Sockets()->resend, easy, Idempotent(transfer.shape.method),
              transfer.shape.streams);
    if (ApplyOptions(transport, transfer, response, head) != CURLE_OK) {
        // Not the host's request: nothing is sent, and the handle, its options half set, is
        // closed.
        response.easy = nullptr;
        return RequestNotBuilt(transfer, "the request's options");
    }
    return FinishTransfer(transfer, response, head);
}

} // namespace dataaccess
