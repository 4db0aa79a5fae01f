// What a pooled handle keeps between calls. One table in HandleOptions.cpp names every libcurl
// option a transfer sets, once, with how it is set and how it is cleared; it drives the three
// paths:
// - the cold path: a handle at libcurl's defaults (fresh, or renewed) gets every row;
// - the warm path: a kept handle that holds the options of the call's kind gets only the rows
//   whose value is the call's own (the URL, the header list, the body, the callbacks' objects,
//   the trust binding, the bounds, the route);
// - the clearing: a handle given back after a call of a kind that is kept loses every option
//   that points into the call's objects (set to null), and one of any other kind is renewed, so
//   that no handle in the pool points into a finished call.
// The kind of a call is what its kept options were set from; two calls of one kind set the same
// values on every row the warm path leaves alone.
#ifndef DATAACCESS_POOL_HANDLEOPTIONS_H
#define DATAACCESS_POOL_HANDLEOPTIONS_H

#include <curl/curl.h>

namespace dataaccess {

enum class Method; // http/Transfer.h
struct Deadline;
struct HeadState;
struct ResponseBody;
struct Transfer;
struct HttpTransport;
class HandleLease;

// The kind of call whose options a handle holds. A kind that is not kept (a call with a form,
// progress, streaming bounds or a route of its own) compares equal to the state of a handle at
// libcurl's defaults.
struct HandleKind {
    bool kept = false;
    Method method{};               // POST, or the custom request of PUT and DELETE
    bool body = false;             // the request has a body: POSTFIELDS, which makes it a POST
    bool defaultHttps = false;     // a URL without scheme goes to HTTPS
    bool traced = false;           // libcurl's information lines go to the trace
    bool cachedTrust = false;      // the TLS contexts get the cached store through a callback
    bool wholeBound = false;       // the call has a whole-transfer time-out
    bool followsRedirects = false; // and the redirect protocols it allows:
    bool startsOverHttps = false;
    bool pinnedKeys = false; // "pinnedpubkey" (the pool key holds its text)
    bool compressed = false; // "compressed"

    bool operator==(const HandleKind& o) const noexcept {
        return kept == o.kept && method == o.method && body == o.body &&
               defaultHttps == o.defaultHttps && traced == o.traced &&
               cachedTrust == o.cachedTrust && wholeBound == o.wholeBound &&
               followsRedirects == o.followsRedirects && startsOverHttps == o.startsOverHttps &&
               pinnedKeys == o.pinnedKeys && compressed == o.compressed;
    }
    bool operator!=(const HandleKind& o) const noexcept { return !(*this == o); }
};

// The kind of the transfer's call, from its call, shape, route, proxy, trust and trace.
HandleKind KindOf(const Transfer& transfer);

// What a handle must lose before it is used again.
enum class HandleReset {
    Keep,   // nothing: it holds the options the next call starts from
    Forget, // the options that point into the call that ended; it keeps the others
    Renew,  // everything: a fresh easy handle at libcurl's defaults takes its place
};

// The one decision of what a handle keeps. `holds`: the kind of options it holds; `next`: the
// kind of the call it is about to serve, or null when it goes back to the pool after a call.
HandleReset ResetOf(const HandleKind& holds, const HandleKind* next) noexcept;

// Carries the decision out on the lease. false when the handle had to be renewed and libcurl
// could make no new one (the lease is unchanged; the handle must not be used again).
bool ResetHandle(HandleLease& lease, const HandleKind* next) noexcept;

// Every row of the table on the transfer's handle: the warm path when the handle holds the
// options of the call's kind, the cold path otherwise; the handle then holds the options of the
// call's kind. CURLE_OUT_OF_MEMORY when an option that shapes the request could not be set.
CURLcode ApplyOptions(HttpTransport& transport, Transfer& transfer, ResponseBody& response,
                      HeadState& head);

// The bounds row on its own: what is left of the call's bounds, for a second transfer on the
// same handle.
void ApplyBounds(CURL* easy, const Deadline& deadline);

} // namespace dataaccess

#endif
