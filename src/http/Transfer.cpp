#include "http/Transfer.h"

#include "call/CallRecord.h"
#include "call/CallRegistry.h"
#include "runtime/CurlMemory.h"
#include "http/FilePart.h"
#include "http/HeaderLines.h"
#include "runtime/HttpTransport.h"
#include "runtime/OutOfMemory.h"
#include "runtime/BufferSlots.h"
#include "trace/TraceHook.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace dataaccess {

namespace {

// Connections sit idle in the pool: probe them, and those of long uploads.
constexpr long kKeepAliveIdleSeconds = 30;
constexpr long kKeepAliveIntervalSeconds = 15;

const std::string kNoText;

// The longest wait for the network between two looks at the transfer; libcurl's timers shorten
// it, and a cancel ends it at once.
constexpr int kLongestWaitMs = 1000;

void ApplyTrace(CURL* easy, const HttpTransport& transport, bool traced) {
    if (traced) {
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, DebugCallback);
        curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &transport.traceEnabled);
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    }
}

// CURLE_OUT_OF_MEMORY when libcurl could not copy the method's name (it would send a GET).
CURLcode ApplyMethod(CURL* easy, const TransferPlan& plan) {
    CURLcode failed = CURLE_OK;
    switch (plan.method) {
    case Method::Get:
    case Method::Form:
        break;
    case Method::Post:
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        break;
    case Method::Put:
        NoteOutOfMemory(failed, curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT"));
        break;
    case Method::Delete:
        NoteOutOfMemory(failed, curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE"));
        break;
    }
    if (plan.body != nullptr) {
        // The body is the zero-terminated text, so its length ends at its first zero byte.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, plan.body->c_str());
    }
    return failed;
}

// The call's bounds: the host's where it gave them, otherwise the transport's for the kind of
// call (requests a whole bound, form posts and uploads a stall bound instead).
CallBounds BoundsOf(const HttpTransport& transport, const TransferPlan& plan) {
    CallBounds bounds;
    bounds.connect = std::chrono::seconds(transport.connectTimeoutSeconds);
    if (plan.streams) {
        bounds.stall = std::chrono::seconds(transport.stallSeconds);
    } else {
        bounds.total = std::chrono::seconds(transport.timeoutSeconds);
    }
    if (plan.connectTimeoutMs > 0) {
        bounds.connect = std::chrono::milliseconds(plan.connectTimeoutMs);
    }
    if (plan.timeoutMs > 0) {
        bounds.total = std::chrono::milliseconds(plan.timeoutMs);
    }
    return bounds;
}

// Bounds on how long a transfer may wait, less what the call spent before it; and the life of
// its connections.
void ApplyLimits(CURL* easy, const HttpTransport& transport, const Deadline& deadline) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, deadline.ConnectLeftMs());
    if (deadline.bounds.total.count() > 0) {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, deadline.TotalLeftMs());
    }
    if (deadline.bounds.stall.count() > 0) {
        // Nothing sent or received for the stall bound ends it; a transfer that moves goes on.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(deadline.bounds.stall.count()));
    }
    // A transfer ended while the system resolver works leaves its lookup thread behind instead
    // of waiting for it, so that a cancel or a bound ends the call at once.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    const PoolLimits& pool = transport.pool.Limits();
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, pool.connectionsPerHandle);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(pool.maxIdle.count()));
}

void ApplyProgress(CURL* easy, ProgressContext* progress) {
    if (progress != nullptr) {
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, progress);
    }
}

// Whether the request may be sent twice: GET, PUT and DELETE, with or without a body.
bool Idempotent(Method method) noexcept {
    return method == Method::Get || method == Method::Put || method == Method::Delete;
}

