#include "transport/Transfer.h"

#include "transport/CallRecord.h"
#include "transport/FilePart.h"
#include "transport/HeaderLines.h"
#include "transport/HttpTransport.h"
#include "transport/TraceHook.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace dataaccess {

namespace {

// Connections sit idle in the pool: probe them, and those of long uploads.
constexpr long kKeepAliveIdleSeconds = 30;
constexpr long kKeepAliveIntervalSeconds = 15;
// libcurl's receive buffer, which it allocates for each transfer and frees after it: a large
// body arrives in a few reads and write callbacks instead of one per 16 KiB.
constexpr long kReceiveBufferBytes = 256 * 1024;

const std::string kNoText;

void ApplyTrace(CURL* easy, const HttpTransport& transport) {
    if (transport.traceEnabled || TraceHookSet()) {
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, DebugCallback);
        curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &transport.traceEnabled);
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    }
}

void ApplyMethod(CURL* easy, const TransferPlan& plan) {
    switch (plan.method) {
    case Method::Get:
    case Method::Form:
        break;
    case Method::Post:
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        break;
    case Method::Put:
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
        break;
    case Method::Delete:
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    }
    if (plan.body != nullptr) {
        // The body is the zero-terminated text, so its length ends at its first zero byte.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, plan.body->c_str());
    }
}

// The transport's bounds for a kind of call.
CallBounds TransportBounds(const HttpTransport& transport, bool streams) {
    CallBounds bounds;
    bounds.connect = std::chrono::seconds(transport.connectTimeoutSeconds);
    if (streams) {
        bounds.stall = std::chrono::seconds(transport.stallSeconds);
    } else {
        bounds.total = std::chrono::seconds(transport.timeoutSeconds);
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

// The file that verifies the transfer's peers.
const std::string& BundleOf(const HttpTransport& transport, const TransferPlan& plan,
                            std::string& own) {
    if (plan.caPath != nullptr && *plan.caPath != '\0') {
        own = plan.caPath;
        return own;
    }
    return transport.trustCache.Defaults().bundleFile;
}

// Where libcurl calls a transfer done that is not, the library's verdict.
CURLcode Verdict(CURLcode result, const Transfer& transfer, const HeadState& head,
                 const ResponseBody& response, std::string& detail) {
    if (const CURLcode refused = RedirectVerdict(transfer.redirects, detail)) {
        return refused;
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
    const std::string& proxy = plan.proxy != nullptr ? *plan.proxy : kNoText;
    transfer.deadline.bounds =
        plan.bounds != nullptr ? *plan.bounds : TransportBounds(transport, plan.streams);
    const CURLcode routed = PlanRoute(plan.url, dns, proxy, transfer.deadline.LookupLeftMs(),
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
    std::string own;
    const std::string& bundle = BundleOf(transport, plan, own);
    // With the cached stores, the bundle is looked at as each connection is made (its TLS
    // context gets the store of the file as it is then): a warm call on a kept connection asks
    // nothing of the file system.
    const bool checkedOnConnect = transport.trustCache.Usable() && !bundle.empty();
    const PoolKey key{plan.caPath != nullptr ? plan.caPath : "", transfer.route.PoolKey()};
    transfer.easy =
        transport.pool.Take(key, OriginOf(plan.url), checkedOnConnect ? kNoText : bundle);
    if (!transfer.easy) {
        RecordFailure(CURLE_FAILED_INIT, nullptr);
        return CURLE_FAILED_INIT;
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
        return FailBeforeSending(transfer, CURLE_READ_ERROR,
                                 "cannot send the file " + path + ": " + std::strerror(error));
    }
    transfer.files.push_back(file);
    return CURLE_OK;
}

CURLcode PerformTransfer(HttpTransport& transport, Transfer& transfer, const TransferPlan& plan,
                         ResponseBody& response) {
    CURL* easy = transfer.easy.get();
    ApplyTrace(easy, transport);
    if (transfer.headers) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get());
    }
    curl_easy_setopt(easy, CURLOPT_URL, plan.url.c_str());
    if (plan.defaultHttps) {
        curl_easy_setopt(easy, CURLOPT_DEFAULT_PROTOCOL, "https");
    }
    ApplyMethod(easy, plan);
    if (!transfer.form) {
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, ReadCallback);
    }
    HeadState head;
    head.easy = easy;
    if (plan.followsRedirects) {
        transfer.redirects.pins = &transfer.pins;
        transfer.redirects.deadline = &transfer.deadline;
        head.redirects = &transfer.redirects;
    }
    response.easy = easy;
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &head);
    // libcurl must not use signals inside a multi-threaded host.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorText);
    transfer.trust =
        ApplyVerification(easy, plan.caPath, transport.trustCache, transfer.easy.VerifiedWith());
    WatchSockets(easy, *transfer.easy.Sockets());
    ApplyLimits(easy, transport, transfer.deadline);
    ApplyRedirectPolicy(easy, plan.followsRedirects, StartsOverHttps(plan.url, plan.defaultHttps));
    ApplyRoute(easy, transfer.route, transfer.pins);
    ApplyProgress(easy, plan.progress);
    if (transfer.form) {
        // Last, so that no later option turns the request into another kind of POST.
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer.form.get());
    }

    const CURLcode result =
        Verdict(curl_easy_perform(easy), transfer, head, response, transfer.detail);
    response.easy = nullptr;
    RecordTransfer(easy, result,
                   transfer.detail.empty() ? transfer.errorText : transfer.detail.c_str(),
                   transfer.lookupMicros);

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
            std::string own;
            verified = CurrentIdentity(BundleOf(transport, plan, own));
        }
        if (consistent) {
            transfer.easy.KeepAfterwards(verified);
        }
    }
    return result;
}

} // namespace dataaccess
