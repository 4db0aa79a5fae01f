// How a transfer reaches its server: the host's proxy and DNS servers. Where libcurl cannot use
// the DNS servers itself, the names are resolved through them here and the addresses pinned for
// the transfer, so that the system resolver is not asked.
#ifndef DATAACCESS_TRANSPORT_ROUTING_H
#define DATAACCESS_TRANSPORT_ROUTING_H

#include <curl/curl.h>

#include <string>

namespace dataaccess {

struct Route {
    std::string dnsServers; // CURLOPT_DNS_SERVERS, when libcurl resolves through them itself
    std::string proxy;      // CURLOPT_PROXY, with a pinned address in place of its name
    std::string connectTo;  // a CURLOPT_CONNECT_TO entry pinning the URL's host, or empty

    // What keeps pooled handles of this route apart from others.
    std::string PoolKey() const { return connectTo + '\n' + proxy; }
};

// Plans the route of a transfer to url. A failure (a name the servers do not know, servers that
// do not answer within timeoutMs) is CURLE_COULDNT_RESOLVE_HOST with detail saying why.
CURLcode PlanRoute(const std::string& url, const std::string& dnsServers, const std::string& proxy,
                   long timeoutMs, Route& route, std::string& detail);

// Sets the route's options on the handle, each only when given.
void ApplyRoute(CURL* easy, const Route& route);

} // namespace dataaccess

#endif
