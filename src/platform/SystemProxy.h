// The proxy that the system's settings name for a transfer, for the proxy value "system". One
// implementation per system (posix/, windows/).
#ifndef DATAACCESS_PLATFORM_SYSTEMPROXY_H
#define DATAACCESS_PLATFORM_SYSTEMPROXY_H

#include <optional>
#include <string>

namespace dataaccess {

// For a transfer to url (whose scheme and host are given apart, lower case): nullopt when
// libcurl reads the settings itself (Linux: the environment's proxy variables, as for no proxy
// value); an empty text for a direct connection; otherwise the proxy as CURLOPT_PROXY takes it
// ("http://host:port"). May throw when memory runs out.
std::optional<std::string> SystemProxyFor(const std::string& url, const std::string& scheme,
                                          const std::string& host);

} // namespace dataaccess

#endif
