#include "http/ConnectionOptions.h"

#include "platform/SystemProxy.h"
#include "call/Call.h"
#include "net/Routing.h"
#include "http/UrlParts.h"

namespace dataaccess {

namespace {

// Whether the proxy URL names a user: libcurl then authenticates to it.
bool CarriesCredentials(const std::string& proxy) {
    if (proxy.find('@') == std::string::npos) {
        return false;
    }
    const UrlHandle url = ParseUrl(proxy.c_str());
    if (!url) {
        return false;
    }
    char* user = nullptr;
    if (curl_url_get(url.get(), CURLUPART_USER, &user, 0) != CURLUE_OK) {
        return false;
    }
    const CurlText owned(user);
    return *user != '\0';
}

} // namespace

ProxyChoice ChooseProxy(const std::string* given, const std::string& url) {
    ProxyChoice choice;
    if (given == nullptr) {
        return choice;
    }
    if (*given != kSystemProxy) {
        choice.proxy = *given;
        return choice;
    }
    choice.fromSystem = true;
    const UrlHandle parsed = ParseUrl(url.c_str());
    if (!parsed) {
        return choice; // libcurl reports the URL it cannot parse
    }
    const std::optional<std::string> system =
        SystemProxyFor(url, LowerUrlPart(parsed.get(), CURLUPART_SCHEME),
                       LowerUrlPart(parsed.get(), CURLUPART_HOST));
    if (system) {
        choice.proxy = *system;
        choice.direct = system->empty();
    }
    return choice;
}

void ApplyProxyChoice(CURL* easy, const Route& route, const ProxyChoice& proxy) {
    if (proxy.direct) {
        // The system's settings name no proxy for this URL: none from the environment either.
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    }
    if (!route.proxy.empty() && CarriesCredentials(route.proxy)) {
        // The strongest scheme the proxy offers among those this libcurl has: Basic, Digest,
        // NTLM, Negotiate.
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    }
}

void ApplyNetworkKeys(CURL* easy, const Call& call) {
    if (call.pinnedPubKey != nullptr) {
        curl_easy_setopt(easy, CURLOPT_PINNEDPUBLICKEY, call.pinnedPubKey->c_str());
    }
    if (call.compressed) {
        // Every content encoding this libcurl decodes; the body arrives decoded.
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    }
}

std::string PinsPoolKey(const Call& call) {
    return call.pinnedPubKey != nullptr ? '\n' + *call.pinnedPubKey : std::string();
}

} // namespace dataaccess
