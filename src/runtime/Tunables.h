// The library's tunables: every bound, size, count and time it chooses for itself, each with why
// it has the value it has. Values that libcurl, OpenSSL or a format impose are kept where they
// are read, not here. Changing one here changes what hosts see: the README and docs/ state most
// of them.
#ifndef DATAACCESS_RUNTIME_TUNABLES_H
#define DATAACCESS_RUNTIME_TUNABLES_H

#include <chrono>
#include <cstddef>

namespace dataaccess {

// --- Bounds of a call (a call's "connectTimeoutMs" and "timeoutMs" take their place)

// From the start of the call until connected (TCP and TLS, a name look-up included): long enough
// for a few lost SYNs and a slow TLS handshake, short enough that an unreachable service fails
// in good time.
constexpr std::chrono::seconds kDefaultConnectBound{20};
// The whole of a request, name look-up to last byte: requests carry small bodies both ways, so
// one still running after this long has stalled; a host that knows better gives "timeoutMs".
constexpr std::chrono::seconds kDefaultRequestBound{30};
// Form posts and uploads have no total bound (a large file may take long); nothing sent or
// received for this long ends them instead, so that a slow link is never cut while it moves.
constexpr std::chrono::seconds kDefaultStallBound{120};

// --- The pool of kept handles and their connections

// Idle handles kept for one trust store and route, and in all: enough for a host's usual few
// threads calling one service at once, few enough that idle connections stay a handful.
constexpr std::size_t kIdleHandlesPerKey = 8;
constexpr std::size_t kIdleHandlesInAll = 16;
// A handle idle longer is closed, its connections too: servers and proxies close idle
// connections after about a minute, and one they closed would only cost a failed reuse.
constexpr std::chrono::seconds kHandleMaxIdle{60};
// Connections one handle keeps (CURLOPT_MAXCONNECTS): room for the origins a call's redirects
// reach, while the idle sockets of the whole pool stay bounded (kIdleHandlesInAll times this).
constexpr long kConnectionsPerHandle = 4;
// TCP keep-alive on every connection: idle connections in the pool, and those of long uploads,
// are probed so that one that died silently is found, and middleboxes keep their state.
constexpr long kKeepAliveIdleSeconds = 30;
constexpr long kKeepAliveIntervalSeconds = 15;

// --- A kept connection that died silently

// The least time sent data may stay unacknowledged on a limited connection, and the limit in
// retransmission timeouts of the link: six covers the first two retransmissions with their
// backoff (one, then two more timeouts), so a link that loses a segment twice keeps its
// connection and one that answers nothing loses it (Linux, TCP_USER_TIMEOUT).
constexpr long kLeastUnacknowledgedMs = 1500;
constexpr long kRetransmissionTimeouts = 6;
// The same limit where TCP_MAXRT counts whole seconds and tells nothing of the link (Windows).
constexpr unsigned long kUnacknowledgedSeconds = 2;
// A connection that ended this much before its limit ran out was not ended by it.
constexpr long long kLimitSlackMs = 50;
// How often a streamed request's connection is asked whether the peer acknowledged any of it.
constexpr std::chrono::milliseconds kAcknowledgementLook{100};

// --- The transfer loop and its buffers

// The longest wait for the network between two looks at the transfer; libcurl's timers shorten
// it, and a cancel ends it at once.
constexpr int kLongestWaitMs = 1000;
// libcurl's receive buffer, which it allocates for each transfer and frees after it (only the
// bytes that arrive touch its pages): a large body arrives in a read or two per MiB, and as
// many write callbacks, instead of one per 16 KiB.
constexpr long kReceiveBufferBytes = 1024 * 1024;
// What libcurl reads from an upload's file and sends at a time. Four times its default: each
// round of its transfer loop (a poll, a read of the file, a send) then moves four times the
// bytes, which on a fast link is where a file upload's time goes beside the kernel's copies.
constexpr long kUploadFileBufferBytes = 256 * 1024;
// libcurl's default, set back after an upload: setting the size frees its buffer, so that a
// pooled handle keeps none.
constexpr long kUploadDefaultBufferBytes = 64 * 1024;
// The blocks of each of the three sizes above that libcurl's memory functions keep for the next
// transfer (runtime/BufferSlots.h): the ceiling of that cache, above the transfers a host runs at
// once; beyond it blocks come from malloc.
constexpr std::size_t kBufferSlots = 64;
// The largest response head kept for the host (status line and header lines): far above what
// the service sends, and a bound on what a hostile server can make the library hold.
constexpr std::size_t kMaxHeadBytes = 256 * 1024;
// A thread keeps its last head's buffer for the next head up to this capacity, so that a warm
// call's head allocates nothing, without keeping a huge head's memory for good.
constexpr std::size_t kSpareHeadCapacity = 16 * 1024;

// --- Host buffers

// Released buffers kept for reuse by later large bodies, whose pages are then mapped already: at
// most this many and this many bytes in all (whatever the number of threads), the memory a warm
// process holds for them; none smaller than kSmallestKept, whose pages cost little to fault in.
constexpr std::size_t kKeptBuffers = 8;
constexpr std::size_t kKeptBytes = 64u * 1024 * 1024;
constexpr std::size_t kSmallestKept = 64u * 1024;
// The least capacity of a growing body; it at least doubles with each growth.
constexpr std::size_t kFirstBodyCapacity = 64u * 1024;
// The most reserved ahead of what has arrived, by growth or for an announced length, so a false
// Content-Length cannot make the library allocate much that does not come.
constexpr std::size_t kMostBodyAhead = 64u * 1024 * 1024;

// --- Name look-ups through the call's own servers ("domainip")

// A look-up's bound when it is given none, and the longest it may be given.
constexpr long kLookupDefaultTimeoutMs = 5000;
constexpr long kLookupMaxTimeoutMs = 3600 * 1000;
// Bounds of one try's wait for an answer; c-ares doubles it on each round through the servers.
// The least keeps a try from being shorter than a nearby server's answer; the most keeps one
// lost answer from taking a bound's whole time.
constexpr long kLookupMinTryMs = 10;
constexpr long kLookupMaxTryMs = 2000;
// Rounds through the servers at most, however long the bound.
constexpr int kLookupMaxTries = 8;

// --- Trust stores

// Parsed CA bundles kept (least recently used dropped first): a host uses one or two.
constexpr std::size_t kMaxTrustBundles = 8;
// The largest bundle file read: many times any real bundle, and a bound on what a file put in
// its place makes the library parse and hold.
constexpr long long kMaxTrustBundleBytes = 16ll * 1024 * 1024;
// The system's list of roots is read again at the latest this long after the last read, for a
// change the system did not announce.
constexpr std::chrono::minutes kSystemRootsMaxAge{5};
// How long the system's chain engine may spend fetching a root it trusts but has not downloaded
// yet, while a TLS handshake waits for it.
constexpr unsigned long kChainRetrievalMs = 10000;

} // namespace dataaccess

#endif