// Where libcurl calls a transfer done that is not, the library's verdict.
CURLcode Verdict(CURLcode result, const Transfer& transfer, const HeadState& head,
                 const ResponseBody& response, const TransferPlan& plan, std::string& detail) {
    if (result != CURLE_OK && plan.running != nullptr && plan.running->Cancelled()) {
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

// The kind of call that a handle's options were set for. Calls of one kind set the same options
// but for the objects and bounds of each call, so a handle given back after one keeps its
// options, and the next call of that kind sets only what is its own: the URL, the header list,
// the body, the callbacks' objects, the trust binding and its bounds. 0 for calls whose options
// are not kept (forms and uploads with their parts and progress, streaming bounds, routes with a
// proxy, DNS servers or pinned addresses): a handle that served one is reset when it is given
// back, and one of another kind is reset before a call sets anything, so that no call ever sees
// another call's settings.
unsigned KindOf(const Transfer& transfer, const TransferPlan& plan) {
    const Route& route = transfer.route;
    if (plan.method == Method::Form || plan.streams || plan.progress != nullptr ||
        transfer.proxy.fromSystem || !route.dnsServers.empty() || !route.proxy.empty() ||
        !route.connectTo.empty() || !route.resolve.empty()) {
        return 0;
    }
    const auto bit = [](bool set, unsigned at) { return set ? 1u << at : 0u; };
    return 1u | static_cast<unsigned>(plan.method) << 1 | bit(plan.body != nullptr, 4) |
           bit(plan.followsRedirects, 5) | bit(StartsOverHttps(plan.url, plan.defaultHttps), 6) |
           bit(plan.defaultHttps, 7) | bit(transfer.traced, 8) |
           bit(transfer.trustChoice.cached, 9) |
           bit(transfer.deadline.bounds.total.count() > 0, 10) | ConnectionKindBits(plan.network);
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

CURLcode OpenTransfer(HttpTransport& transport, Transfer& transfer, const TransferPlan& plan) {
    const std::string& dns = plan.dnsServers != nullptr ? *plan.dnsServers : kNoText;
    transfer.proxy = ChooseProxy(plan.proxy, plan.url);
    const std::string& proxy = transfer.proxy.proxy;
    transfer.deadline.bounds = BoundsOf(transport, plan);
    const CURLcode routed = PlanRoute(plan.url, dns, proxy, transfer.deadline.LookupLeftMs(),
                                      plan.running, transfer.route, transfer.detail);
    if (!transfer.route.pinServers.empty()) {
        transfer.lookupMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                                    Deadline::Clock::now() - transfer.deadline.start)
                                    .count();
    }
    if (routed != CURLE_OK) {
        RecordFailure(routed, transfer.detail.c_str(), transfer.lookupMicros);
        return routed;
    }
    transfer.trustChoice = ChooseTrust(plan.caPath, transport.trustCache);
    // With the cached stores, the bundle is looked at as each connection is made (its TLS
    // context gets the store of the file as it is then): a warm call on a kept connection asks
    // nothing of the file system.
    const PoolKey key{transfer.trustChoice.PoolKey() + PinsPoolKey(plan.network),
                      transfer.route.PoolKey()};
    transfer.easy =
        transport.pool.Take(key, OriginOf(plan.url),
                            transfer.trustChoice.cached ? kNoText : transfer.trustChoice.bundle);
    if (!transfer.easy) {
        // libcurl makes no handle only when memory runs out.
        return RequestNotBuilt(transfer, "a libcurl handle");
    }
    transfer.traced = transport.traceEnabled || TraceHookSet();
    transfer.kind = KindOf(transfer, plan);
    if (transfer.easy.OptionsKind() != 0 && transfer.easy.OptionsKind() != transfer.kind &&
        !transfer.easy.RenewEasy()) {
        // Options of another kind of call, and no handle at libcurl's defaults to be had.
        return RequestNotBuilt(transfer, "a libcurl handle");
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

// The URL libcurl is given: the plan's, or the route's where it pinned a converted name.
const std::string& UrlOf(const Transfer& transfer, const TransferPlan& plan) {
    return transfer.route.url.empty() ? plan.url : transfer.route.url;
}

// Where libcurl loads the host's own CA bundle itself, its path is given here with the result
// looked at: a copy that failed would leave libcurl's default bundle in its place (libcurl tells
// no option's value back).
CURLcode SetOwnBundle(CURL* easy, const Transfer& transfer) {
    if (transfer.trust || transfer.trustChoice.ownBundle.empty()) {
        return CURLE_OK;
    }
    return curl_easy_setopt(easy, CURLOPT_CAINFO, transfer.trustChoice.ownBundle.c_str());
}

// The options of a call whose handle holds those of its kind: what is the call's own.
// CURLE_OUT_OF_MEMORY when one that shapes the request could not be set.
CURLcode ApplyCallOptions(Transfer& transfer, const TransferPlan& plan, HttpTransport& transport,
                          ResponseBody& response, HeadState& head) {
    CURL* easy = transfer.easy.get();
    if (transfer.headers) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get());
    }
    CURLcode failed = SetTransferUrl(easy, transfer.easy.Url(), UrlOf(transfer, plan), true);
    if (plan.body != nullptr) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, plan.body->c_str());
    }
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &head);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorText);
    transfer.trust = RebindVerification(easy, transfer.trustChoice, transport.trustCache,
                                        transfer.easy.VerifiedWith());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, transfer.deadline.ConnectLeftMs());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, transfer.deadline.TotalLeftMs());
    NoteOutOfMemory(failed, ApplyRoute(easy, transfer.route, transfer.pins));
    NoteOutOfMemory(failed, SetOwnBundle(easy, transfer));
    return failed;
}

// A handle that keeps its kind's options holds no pointer to this call's objects once it ended.
void ForgetCallObjects(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, nullptr);
}

