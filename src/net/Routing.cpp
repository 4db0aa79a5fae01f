#include "net/Routing.h"

#include "platform/IdnNames.h"
#include "net/NameResolver.h"
#include "runtime/OutOfMemory.h"

#include <new>
#include <string_view>

namespace dataaccess {

namespace {

// Whether libcurl resolves through CURLOPT_DNS_SERVERS itself: only its c-ares resolver does.
bool LibcurlTakesDnsServers() {
    static const bool takes = curl_version_info(CURLVERSION_NOW)->ares != nullptr;
    return takes;
}

// A part of the URL; empty when it has none. Memory running out is no missing part.
std::string Part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* text = nullptr;
    const CURLUcode got = curl_url_get(url, part, &text, flags);
    if (got == CURLUE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    if (got != CURLUE_OK) {
        return {};
    }
    const CurlText owned(text);
    return text;
}

std::string Bracketed(const std::string& address) {
    return address.find(':') != std::string::npos ? '[' + address + ']' : address;
}

// The first address of host through the servers; CURLE_OK or the failure with its text.
// A cancel of the running call ends the lookup with CURLE_ABORTED_BY_CALLBACK. timeoutMs is
// what the call's bounds leave for the lookup, so a lookup that runs out of it ends the call at
// its bound: a time-out, as libcurl reports one that ends while it resolves.
CURLcode Lookup(const std::string& host, const std::string& servers, long timeoutMs,
                RunningCall* running, std::string& address, std::string& detail) {
    ResolvedAddresses found = ResolveThroughServers(host, servers, timeoutMs, running);
    if (found.code != CURLE_OK && found.timedOut) {
        detail = "Resolving timed out after " + std::to_string(timeoutMs) +
                 " milliseconds (the lookup of " + host + " through " + servers + " was under way)";
        return CURLE_OPERATION_TIMEDOUT;
    }
    if (found.code != CURLE_OK) {
        detail = found.error.empty() ? "Could not resolve host: " + host : found.error;
        return found.code == CURLE_OUT_OF_MEMORY || found.code == CURLE_ABORTED_BY_CALLBACK
                   ? found.code
                   : CURLE_COULDNT_RESOLVE_HOST;
    }
    address = found.addresses.front();
    return CURLE_OK;
}

// "host::address:": connections to host, on any port, go to the address on that port.
std::string ConnectToEntry(const std::string& host, const std::string& address) {
    return host + "::" + Bracketed(address) + ':';
}

// Pins the proxy's name: its address in the URL, or for an https proxy (whose certificate is
// checked against the name) a CURLOPT_RESOLVE entry for its port.
CURLcode PinProxy(const std::string& proxy, Route& route, std::string& detail) {
    const UrlHandle url = ParseUrl(proxy.c_str());
    if (!url) {
        return CURLE_OK; // libcurl reports a proxy it cannot parse
    }
    const std::string host = NameToLookUp(url.get());
    if (host.empty()) {
        return CURLE_OK;
    }
    std::string address;
    const CURLcode found =
        Lookup(host, route.pinServers, route.timeoutMs, route.running, address, detail);
    if (found != CURLE_OK) {
        if (found == CURLE_COULDNT_RESOLVE_HOST) {
            detail.insert(0, "proxy: ");
        }
        return found == CURLE_COULDNT_RESOLVE_HOST ? CURLE_COULDNT_RESOLVE_PROXY : found;
    }
    const std::string scheme = Part(url.get(), CURLUPART_SCHEME);
    if (scheme == "https") {
        std::string port = Part(url.get(), CURLUPART_PORT);
        if (port.empty()) {
            port = "443";
        }
        route.resolve = host + ':' + port + ':' + Bracketed(address);
        return CURLE_OK;
    }
    if (curl_url_set(url.get(), CURLUPART_HOST, Bracketed(address).c_str(), 0) != CURLUE_OK) {
        return CURLE_OUT_OF_MEMORY;
    }
    route.proxy = Part(url.get(), CURLUPART_URL);
    return route.proxy.empty() ? CURLE_OUT_OF_MEMORY : CURLE_OK;
}

} // namespace

UrlHandle ParseUrl(const char* text) {
    UrlHandle url(curl_url());
    if (!url) {
        throw std::bad_alloc();
    }
    const CURLUcode parsed =
        curl_url_set(url.get(), CURLUPART_URL, text, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
    if (parsed == CURLUE_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    return parsed == CURLUE_OK ? std::move(url) : nullptr;
}

bool IsAscii(const std::string& text) noexcept {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::string NameToLookUp(CURLU* url) {
    std::string host = Part(url, CURLUPART_HOST);
    if (!IsAscii(host)) {
        // An internationalised name in the ASCII form libcurl connects to and matches pins
        // with: converted from UTF-8 here, else by libcurl (through the locale), else as
        // written (a libcurl without IDN support uses it so).
        std::string ascii = AsciiHostName(host);
        if (ascii.empty()) {
            ascii = Part(url, CURLUPART_HOST, CURLU_PUNYCODE);
        }
        if (!ascii.empty()) {
            host = std::move(ascii);
        }
    }
    return IsIpLiteral(host) ? std::string() : host;
}

CURLcode PlanRoute(const std::string& url, const std::string& dnsServers, const std::string& proxy,
                   long timeoutMs, RunningCall* running, Route& route, std::string& detail) {
    route = Route{};
    route.proxy = proxy;
    route.timeoutMs = timeoutMs;
    route.running = running;
    if (dnsServers.empty()) {
        return CURLE_OK;
    }
    if (LibcurlTakesDnsServers()) {
        route.dnsServers = dnsServers;
        return CURLE_OK;
    }
    if (!IsDnsServerList(dnsServers)) {
        return CURLE_OK;
    }
    route.pinServers = dnsServers;
    if (!proxy.empty()) {
        return PinProxy(proxy, route, detail);
    }
    const UrlHandle parsed = ParseUrl(url.c_str());
    if (!parsed) {
        route.pinServers.clear();
        return CURLE_OK; // libcurl reports the URL it cannot parse
    }
    const std::string host = NameToLookUp(parsed.get());
    if (host.empty()) {
        return CURLE_OK;
    }
    std::string address;
    const CURLcode found = Lookup(host, dnsServers, timeoutMs, running, address, detail);
    if (found == CURLE_OK) {
        route.connectTo = ConnectToEntry(host, address);
        if (host != Part(parsed.get(), CURLUPART_HOST) &&
            curl_url_set(parsed.get(), CURLUPART_HOST, host.c_str(), 0) == CURLUE_OK) {
            // libcurl is handed the name as it is pinned, so that it need not convert it
            // through the locale (which fails in the C locale).
            route.url = Part(parsed.get(), CURLUPART_URL);
        }
    }
    return found;
}

CURLcode ApplyRoute(CURL* easy, const Route& route, RoutePins& pins) {
    pins.route = &route;
    CURLcode failed = CURLE_OK;
    if (!route.dnsServers.empty()) {
        // Refused by a libcurl without a resolver that supports it; the transfer goes ahead.
        NoteOutOfMemory(failed,
                        curl_easy_setopt(easy, CURLOPT_DNS_SERVERS, route.dnsServers.c_str()));
    }
    if (!route.proxy.empty()) {
        NoteOutOfMemory(failed, curl_easy_setopt(easy, CURLOPT_PROXY, route.proxy.c_str()));
    }
    if (!route.resolve.empty()) {
        pins.resolve.reset(curl_slist_append(nullptr, route.resolve.c_str()));
        NoteOutOfMemory(failed, pins.resolve ? CURLE_OK : CURLE_OUT_OF_MEMORY);
        curl_easy_setopt(easy, CURLOPT_RESOLVE, pins.resolve.get());
    }
    if (!route.connectTo.empty()) {
        pins.connectTo.reset(curl_slist_append(nullptr, route.connectTo.c_str()));
        NoteOutOfMemory(failed, pins.connectTo ? CURLE_OK : CURLE_OUT_OF_MEMORY);
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, pins.connectTo.get());
    }
    return failed;
}

bool PinsNames(const RoutePins& pins) noexcept {
    return pins.route != nullptr && static_cast<bool>(pins.connectTo);
}

CURLcode PinHost(RoutePins& pins, const std::string& host, long timeoutMs, std::string& detail) {
    // libcurl uses the first entry that names the host, so a host is pinned once.
    for (const curl_slist* entry = pins.connectTo.get(); entry != nullptr; entry = entry->next) {
        const std::string_view pinned(entry->data);
        if (pinned.size() > host.size() + 1 && pinned[host.size()] == ':' &&
            curl_strnequal(pinned.data(), host.c_str(), host.size()) != 0) {
            return CURLE_OK;
        }
    }
    std::string address;
    const CURLcode found =
        Lookup(host, pins.route->pinServers, timeoutMs, pins.route->running, address, detail);
    if (found != CURLE_OK) {
        return found;
    }
    // libcurl keeps the list it was given and reads it when it connects for the redirect.
    if (curl_slist_append(pins.connectTo.get(), ConnectToEntry(host, address).c_str()) == nullptr) {
        detail = "out of memory for a pinned address";
        return CURLE_OUT_OF_MEMORY;
    }
    return CURLE_OK;
}

} // namespace dataaccess
