/*
 * Sets groups of options on an easy handle before its transfer runs, without looking at what
 * curl_easy_setopt returns.
 */
#include "transport/CommonOptions.h"

namespace dataaccess {

void ApplyTrace(CURL* easy, bool traceEnabled) {
    if (traceEnabled) {
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, TraceCallback);
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    }
}

void ApplyReceiving(CURL* easy, ResponseText& response, HeadState& head) {
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteCallback);
    // libcurl keeps only the addresses of response and head, so both must outlive the transfer.
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &head);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
}

void ApplyRouting(CURL* easy, const std::string& dnsServers, const std::string& proxy) {
    if (!dnsServers.empty()) {
        curl_easy_setopt(easy, CURLOPT_DNS_SERVERS, dnsServers.c_str());
    }
    // Passing an empty proxy would switch off the one libcurl takes from the environment.
    if (!proxy.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    }
}

} // namespace dataaccess
