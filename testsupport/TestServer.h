// A real HTTP/HTTPS server inside the test process, on an ephemeral port of 127.0.0.1. It records
// every request exactly as it arrived and answers with canned or test-made replies.
#ifndef DATAACCESS_TESTSUPPORT_TESTSERVER_H
#define DATAACCESS_TESTSUPPORT_TESTSERVER_H

#include "testsupport/TestPki.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;  // e.g. "POST"
    std::string target;  // as on the request line: query included, undecoded; an absolute URI
                         // ("http://example.invalid/x?a=1") when the client takes us for a proxy
    std::string version; // e.g. "HTTP/1.1"
    HeaderList headers;  // in the order received, duplicates kept, names as sent
    std::string body;    // the bytes as received (de-chunked when chunked), zero bytes included
    bool tls = false;

    // The value of the first header of that name (compared case-insensitively), or nullopt.
    std::optional<std::string> Header(std::string_view name) const;
    // Every header name, in the order received.
    std::vector<std::string> HeaderNames() const;
};

struct Reply {
    int status = 200;
    HeaderList headers; // added to the reply; MHD refuses Content-Length and adds its own
    std::string body;
    // When larger than the content: announce this Content-Length, send the content, then close
    // the connection (a reply cut short).
    std::size_t announcedLength = 0;
    // When > 0: the content is this many PatternByte bytes, streamed without being held in
    // memory; body is ignored.
    std::size_t generatedLength = 0;
    int delayMs = 0; // wait this long before replying (cut short when the server stops)
};

// The deterministic byte at `index` of generated content.
unsigned char PatternByte(std::size_t index);
// The first size bytes of that pattern, as a /big/<size>/ reply carries them.
std::string PatternBytes(std::size_t size);

using Handler = std::function<Reply(const RecordedRequest&)>;

// The replies every test can reach by the first segments of the target's path (the path of an
// absolute target, after scheme://authority):
//   /status/<code>/...       that status (200..999), body "status <code>" (none for 204, 304)
//   /redirect/<code>/<rest>  that status, "Location: /<rest>" (query kept), body "redirect"
//   /zero/...                200, the 5 bytes "ab\0cd"
//   /empty/...               200, empty body
//   /delay/<ms>/...          waits <ms> (at most 60000), then answers like the default
//   /cut/<n>/...             announces Content-Length n+1000, sends n pattern bytes, closes
//   /big/<n>/...             200 with n pattern bytes, streamed
//   anything else            200, body "<METHOD> <target> <body length>"
// A segment with a number that does not parse gets the default reply.
Reply CannedReply(const RecordedRequest& request);

struct ServerOptions {
    bool tls = false;
    CertAndKey certificate; // for TLS; GetTestPki().server when left empty
    // CannedReply when left empty. Runs on the server's connection threads, several at once
    // when clients overlap; an exception becomes a 500 reply "handler failed: <what>".
    Handler handler;
    // When > 0: request bodies are read at about this many bytes a second, so that a client's
    // upload progress can be watched. The socket's receive buffer is kept small to match.
    std::size_t readBytesPerSecond = 0;
    // When false: request bodies are read and dropped, and RecordedRequest::body stays empty,
    // so that a server taking very large uploads does not hold them in memory.
    bool recordBodies = true;
    // The port of 127.0.0.1 to listen on; 0 for an ephemeral one.
    std::uint16_t port = 0;
};

class TestServer {
public:
    // Listening once constructed: clients may connect right away. Throws std::runtime_error
    // when the server cannot start.
    explicit TestServer(ServerOptions options = {});
    // Stops the server: waits and throttles in progress end early; joins its threads.
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t Port() const;
    std::string BaseUrl() const; // "http://127.0.0.1:<port>/" or "https://127.0.0.1:<port>/"

    // The requests answered so far, in the order their replies were queued; a request is here
    // before its client can see the reply. Thread-safe.
    std::vector<RecordedRequest> Requests() const;
    RecordedRequest LastRequest() const; // throws std::logic_error when there is none
    std::size_t RequestCount() const;
    // Connections accepted since the start (Clear does not reset it). Thread-safe.
    std::size_t ConnectionCount() const;
    void Clear();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A port of 127.0.0.1 where nothing listens (an ephemeral port bound and closed again), for
// "connection refused" tests.
std::uint16_t UnusedPort();

// A port of 127.0.0.1 that refuses connections for as long as this lives: bound and never
// listening, so that no other process takes it during a long run (a port UnusedPort found free
// may be reused by the machine's other work).
class RefusingPort {
public:
    RefusingPort(); // throws std::runtime_error when no port can be bound
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    std::uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace testsupport

#endif
