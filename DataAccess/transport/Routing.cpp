#include "transport/Routing.h"

namespace dataaccess {

CURLcode PlanRoute(const std::string&, const std::string& dnsServers, const std::string& proxy,
                   long, Route& route, std::string&) {
    route = Route{dnsServers, proxy, {}};
    return CURLE_OK;
}

void ApplyRoute(CURL* easy, const Route& route) {
    if (!route.dnsServers.empty()) {
        // Refused by a libcurl without a resolver that supports it; the transfer goes ahead.
        curl_easy_setopt(easy, CURLOPT_DNS_SERVERS, route.dnsServers.c_str());
    }
    if (!route.proxy.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXY, route.proxy.c_str());
    }
}

} // namespace dataaccess
