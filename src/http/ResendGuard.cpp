#include "http/ResendGuard.h"

#include "platform/Sockets.h"
#include "runtime/CurlMemory.h"
#include "runtime/Tunables.h"
#include "net/SocketWatch.h"

#include <algorithm>
#include <cstring>

namespace dataaccess {

namespace {

long long MsSince(ResendGuard::Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ResendGuard::Clock::now() - start)
        .count();
}

unsigned PortOf(const sockaddr_storage& address) noexcept {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return 0;
}

struct SocketPorts {
    unsigned local = 0;
    unsigned peer = 0;
};

// The local and remote ports of a connected socket; 0 where the system cannot tell.
SocketPorts PortsOf(curl_socket_t socket) noexcept {
    SocketPorts ports;
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        ports.local = PortOf(address);
    }
    size = sizeof address;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        ports.peer = PortOf(address);
    }
    return ports;
}

curl_off_t ReplyBytes(CURL* easy) {
    long head = 0;
    curl_off_t body = 0;
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &head);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &body);
    return static_cast<curl_off_t>(head) + body;
}

// The handle's served connection with those ports; a connection not seen before is found
// among the open sockets and added. Null when none matches (or memory ran out).
ResendGuard::Served* FindServed(ResendGuard& guard, const std::vector<curl_socket_t>& open,
                                unsigned localPort, unsigned peerPort, bool& fresh) {
    fresh = false;
    for (ResendGuard::Served& known : guard.served) {
        if (known.localPort == localPort && known.peerPort == peerPort) {
            return &known;
        }
    }
    for (const curl_socket_t socket : open) {
        const bool seen =
            std::any_of(guard.served.begin(), guard.served.end(),
                        [socket](const ResendGuard::Served& s) { return s.socket == socket; });
        if (seen) {
            continue;
        }
        const SocketPorts ports = PortsOf(socket);
        if (ports.local == localPort && ports.peer == peerPort) {
            try {
                guard.served.push_back({socket, ports.local, ports.peer, 0});
            } catch (...) {
                return nullptr;
            }
            fresh = true;
            return &guard.served.back();
        }
    }
    return nullptr;
}

int PreRequestCallback(void* user, char* ip, char* local, int primaryPort, int localPort) {
    // A request libcurl could not build as asked (an allocation of its own failed) is not sent.
    if (StopIfCurlMemoryFailed(user, ip, local, primaryPort, localPort) != CURL_PREREQFUNC_OK) {
        return CURL_PREREQFUNC_ABORT;
    }
    auto& set = *static_cast<SocketSet*>(user);
    ResendGuard& guard = set.resend;
    // Nothing of a reply can have come before the transfer's first request.
    const curl_off_t replyBytes = ++guard.attempts > 1 ? ReplyBytes(guard.easy) : 0;
    // A second request that had no reply byte since the one before is libcurl's resend after a
    // lost connection: redirects and authentication rounds follow a reply.
    if (guard.attempts > 1 && replyBytes == guard.replyBytes && !guard.idempotent &&
        !guard.lostUnacknowledged) {
        guard.refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    guard.replyBytes = replyBytes;
    guard.lostUnacknowledged = false;
    guard.refusePending = false;
    guard.requestSocket = CURL_SOCKET_BAD;
    guard.requestLimitMs = 0;

    bool fresh = false;
    ResendGuard::Served* connection = FindServed(guard, set.open, static_cast<unsigned>(localPort),
                                                 static_cast<unsigned>(primaryPort), fresh);
    if (connection == nullptr) {
        return CURL_PREREQFUNC_OK;
    }
    if (!fresh && connection->limitMs == 0) {
        // Its second request: from now on, unacknowledged data ends it within seconds.
        connection->limitMs = LimitUnacknowledged(connection->socket);
    }
    guard.requestSocket = connection->socket;
    guard.requestLimitMs = connection->limitMs;
    guard.requestStart = ResendGuard::Clock::now();
    guard.awaitingAck = guard.stream && connection->limitMs > 0 &&
                        AcknowledgedBytes(connection->socket, guard.ackedAtStart);
    guard.nextLook = guard.requestStart + kAcknowledgementLook;
    return CURL_PREREQFUNC_OK;
}

} // namespace

