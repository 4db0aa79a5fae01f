// A TLS server on OpenSSL that lets clients resume their sessions (session IDs and tickets),
// which the libmicrohttpd server does not: it answers each request with "200 ok" and closes the
// connection, so that every request of a client makes a new connection, and it counts the
// handshakes that resumed a session instead of sending the certificate.
#ifndef DATAACCESS_TESTSUPPORT_RESUMINGTLSSERVER_H
#define DATAACCESS_TESTSUPPORT_RESUMINGTLSSERVER_H

#include "testsupport/TestPki.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace testsupport {

class ResumingTlsServer {
public:
    // Listening on 127.0.0.1 once constructed, with GetTestPki().server unless given another.
    // Throws std::runtime_error when it cannot start.
    explicit ResumingTlsServer(const CertAndKey& certificate = GetTestPki().server);
    ~ResumingTlsServer();
    ResumingTlsServer(const ResumingTlsServer&) = delete;
    ResumingTlsServer& operator=(const ResumingTlsServer&) = delete;

    std::string BaseUrl() const; // "https://127.0.0.1:<port>/"
    std::size_t Handshakes() const;
    std::size_t Resumed() const; // handshakes that resumed an earlier session

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace testsupport

#endif
