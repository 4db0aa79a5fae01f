// The options of the keys of 1.4 on a transfer: the proxy "system" stands for, proxy
// authentication, pinned public keys and compressed replies; and what keeps pooled handles of
// different pins apart.
#ifndef DATAACCESS_HTTP_CONNECTIONOPTIONS_H
#define DATAACCESS_HTTP_CONNECTIONOPTIONS_H

#include <curl/curl.h>

#include <string>

namespace dataaccess {

struct Call;
struct Route;

// The proxy a transfer's route is planned with.
struct ProxyChoice {
    std::string proxy;       // the host's value, or the system's proxy for "system"; empty: none
    bool fromSystem = false; // "system" was given: the handle keeps none of its options
    bool direct = false;     // the system's settings name no proxy: none from the environment
};

// The proxy for a transfer to url, given the host's value (null: none). May throw when memory
// runs out.
ProxyChoice ChooseProxy(const std::string* given, const std::string& url);

// Sets the proxy options of the keys on a handle: proxy authentication for a proxy with
// credentials, and no proxy at all when the system's settings say direct.
void ApplyProxyChoice(CURL* easy, const Route& route, const ProxyChoice& proxy);

// Sets the other options of the keys on a handle: pins and compressed replies.
void ApplyNetworkKeys(CURL* easy, const Call& call);

// What keeps pooled handles apart beyond their trust store and route: their pins, byte for byte.
// libcurl compares the pins of a kept connection without regard to case (base64 is not), and a
// key file by its path, not by what it holds now.
std::string PinsPoolKey(const Call& call);

} // namespace dataaccess

#endif
