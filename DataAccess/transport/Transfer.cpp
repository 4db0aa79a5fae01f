#include "transport/Transfer.h"

#include "transport/CallRecord.h"
#include "transport/FilePart.h"
#include "transport/HeaderLines.h"
#include "transport/HttpTransport.h"
#include "transport/TraceHook.h"

#include <algorithm>
#include <cerrno>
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

// Bounds on how long a transfer may wait, and the life of its connections.
void ApplyLimits(CURL* easy, const HttpTransport& transport, const TransferPlan& plan) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, transport.connectTimeoutSeconds);
    if (plan.streams) {
        // Nothing sent or received for the stall bound ends it; a transfer that moves goes on.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, transport.stallSeconds);
    } else {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(transport.timeoutSeconds));
    }
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    const PoolLimits& pool = transport.pool.Limits();
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, pool.connectionsPerHandle);
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(pool.maxIdle.count()));
}

void ApplyRedirects(CURL* easy, const TransferPlan& plan) {
    if (plan.followsRedirects) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTREDIR, plan.postRedirect);
        // From https never to another scheme: the header callback ends such a redirect.
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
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
    if (head.refusedRedirect) {
        detail = "refused a redirect from https to a plain-text or other scheme";
        return CURLE_UNSUPPORTED_PROTOCOL;
    }
    if (transfer.pins.failure != CURLE_OK) {
        detail = "redirect: " + transfer.pins.detail;
        return transfer.pins.failure;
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
    const CURLcode routed = PlanRoute(plan.url, dns, proxy, transport.connectTimeoutSeconds * 1000L,
                                      transfer.route, transfer.detail);
    if (routed != CURLE_OK) {
        RecordFailure(routed, transfer.detail.c_str());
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
    head.followsRedirects = plan.followsRedirects;
    head.pins = &transfer.pins;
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
    ApplyLimits(easy, transport, plan);
    ApplyRedirects(easy, plan);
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
                   transfer.detail.empty() ? transfer.errorText : transfer.detail.c_str());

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
