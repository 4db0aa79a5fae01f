// What libcurl does when a kept connection dies after a request went out and before any byte of
// its reply: it sends the request again on a fresh connection. That is safe for an idempotent
// request, and for any request whose bytes never reached the peer; a POST the server already
// read would be delivered twice. The guard sees every attempt of a transfer through libcurl's
// pre-request callback and ends the transfer, instead of the resend, for a request that is not
// idempotent unless the lost connection acknowledged nothing of it.
//
// It also has kept connections left behind within seconds when they die silently: the first
// time a connection serves a second request, the system is told to end it once sent data stays
// unacknowledged for about a second or several retransmission timeouts of the link (see
// platform/Sockets.h). The request then goes over a fresh connection by the resend above,
// nothing of it having been acknowledged. A connection's first request is never limited, so a
// slow or lossy path to a fresh connection keeps the transfer's own bounds.
#ifndef DATAACCESS_HTTP_RESENDGUARD_H
#define DATAACCESS_HTTP_RESENDGUARD_H

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <vector>

namespace dataaccess {

struct SocketSet;

struct ResendGuard {
    using Clock = std::chrono::steady_clock;

    // A connection of the handle that served a request, by its ports.
    struct Served {
        curl_socket_t socket = CURL_SOCKET_BAD;
        unsigned localPort = 0;
        unsigned peerPort = 0;
        long limitMs = 0; // the unacknowledged-data limit set on it; 0: none
    };
    std::vector<Served> served;

    // The current call.
    CURL* easy = nullptr;
    bool idempotent = true;
    int attempts = 0;          // requests libcurl started
    curl_off_t replyBytes = 0; // reply head and body bytes when the last one started
    curl_socket_t requestSocket = CURL_SOCKET_BAD; // its connection, while it lives
    long requestLimitMs = 0;                       // that connection's limit
    Clock::time_point requestStart;
    // A form post or an upload: its connection's limit is lifted once the peer acknowledged
    // part of it, so that a long body over a lossy link keeps its connection.
    bool stream = false;
    bool awaitingAck = false;
    unsigned long long ackedAtStart = 0;
    Clock::time_point nextLook;
    // The last request's connection ended after its limit with nothing acknowledged since the
    // request started: the peer cannot have read it.
    bool lostUnacknowledged = false;
    // The request's connection closed with no reply while the request may not go again: the
    // next connection the transfer opens is refused, before it costs a connect.
    bool refusePending = false;
    bool refused = false; // the transfer ended instead of a resend
};

// Sets libcurl's pre-request callback on easy for its next transfer, with the guard of the set
// that easy's sockets report to (see SocketWatch.h); the set must outlive the handle.
void WatchResends(CURL* easy, SocketSet& set);

// Starts a call on the handle: whether its request may be sent twice, whether it streams a body.
void BeginCall(ResendGuard& guard, CURL* easy, bool idempotent, bool stream) noexcept;

// Looks whether the peer acknowledged part of a streamed request yet, now and then.
void LookForAcknowledgement(ResendGuard& guard) noexcept;

// After each step of the transfer: costs a flag's test unless a streamed request waits for its
// first acknowledgement.
inline void NoteProgress(ResendGuard& guard) noexcept {
    if (guard.awaitingAck) {
        LookForAcknowledgement(guard);
    }
}

// The call's transfer ended: later closes of its connections concern no request.
void EndCall(ResendGuard& guard) noexcept;

// libcurl closes the socket: the guard looks at it first when it carried the current request.
void ConnectionClosing(ResendGuard& guard, curl_socket_t socket) noexcept;

// libcurl opens a connection: false when it would carry a refused resend.
bool MayConnect(ResendGuard& guard) noexcept;

// CURLE_OK, or the call's result where the guard refused a resend: libcurl's code for the lost
// connection (a send failure, a receive failure or nothing returned) and detail telling so.
// libcurlText is libcurl's error text of the call so far.
CURLcode ResendVerdict(const ResendGuard& guard, const char* libcurlText, std::string& detail);

} // namespace dataaccess

#endif
