#include "pool/HandleOptions.h"

#include "http/KeptUrl.h"
#include "http/ResendGuard.h"
#include "http/Transfer.h"
#include "net/SocketWatch.h"
#include "runtime/HttpTransport.h"
#include "runtime/OutOfMemory.h"
#include "runtime/Tunables.h"

#include <cstddef>
#include <utility>

namespace dataaccess {

namespace {

// What the rows set their options from: the call, its transfer and its handle.
struct OptionInput {
    CURL* easy;
    HttpTransport& transport;
    Transfer& transfer;
    ResponseBody& response;
    HeadState& head;
    bool warm; // the handle holds the options of the call's kind
};

// Sets a row's options. CURLE_OUT_OF_MEMORY when one that shapes the request could not be set;
// other refusals are passed over, as libcurl passes over an option it does not have.
using SetRow = CURLcode (*)(const OptionInput& in);
// Whether the call sets a row that keeps its handle from being kept.
using UsesRow = bool (*)(const Transfer& transfer);
// Sets a row's pointers into the call to null on a handle that holds the options of the kind.
using ClearRow = void (*)(CURL* easy, const HandleKind& kind);

// Whether a kept handle of the call's kind is given the row again.
enum class Kept {
    ByKind,  // no: two calls of one kind set the same value, which the handle holds
    PerCall, // yes: the value is the call's own
};

// What the row leaves on a handle once the call ended.
enum class Cleared {
    Nothing, // nothing of the call: a value, a text libcurl copied, or an object of the
             // handle's own (its socket set, its parsed URL) or of the transport's
    ToNull,  // pointers into the call's objects: set to null before the handle is kept
    Renew,   // lists or objects of the call, or values no kind tells apart: a call that sets
             // the row is of no kept kind, and its handle is renewed
};

struct OptionRow {
    const char* options; // the libcurl options the row sets
    Kept kept;
    Cleared cleared;
    SetRow set;
    ClearRow clear; // ToNull: sets the row's pointers to null
    UsesRow uses;   // Renew: whether the call sets the row
};

// The rows are made only through these, so that each carries what its kind of row needs.
constexpr OptionRow ByKind(const char* options, SetRow set) {
    return {options, Kept::ByKind, Cleared::Nothing, set, nullptr, nullptr};
}
constexpr OptionRow PerCall(const char* options, SetRow set) {
    return {options, Kept::PerCall, Cleared::Nothing, set, nullptr, nullptr};
}
constexpr OptionRow IntoCall(const char* options, SetRow set, ClearRow clear) {
    return {options, Kept::PerCall, Cleared::ToNull, set, clear, nullptr};
}
constexpr OptionRow RenewsHandle(const char* options, SetRow set, UsesRow uses) {
    return {options, Kept::PerCall, Cleared::Renew, set, nullptr, uses};
}

// The clearing of a row whose one option points into the call.
template <CURLoption pointer> void ToNull(CURL* easy, const HandleKind&) {
    curl_easy_setopt(easy, pointer, nullptr);
}

// --- the setters, in the table's order --------------------------------------------------------

CURLcode SetTrace(const OptionInput& in) {
    if (in.transfer.traced) {
        curl_easy_setopt(in.easy, CURLOPT_DEBUGFUNCTION, DebugCallback);
        curl_easy_setopt(in.easy, CURLOPT_DEBUGDATA, &in.transport.traceEnabled);
        curl_easy_setopt(in.easy, CURLOPT_VERBOSE, 1L);
    }
    return CURLE_OK;
}

CURLcode SetHeaders(const OptionInput& in) {
    if (in.transfer.headers) {
        curl_easy_setopt(in.easy, CURLOPT_HTTPHEADER, in.transfer.headers.get());
    }
    return CURLE_OK;
}

// The URL libcurl is given: the call's, or the route's where it pinned a converted name.
CURLcode SetUrl(const OptionInput& in) {
    const std::string& url =
        in.transfer.route.url.empty() ? in.transfer.call.url : in.transfer.route.url;
    return SetTransferUrl(in.easy, in.transfer.easy.Url(), url, in.warm);
}

CURLcode SetDefaultProtocol(const OptionInput& in) {
    if (in.transfer.shape.defaultHttps) {
        return curl_easy_setopt(in.easy, CURLOPT_DEFAULT_PROTOCOL, "https");
    }
    return CURLE_OK;
}

// CURLE_OUT_OF_MEMORY when libcurl could not copy the method's name (it would send a GET).
CURLcode SetMethod(const OptionInput& in) {
    switch (in.transfer.shape.method) {
    case Method::Get:
    case Method::Form:
        break;
    case Method::Post:
        curl_easy_setopt(in.easy, CURLOPT_POST, 1L);
        break;
    case Method::Put:
        return curl_easy_setopt(in.easy, CURLOPT_CUSTOMREQUEST, "PUT");
    case Method::Delete:
        return curl_easy_setopt(in.easy, CURLOPT_CUSTOMREQUEST, "DELETE");
    }
    return CURLE_OK;
}

// The body is the zero-terminated text, so its length ends at its first zero byte. libcurl
// reads it in place: it is the parameter set's own text.
CURLcode SetBody(const OptionInput& in) {
    if (BodyOf(in.transfer) != nullptr) {
        curl_easy_setopt(in.easy, CURLOPT_POSTFIELDS, BodyOf(in.transfer)->c_str());
    }
    return CURLE_OK;
}

// Setting POSTFIELDS, to null too, makes the request a POST: only a kind with a body has it.
void ForgetBody(CURL* easy, const HandleKind& kind) {
    if (kind.body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    }
}

CURLcode SetCallbacks(const OptionInput& in) {
    if (!in.transfer.form) {
        curl_easy_setopt(in.easy, CURLOPT_READFUNCTION, ReadCallback);
    }
    curl_easy_setopt(in.easy, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(in.easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(in.easy, CURLOPT_HEADERFUNCTION, HeaderCallback);
    // A proxy's reply to CONNECT is no response of the server: not a head of the call's.
    curl_easy_setopt(in.easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // libcurl must not use signals inside a multi-threaded host.
    curl_easy_setopt(in.easy, CURLOPT_NOSIGNAL, 1L);
    return CURLE_OK;
}

CURLcode SetWriteData(const OptionInput& in) {
    curl_easy_setopt(in.easy, CURLOPT_WRITEDATA, &in.response);
    return CURLE_OK;
}

CURLcode SetHeaderData(const OptionInput& in) {
    curl_easy_setopt(in.easy, CURLOPT_HEADERDATA, &in.head);
    return CURLE_OK;
}

CURLcode SetErrorBuffer(const OptionInput& in) {
    curl_easy_setopt(in.easy, CURLOPT_ERRORBUFFER, in.transfer.errorText);
    return CURLE_OK;
}

// Verification with the call's trust; on a kept handle only the call's own binding. Where
// libcurl loads the host's own CA bundle itself, its path is given again with the result looked
// at: a copy that failed would leave libcurl's default bundle in its place (libcurl tells no
// option's value back).
CURLcode SetTrust(const OptionInput& in) {
    Transfer& transfer = in.transfer;
    const auto bind = in.warm ? RebindVerification : ApplyVerification;
    transfer.trust =
        bind(in.easy, transfer.trustChoice, in.transport.trustCache, transfer.easy.VerifiedWith());
    if (transfer.trust || transfer.trustChoice.ownBundle.empty()) {
        return CURLE_OK;
    }
    return curl_easy_setopt(in.easy, CURLOPT_CAINFO, transfer.trustChoice.ownBundle.c_str());
}

CURLcode SetSocketWatch(const OptionInput& in) {
    WatchSockets(in.easy, *in.transfer.easy.Sockets());
    WatchResends(in.easy, *in.transfer.easy.Sockets());
    return CURLE_OK;
}

CURLcode SetBounds(const OptionInput& in) {
    ApplyBounds(in.easy, in.transfer.deadline);
    return CURLE_OK;
}

bool Streams(const Transfer& transfer) {
    return transfer.shape.streams;
}

// Nothing sent or received for the stall bound ends it; a transfer that moves goes on.
CURLcode SetStallBound(const OptionInput& in) {
    const CallBounds& bounds = in.transfer.deadline.bounds;
    if (bounds.stall.count() > 0) {
        curl_easy_setopt(in.easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(in.easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(bounds.stall.count()));
    }
    return CURLE_OK;
}

// The life of the handle's connections.
CURLcode SetConnectionLife(const OptionInput& in) {
    // A transfer ended while the system resolver works leaves its lookup thread behind instead
    // of waiting for it, so that a cancel or a bound ends the call at once.
    curl_easy_setopt(in.easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(in.easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(in.easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    curl_easy_setopt(in.easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    const PoolLimits& pool = in.transport.pool.Limits();
    curl_easy_setopt(in.easy, CURLOPT_MAXCONNECTS, pool.connectionsPerHandle);
    curl_easy_setopt(in.easy, CURLOPT_MAXAGE_CONN, static_cast<long>(pool.maxIdle.count()));
    return CURLE_OK;
}

CURLcode SetRedirects(const OptionInput& in) {
    ApplyRedirectPolicy(in.easy, in.transfer.shape.followsRedirects,
                        StartsOverHttps(in.transfer.call.url, in.transfer.shape.defaultHttps));
    return CURLE_OK;
}

// The handle's DNS cache and connections only ever serve calls routed the same way, and the
// warm path gives a handle no route.
bool HasOwnRoute(const Transfer& transfer) {
    const Route& route = transfer.route;
    return !route.dnsServers.empty() || !route.proxy.empty() || !route.connectTo.empty() ||
           !route.resolve.empty();
}

// Also on the warm path, where the route sets nothing: the pins it notes are the ones a
// redirect checks.
CURLcode SetRoute(const OptionInput& in) {
    return ApplyRoute(in.easy, in.transfer.route, in.transfer.pins);
}

bool ChoosesProxy(const Transfer& transfer) {
    return transfer.proxy.fromSystem || !transfer.route.proxy.empty();
}

CURLcode SetProxyChoice(const OptionInput& in) {
    ApplyProxyChoice(in.easy, in.transfer.route, in.transfer.proxy);
    return CURLE_OK;
}

CURLcode SetNetworkKeys(const OptionInput& in) {
    ApplyNetworkKeys(in.easy, in.transfer.call);
    return CURLE_OK;
}

bool ReportsProgress(const Transfer& transfer) {
    return transfer.progress != nullptr;
}

CURLcode SetProgress(const OptionInput& in) {
    if (in.transfer.progress != nullptr) {
        curl_easy_setopt(in.easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(in.easy, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
        curl_easy_setopt(in.easy, CURLOPT_XFERINFODATA, in.transfer.progress);
    }
    return CURLE_OK;
}

// Form posts, and uploads (a POST whose form is built once the handle is taken).
bool PostsForm(const Transfer& transfer) {
    return transfer.shape.method == Method::Form || transfer.shape.streams || transfer.form;
}

CURLcode SetForm(const OptionInput& in) {
    if (in.transfer.form) {
        return curl_easy_setopt(in.easy, CURLOPT_MIMEPOST, in.transfer.form.get());
    }
    return CURLE_OK;
}

// Every libcurl option a transfer sets, once, in the order they are set. Uploads also set
// CURLOPT_UPLOAD_BUFFERSIZE themselves (their handles are renewed); the TLS callback turns the
// TLS session cache off for a transfer whose connections saw two versions of the bundle, whose
// handle is then closed.
constexpr OptionRow kRows[] = {
    ByKind("DEBUGFUNCTION DEBUGDATA (the transport's trace flag) VERBOSE", SetTrace),
    IntoCall("HTTPHEADER", SetHeaders, ToNull<CURLOPT_HTTPHEADER>),
    PerCall("URL (copied), or CURLU (the handle's own parsed URL)", SetUrl),
    ByKind("DEFAULT_PROTOCOL", SetDefaultProtocol),
    ByKind("POST CUSTOMREQUEST", SetMethod),
    IntoCall("POSTFIELDS", SetBody, ForgetBody),
    ByKind("READFUNCTION WRITEFUNCTION BUFFERSIZE HEADERFUNCTION SUPPRESS_CONNECT_HEADERS NOSIGNAL",
           SetCallbacks),
    IntoCall("WRITEDATA", SetWriteData, ToNull<CURLOPT_WRITEDATA>),
    IntoCall("HEADERDATA", SetHeaderData, ToNull<CURLOPT_HEADERDATA>),
    IntoCall("ERRORBUFFER", SetErrorBuffer, ToNull<CURLOPT_ERRORBUFFER>),
    // The others of the row hold no pointer: the callback is the library's, the texts copied.
    IntoCall("SSL_CTX_DATA, with SSL_VERIFYPEER SSL_VERIFYHOST SSL_CTX_FUNCTION CAINFO CAPATH "
             "CA_CACHE_TIMEOUT SSL_OPTIONS",
             SetTrust, ToNull<CURLOPT_SSL_CTX_DATA>),
    ByKind("OPENSOCKETFUNCTION/DATA CLOSESOCKETFUNCTION/DATA PREREQFUNCTION/DATA (the handle's "
           "socket set)",
           SetSocketWatch),
    PerCall("CONNECTTIMEOUT_MS TIMEOUT_MS", SetBounds),
    RenewsHandle("LOW_SPEED_LIMIT LOW_SPEED_TIME", SetStallBound, Streams),
    ByKind("QUICK_EXIT TCP_KEEPALIVE TCP_KEEPIDLE TCP_KEEPINTVL MAXCONNECTS MAXAGE_CONN",
           SetConnectionLife),
    ByKind("PROTOCOLS_STR FOLLOWLOCATION POSTREDIR REDIR_PROTOCOLS_STR", SetRedirects),
    RenewsHandle("DNS_SERVERS PROXY RESOLVE CONNECT_TO (the call's lists)", SetRoute, HasOwnRoute),
    RenewsHandle("NOPROXY PROXYAUTH", SetProxyChoice, ChoosesProxy),
    ByKind("PINNEDPUBLICKEY ACCEPT_ENCODING", SetNetworkKeys),
    RenewsHandle("NOPROGRESS XFERINFOFUNCTION XFERINFODATA", SetProgress, ReportsProgress),
    // Last, so that no later option turns the request into another kind of POST.
    RenewsHandle("MIMEPOST", SetForm, PostsForm),
};

// The paths walk the table at compile time: each row's functions are constants, called directly
// (a loop over the rows would call each through its pointer on every call).
constexpr std::size_t kRowCount = sizeof kRows / sizeof kRows[0];
using EveryRow = std::make_index_sequence<kRowCount>;

template <std::size_t row> void SetRowOf(const OptionInput& in, CURLcode& failed) {
    if constexpr (kRows[row].kept == Kept::ByKind) {
        if (in.warm) {
            return;
        }
    }
    NoteOutOfMemory(failed, kRows[row].set(in));
}

template <std::size_t... row> CURLcode SetRows(const OptionInput& in, std::index_sequence<row...>) {
    CURLcode failed = CURLE_OK;
    (SetRowOf<row>(in, failed), ...);
    return failed;
}

template <std::size_t row> bool RenewsFor(const Transfer& transfer) {
    if constexpr (kRows[row].cleared == Cleared::Renew) {
        return kRows[row].uses(transfer);
    } else {
        return false;
    }
}

// Whether the call sets a row that keeps its handle from being kept.
template <std::size_t... row>
bool SetsRenewingRow(const Transfer& transfer, std::index_sequence<row...>) {
    return (RenewsFor<row>(transfer) || ...);
}

template <std::size_t row> void ClearRowOf(CURL* easy, const HandleKind& kind) {
    if constexpr (kRows[row].cleared == Cleared::ToNull) {
        kRows[row].clear(easy, kind);
    }
}

template <std::size_t... row>
void ForgetCallObjects(CURL* easy, const HandleKind& kind, std::index_sequence<row...>) {
    (ClearRowOf<row>(easy, kind), ...);
}

} // namespace

HandleKind KindOf(const Transfer& transfer) {
    if (SetsRenewingRow(transfer, EveryRow{})) {
        return HandleKind{};
    }
    // What the ByKind rows set their values from.
    HandleKind kind;
    kind.kept = true;
    kind.method = transfer.shape.method;
    kind.body = BodyOf(transfer) != nullptr;
    kind.defaultHttps = transfer.shape.defaultHttps;
    kind.traced = transfer.traced;
    kind.cachedTrust = transfer.trustChoice.cached;
    kind.wholeBound = transfer.deadline.bounds.total.count() > 0;
    kind.followsRedirects = transfer.shape.followsRedirects;
    kind.startsOverHttps = StartsOverHttps(transfer.call.url, transfer.shape.defaultHttps);
    kind.pinnedKeys = transfer.call.pinnedPubKey != nullptr;
    kind.compressed = transfer.call.compressed;
    return kind;
}

HandleReset ResetOf(const HandleKind& holds, const HandleKind* next) noexcept {
    if (next == nullptr) {
        // After a call: a handle of a kind that is kept loses what points into that call; any
        // other holds the call's lists and objects, or options no kind tells apart.
        return holds.kept ? HandleReset::Forget : HandleReset::Renew;
    }
    // Before a call: a handle at libcurl's defaults (every handle not of a kept kind is renewed
    // as it is given back) takes every row, one of the call's kind only the call's own; one of
    // another kind would carry options into a call that does not set them.
    return !holds.kept || holds == *next ? HandleReset::Keep : HandleReset::Renew;
}

bool ResetHandle(HandleLease& lease, const HandleKind* next) noexcept {
    switch (ResetOf(lease.OptionsKind(), next)) {
    case HandleReset::Keep:
        return true;
    case HandleReset::Forget:
        ForgetCallObjects(lease.get(), lease.OptionsKind(), EveryRow{});
        return true;
    case HandleReset::Renew:
        return lease.RenewEasy();
    }
    return false;
}

CURLcode ApplyOptions(HttpTransport& transport, Transfer& transfer, ResponseBody& response,
                      HeadState& head) {
    const bool warm = transfer.kind.kept && transfer.easy.OptionsKind() == transfer.kind;
    const OptionInput in{transfer.easy.get(), transport, transfer, response, head, warm};
    const CURLcode failed = SetRows(in, EveryRow{});
    // The handle holds the call's options from here. A row that renews it, found set only now
    // (a form built after the kind was chosen), keeps it from being kept.
    transfer.easy.HoldOptions(transfer.kind.kept && !SetsRenewingRow(transfer, EveryRow{})
                                  ? transfer.kind
                                  : HandleKind{});
    return failed;
}

void ApplyBounds(CURL* easy, const Deadline& deadline) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, deadline.ConnectLeftMs());
    if (deadline.bounds.total.count() > 0) {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, deadline.TotalLeftMs());
    }
}

} // namespace dataaccess
