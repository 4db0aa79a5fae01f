// How a transfer reaches its server: the host's proxy and DNS servers. Where libcurl cannot use
// the DNS servers itself (its resolver is not c-ares), names are resolved through them here and
// pinned for the transfer, so that the system resolver is not asked:
// - the URL's host with a CURLOPT_CONNECT_TO entry, so that the Host header, SNI and the
//   certificate check still use the name; a redirect to another host is pinned the same way
//   (see RedirectPolicy.h), before libcurl connects to it;
// - a proxy's name by its address in the proxy URL, or, for an https proxy whose certificate
//   names it, by a CURLOPT_RESOLVE entry. The target is then the proxy's to resolve.
#ifndef DATAACCESS_NET_ROUTING_H
#define DATAACCESS_NET_ROUTING_H

#include "http/CurlHandles.h"

#include <curl/curl.h>

#include <string>

namespace dataaccess {

struct RunningCall;

struct Route {
    std::string dnsServers; // CURLOPT_DNS_SERVERS, when libcurl resolves through them itself
    std::string proxy;      // CURLOPT_PROXY, with a pinned address in place of its name
    std::string connectTo;  // a CURLOPT_CONNECT_TO entry pinning the URL's host, or empty
    std::string resolve;    // a CURLOPT_RESOLVE entry pinning an https proxy's name, or empty
    std::string pinServers; // the servers that redirect targets are resolved through, or empty
    std::string url;        // the URL with its internationalised name as pinned; empty: as given
    long timeoutMs = 0;     // for each lookup
    RunningCall* running = nullptr; // a cancel of this call ends its lookups

    // What keeps pooled handles of this route apart from others: a handle's connections and
    // its DNS cache only ever serve calls pinned the same way.
    std::string PoolKey() const { return connectTo + '\n' + proxy + '\n' + resolve; }
};

// Plans the route of a transfer to url. A failure (a name the servers do not know) is
// CURLE_COULDNT_RESOLVE_HOST with detail saying why; servers that do not answer within
// timeoutMs (the call's bounds) CURLE_OPERATION_TIMEDOUT; a lookup ended by a cancel of the
// running call is CURLE_ABORTED_BY_CALLBACK. A "domainip" that
// is not a list of servers is passed over, as libcurl passes over an option value it refuses.
CURLcode PlanRoute(const std::string& url, const std::string& dnsServers, const std::string& proxy,
                   long timeoutMs, RunningCall* running, Route& route, std::string& detail);

// The lists libcurl reads during one transfer; they live until the handle is reset.
struct RoutePins {
    const Route* route = nullptr;
    HeaderList connectTo;
    HeaderList resolve;
};

// Sets the route's options on the handle, each only when given. CURLE_OUT_OF_MEMORY when one
// of them could not be copied or listed (the transfer would not go the host's way).
CURLcode ApplyRoute(CURL* easy, const Route& route, RoutePins& pins);

// Parses a URL as libcurl takes the one it is given (a missing scheme guessed); null when it
// does not parse. Throws std::bad_alloc when memory runs out (a route planned without the URL
// would not be the host's).
UrlHandle ParseUrl(const char* text);

// The URL's host when it is a name to look up, in the form libcurl connects to (an
// internationalised name in punycode); empty for an IP literal or no host. Throws
// std::bad_alloc when memory runs out.
std::string NameToLookUp(CURLU* url);

// Whether the transfer's names are pinned, so that every host it reaches must be.
bool PinsNames(const RoutePins& pins) noexcept;

// Pins host (as NameToLookUp gives it) for the rest of the transfer, unless it is pinned
// already, resolving it within timeoutMs. CURLE_OK, or the failure with detail saying why (as
// PlanRoute's); may throw when memory runs out.
CURLcode PinHost(RoutePins& pins, const std::string& host, long timeoutMs, std::string& detail);

} // namespace dataaccess

#endif
