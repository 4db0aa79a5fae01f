// Debian's squid as a forward proxy on a free port of 127.0.0.1 that asks for credentials: its
// own configuration, password files and logs in a private directory, its Basic and Digest
// helpers from /usr/lib/squid. Started by the constructor, stopped by the destructor.
#ifndef DATAACCESS_TESTSUPPORT_SQUIDPROXY_H
#define DATAACCESS_TESTSUPPORT_SQUIDPROXY_H

#include <cstdint>
#include <memory>
#include <string>

namespace testsupport {

enum class ProxyAuth {
    Basic,          // squid offers Basic only
    DigestAndBasic, // squid offers Digest and Basic
};

class SquidProxy {
public:
    // The squid program; empty when it is not installed (tests then skip).
    static std::string Program();

    // Listening once constructed, for the one user and password. Throws std::runtime_error when
    // squid does not start.
    SquidProxy(ProxyAuth auth, const std::string& user, const std::string& password);
    ~SquidProxy();
    SquidProxy(const SquidProxy&) = delete;
    SquidProxy& operator=(const SquidProxy&) = delete;

    std::uint16_t Port() const;
    // "http://user:password@127.0.0.1:<port>" for the given credentials.
    std::string Url(const std::string& user, const std::string& password) const;
    // What squid logged of the requests it served (its access log).
    std::string AccessLog() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace testsupport

#endif
