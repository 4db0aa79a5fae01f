// Easy handles kept between calls with their live connections, TLS sessions and DNS answers, so
// that a call after the first rides a connection that is already open. libcurl's shared
// connection cache is not safe across threads in the libcurl this library is built for, so whole
// handles are pooled: a handle serves one transfer at a time, and the pool's lock is held only to
// take or give back a handle. Each easy handle is kept with the multi handle that drives its
// transfers (so that a cancel can wake it); the multi holds the connections and DNS answers, the
// easy its TLS sessions, so the two travel together.
//
// Handles are kept apart by what libcurl cannot see when it matches a connection for reuse: the
// trust store that verified it (installed through a TLS context callback), the addresses that
// the library pinned for its names, and the host's pinned public keys byte for byte (libcurl
// compares those without regard to case; see ConnectionOptions.h). Where the transfer checks its CA
// bundle only as it makes a connection, a kept connection rides on whatever the bundle became
// since; otherwise a handle whose connections were verified with a version of the bundle that has
// changed on disk since is closed instead of reused. A handle whose connections hold unread input
// or were closed by their server is closed too (see SocketWatch.h).
#ifndef DATAACCESS_POOL_HANDLEPOOL_H
#define DATAACCESS_POOL_HANDLEPOOL_H

#include "http/CurlHandles.h"
#include "platform/FileIdentity.h"
#include "http/KeptUrl.h"
#include "net/SocketWatch.h"
#include "pool/HandleOptions.h"
#include "runtime/Tunables.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dataaccess {

struct PoolKey {
    std::string trust; // the CA bundle path of the handle's transfers; empty: the default store
    std::string route; // the pinned addresses and proxy of its transfers; empty: none
    bool operator==(const PoolKey& o) const noexcept {
        return trust == o.trust && route == o.route;
    }
};

struct PoolLimits {
    std::size_t idlePerKey = kIdleHandlesPerKey;       // idle handles kept for one key
    std::size_t idleTotal = kIdleHandlesInAll;         // idle handles kept in all
    std::chrono::seconds maxIdle{kHandleMaxIdle};      // idle longer: closed with its connections
    long connectionsPerHandle = kConnectionsPerHandle; // CURLOPT_MAXCONNECTS of every transfer
};

class HandlePool;

// An easy handle, the multi handle that drives it and the sockets of their connections; the easy
// is added to the multi only while a transfer runs. The easy goes first, then the multi with the
// connections it kept, then the set those connections reported to, then the parsed URL the easy
// was given.
struct TransferHandles {
    KeptUrl url;
    std::unique_ptr<SocketSet> sockets;
    MultiHandle multi;
    EasyHandle easy;
    explicit operator bool() const noexcept { return sockets && easy && multi; }
    void Release() noexcept {
        static_cast<void>(easy.release());
        static_cast<void>(multi.release());
        static_cast<void>(sockets.release());
    }
};

// An easy handle lent to one transfer. When the lease ends the handle goes back to the pool if
// the transfer marked it reusable, and is closed otherwise.
class HandleLease {
public:
    HandleLease() = default;
    HandleLease(HandleLease&& other) noexcept = default;
    HandleLease& operator=(HandleLease&& other) noexcept;
    ~HandleLease();

    CURL* get() const noexcept { return handles_.easy.get(); }
    CURLM* multi() const noexcept { return handles_.multi.get(); }
    // The sockets of the handle's connections; set while the lease holds a handle.
    SocketSet* Sockets() const noexcept { return handles_.sockets.get(); }
    // The parsed URL the handle was last given.
    KeptUrl& Url() noexcept { return handles_.url; }
    explicit operator bool() const noexcept { return static_cast<bool>(handles_); }

    // The bundle version that verified the handle's connections so far, if any did TLS.
    const std::optional<FileIdentity>& VerifiedWith() const noexcept { return verifiedWith_; }
    // The transfer ended well: keep the handle, its connections verified with this version.
    void KeepAfterwards(std::optional<FileIdentity> verifiedWith) noexcept;

    // The kind of call whose options the handle holds (see HandleOptions.h); one not kept, as
    // a handle at libcurl's defaults, fresh or renewed.
    const HandleKind& OptionsKind() const noexcept { return optionsKind_; }
    // The handle holds the options of that kind of call from now on.
    void HoldOptions(const HandleKind& kind) noexcept { optionsKind_ = kind; }

    // Puts a fresh easy handle at libcurl's defaults in place of this one, keeping the multi
    // handle with its connections and DNS answers (the easy's TLS sessions go with it). false,
    // with the lease unchanged, when libcurl cannot make one. curl_easy_reset is not used: when
    // memory runs out inside it, it leaves a handle that is neither reset nor usable, and says
    // nothing. ResetHandle (HandleOptions.h) decides when.
    bool RenewEasy() noexcept;

private:
    friend class HandlePool;
    void Return() noexcept;

    HandlePool* pool_ = nullptr;
    PoolKey key_;
    std::string origin_;
    TransferHandles handles_;
    std::optional<FileIdentity> verifiedWith_;
    HandleKind optionsKind_;
    bool reusable_ = false;
};

class HandlePool {
public:
    explicit HandlePool(bool enabled, PoolLimits limits = PoolLimits{});
    ~HandlePool();
    HandlePool(const HandlePool&) = delete;
    HandlePool& operator=(const HandlePool&) = delete;

    // An idle handle of that key whose last transfer went to the same origin (the URL's scheme,
    // host and port), or a fresh one; empty when libcurl cannot make one. bundle is the file
    // that the key's trust stands for, checked when the handle did TLS before; empty when the
    // transfer checks it itself whenever it makes a connection.
    HandleLease Take(const PoolKey& key, const std::string& origin, const std::string& bundle);

    const PoolLimits& Limits() const noexcept { return limits_; }
    bool Enabled() const noexcept { return enabled_ && !closed_.load(std::memory_order_relaxed); }
    std::size_t IdleCount();

    // Closes every idle handle; handles given back afterwards are closed too.
    void Close() noexcept;

    // Around fork(): the child starts with an empty pool, and leaves the parent's handles and
    // their connections alone (closing them would end the parent's TLS sessions).
    void LockForFork() noexcept { mutex_.lock(); }
    void UnlockAfterFork(bool inChild) noexcept;

private:
    friend class HandleLease;
    struct Idle {
        PoolKey key;
        std::string origin; // scheme, host and port of its last transfer
        TransferHandles handles;
        std::optional<FileIdentity> verifiedWith;
        std::chrono::steady_clock::time_point since;
        HandleKind optionsKind;
    };

    void Give(HandleLease& lease) noexcept;
    // With the lock held: forgets the handles inherited from a parent process.
    void AbandonIfForked() noexcept;

    const bool enabled_;
    const PoolLimits limits_;
    std::atomic<bool> closed_{false};
    std::mutex mutex_;
    std::vector<Idle> idle_;   // oldest first
    unsigned long generation_; // the fork generation the handles were made in
};

} // namespace dataaccess

#endif