// Every option of the call, on a handle at libcurl's defaults. CURLE_OUT_OF_MEMORY when one
// that shapes the request could not be set.
CURLcode ApplyAllOptions(HttpTransport& transport, Transfer& transfer, const TransferPlan& plan,
                         ResponseBody& response, HeadState& head) {
    CURL* easy = transfer.easy.get();
    ApplyTrace(easy, transport, transfer.traced);
    if (transfer.headers) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get());
    }
    CURLcode failed = SetTransferUrl(easy, transfer.easy.Url(), UrlOf(transfer, plan), false);
    if (plan.defaultHttps) {
        NoteOutOfMemory(failed, curl_easy_setopt(easy, CURLOPT_DEFAULT_PROTOCOL, "https"));
    }
    NoteOutOfMemory(failed, ApplyMethod(easy, plan));
    if (!transfer.form) {
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, ReadCallback);
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &head);
    // A proxy's reply to CONNECT is no response of the server: not a head of the call's.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // libcurl must not use signals inside a multi-threaded host.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorText);
    transfer.trust = ApplyVerification(easy, transfer.trustChoice, transport.trustCache,
                                       transfer.easy.VerifiedWith());
    WatchSockets(easy, *transfer.easy.Sockets());
    WatchResends(easy, *transfer.easy.Sockets());
    ApplyLimits(easy, transport, transfer.deadline);
    ApplyRedirectPolicy(easy, plan.followsRedirects, StartsOverHttps(plan.url, plan.defaultHttps));
    NoteOutOfMemory(failed, ApplyRoute(easy, transfer.route, transfer.pins));
    ApplyConnectionOptions(easy, plan.network, transfer.route, transfer.proxy);
    NoteOutOfMemory(failed, SetOwnBundle(easy, transfer));
    ApplyProgress(easy, plan.progress);
    if (transfer.form) {
        // Last, so that no later option turns the request into another kind of POST.
        NoteOutOfMemory(failed, curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer.form.get()));
    }
    return failed;
}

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
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, deadline.ConnectLeftMs());
    if (deadline.bounds.total.count() > 0) {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, deadline.TotalLeftMs());
    }
    return true;
}

// Runs the transfer, records the call and decides what the handle keeps.
CURLcode FinishTransfer(Transfer& transfer, const TransferPlan& plan, ResponseBody& response,
                        HeadState& head) {
    CURL* easy = transfer.easy.get();
    ForgetCurlMemoryFailures(); // those before were the library's own, and were answered
    ForgetTlsErrors();
    CURLcode driven = Drive(transfer.easy, plan.running);
    if (driven == CURLE_PEER_FAILED_VERIFICATION && NothingSent(easy) &&
        RebindBounds(easy, transfer.deadline)) {
        // OpenSSL also refuses a certificate when memory ran out while it checked it (a key it
        // could not weigh, a name it could not read), without saying so. A refusal is confirmed
        // on a fresh connection before it is reported; nothing of the request was sent.
        ForgetCurlMemoryFailures();
        ForgetTlsErrors();
        transfer.errorText[0] = '\0';
        BeginCall(transfer.easy.Sockets()->resend, easy, Idempotent(plan.method), plan.streams);
        driven = Drive(transfer.easy, plan.running);
    }
    const CURLcode result = Verdict(driven, transfer, head, response, plan, transfer.detail);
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
            transfer.easy.KeepAfterwards(verified);
            if (transfer.kind != 0) {
                ForgetCallObjects(easy);
            }
            transfer.easy.KeepOptions(transfer.kind);
        }
    }
    return result;
}

} // namespace

CURLcode PerformTransfer(HttpTransport& transport, Transfer& transfer, const TransferPlan& plan,
                         ResponseBody& response) {
    CURL* easy = transfer.easy.get();
    HeadState head;
    head.easy = easy;
    head.lines = TakeHeadBuffer();
    if (plan.followsRedirects) {
        transfer.redirects.pins = &transfer.pins;
        transfer.redirects.deadline = &transfer.deadline;
        // Every line of the list that is held back: those of "header", "contentType" and
        // "headerlines" alike.
        NoteHeldLines(transfer.headers.get(), transfer.heldLines);
        transfer.redirects.held = &transfer.heldLines;
        head.redirects = &transfer.redirects;
    }
    response.easy = easy;
    BeginCall(transfer.easy.Sockets()->resend, easy, Idempotent(plan.method), plan.streams);
    const CURLcode applied = transfer.kind != 0 && transfer.easy.OptionsKind() == transfer.kind
                                 ? ApplyCallOptions(transfer, plan, transport, response, head)
                                 : ApplyAllOptions(transport, transfer, plan, response, head);
    if (applied != CURLE_OK) {
        // Not the host's request: nothing is sent, and the handle, its options half set, is
        // closed.
        response.easy = nullptr;
        return RequestNotBuilt(transfer, "the request's options");
    }
    return FinishTransfer(transfer, plan, response, head);
}

} // namespace dataaccess
