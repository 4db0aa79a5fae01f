// A raw TCP (or TLS) server inside the test process, on an ephemeral port of 127.0.0.1, that plays
// a script on every connection: the exact bytes to send, pauses, a clean close or a reset. It
// answers whatever arrives without parsing beyond the request head, so tests can make the
// replies no real HTTP server would make (malformed status lines, huge headers, bodies cut
// short or stalled) and see what the client sent, byte for byte.
#ifndef DATAACCESS_TESTSUPPORT_FAULTSERVER_H
#define DATAACCESS_TESTSUPPORT_FAULTSERVER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct Step {
    enum class Kind {
        Send,     // write `bytes` completely (the script ends when the peer is gone)
        Sleep,    // wait `count` milliseconds (cut short when the server stops)
        Close,    // shut down the sending side, read until the peer closes, close: a clean FIN
        Reset,    // close with SO_LINGER 0: the peer gets a RST
        ReadBody, // read the rest of the body the head's Content-Length announces, for at most
                  // `count` milliseconds
        Read,     // read up to `count` more bytes of the request body
        ReadNext, // read the next whole request on the connection (head and Content-Length
                  // body) after the first, for at most `count` milliseconds
    };
    Kind kind = Kind::Close;
    std::string bytes;
    std::size_t count = 0;

    static Step Send(std::string bytes);
    static Step Sleep(int milliseconds);
    static Step Close();
    static Step Reset();
    static Step ReadBody(int limitMs = 10000);
    static Step Read(std::size_t count);
    static Step ReadNext(int limitMs = 10000);
};

struct Script {
    std::vector<Step> steps;
    // Read the request head (up to the blank line) before the first step. When false the
    // steps start as soon as the connection is accepted.
    bool readHead = true;
    // Speak TLS on the connection (the test PKI's server certificate, HTTP/1.1), the handshake
    // before anything else; every step then works on the decrypted stream.
    bool tls = false;
};

// What one connection saw, once its script has ended.
struct ConnectionRecord {
    std::string received;  // every byte read from the client, in order
    std::string sent;      // every byte written to the client, in order
    bool peerGone = false; // a write or read found the client gone before the script ended

    // The request head: `received` up to and including the first blank line; empty when none.
    std::string Head() const;
    // What followed the head (part of the body, or everything when there is no head).
    std::string AfterHead() const;
};

class FaultServer {
public:
    // Listening once constructed. Every connection plays `script`.
    explicit FaultServer(Script script);
    // Connection i plays scripts[i], connections past the end play the last one. Throws
    // std::invalid_argument for an empty list, std::runtime_error when it cannot listen.
    explicit FaultServer(std::vector<Script> scripts);
    // Stops accepting, cuts short every sleep and read in progress, joins every thread.
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    std::uint16_t Port() const;
    std::string BaseUrl() const;  // "http://127.0.0.1:<port>/"
    std::string TlsUrl() const;   // "https://127.0.0.1:<port>/", for scripts that speak TLS
    std::string HostPort() const; // "127.0.0.1:<port>"

    // Waits until at least `count` connections have ended their scripts, at most `wait`, and
    // returns the records of the ended ones in the order they were accepted.
    std::vector<ConnectionRecord>
    Finished(std::size_t count,
             std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) const;
    // Connections accepted so far.
    std::size_t ConnectionCount() const;
    // Bytes written to clients so far, over every connection; grows while scripts run.
    std::size_t BytesSent() const;

    // Connections beyond this many are closed as soon as they are accepted, unscripted.
    static constexpr std::size_t kMaxConnections = 256;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace testsupport

#endif