void WatchResends(CURL* easy, SocketSet& set) {
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, PreRequestCallback);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &set);
}

void BeginCall(ResendGuard& guard, CURL* easy, bool idempotent, bool stream) noexcept {
    guard.easy = easy;
    guard.idempotent = idempotent;
    guard.stream = stream;
    guard.awaitingAck = false;
    guard.attempts = 0;
    guard.replyBytes = 0;
    guard.requestSocket = CURL_SOCKET_BAD;
    guard.requestLimitMs = 0;
    guard.lostUnacknowledged = false;
    guard.refusePending = false;
    guard.refused = false;
}

void LookForAcknowledgement(ResendGuard& guard) noexcept {
    const ResendGuard::Clock::time_point now = ResendGuard::Clock::now();
    if (now < guard.nextLook) {
        return;
    }
    guard.nextLook = now + kAcknowledgementLook;
    unsigned long long acked = 0;
    if (!AcknowledgedBytes(guard.requestSocket, acked)) {
        guard.awaitingAck = false;
        return;
    }
    if (acked == guard.ackedAtStart || !ClearUnacknowledgedLimit(guard.requestSocket)) {
        return;
    }
    // The peer is there: the rest of the body goes by TCP's own rules and the stall bound.
    guard.awaitingAck = false;
    guard.requestLimitMs = 0;
    for (ResendGuard::Served& known : guard.served) {
        if (known.socket == guard.requestSocket) {
            known.limitMs = 0;
        }
    }
}

void EndCall(ResendGuard& guard) noexcept {
    guard.easy = nullptr;
    guard.awaitingAck = false;
    guard.requestSocket = CURL_SOCKET_BAD;
    guard.refusePending = false;
}

bool MayConnect(ResendGuard& guard) noexcept {
    if (guard.refusePending) {
        guard.refused = true;
        return false;
    }
    return true;
}

void ConnectionClosing(ResendGuard& guard, curl_socket_t socket) noexcept {
    if (socket == guard.requestSocket) {
        guard.awaitingAck = false;
        // Ended by its limit (it lived that long) with no acknowledgement since the request
        // started: nothing of the request reached the peer's TCP. A reset or a close by the
        // peer before the limit says nothing about what the server read.
        const long long age = MsSince(guard.requestStart);
        guard.lostUnacknowledged = guard.requestLimitMs > 0 &&
                                   age + kLimitSlackMs >= guard.requestLimitMs &&
                                   NothingAcknowledgedWithin(socket, age);
        guard.refusePending = !guard.idempotent && !guard.lostUnacknowledged &&
                              guard.easy != nullptr && ReplyBytes(guard.easy) == guard.replyBytes;
        guard.requestSocket = CURL_SOCKET_BAD;
    }
    guard.served.erase(
        std::remove_if(guard.served.begin(), guard.served.end(),
                       [socket](const ResendGuard::Served& s) { return s.socket == socket; }),
        guard.served.end());
}

CURLcode ResendVerdict(const ResendGuard& guard, const char* libcurlText, std::string& detail) {
    if (!guard.refused) {
        return CURLE_OK;
    }
    // A connection closed without a reply leaves no text; libcurl then reports the guard's
    // refusal of the fresh connection as a failed connect, which tells nothing of the loss.
    const bool said = libcurlText != nullptr && libcurlText[0] != '\0' &&
                      std::strncmp(libcurlText, "Failed to connect", 17) != 0;
    detail = "the connection was lost after the request was sent, and the request was not sent "
             "again since the server may have received it";
    if (said) {
        detail += std::string(" (") + libcurlText + ")";
    }
    if (said && std::strncmp(libcurlText, "Send failure", 12) == 0) {
        return CURLE_SEND_ERROR;
    }
    return said ? CURLE_RECV_ERROR : CURLE_GOT_NOTHING;
}

} // namespace dataaccess
