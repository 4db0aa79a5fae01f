// What the host set for one call about the network its transfers cross (the keys of 1.4): the
// upload's own proxy and DNS servers, header lines of any text, pinned public keys and
// compressed replies. The texts are the parameter set's, checked at the entry.
#ifndef DATAACCESS_CALL_NETWORKSETTINGS_H
#define DATAACCESS_CALL_NETWORKSETTINGS_H

#include <string>

namespace dataaccess {

struct NetworkSettings {
    const std::string* uploadProxy = nullptr;      // "uploadhttpproxy"; null: none
    const std::string* uploadDnsServers = nullptr; // "uploaddomainip"; null: none
    const std::string* headerLines = nullptr;      // "headerlines", well formed; null: none
    const std::string* pinnedPubKey = nullptr;     // "pinnedpubkey", well formed; null: none
    bool compressed = false;                       // "compressed" is "1"
};

// The proxy value that stands for the system's proxy settings.
constexpr const char* kSystemProxy = "system";

} // namespace dataaccess

#endif
