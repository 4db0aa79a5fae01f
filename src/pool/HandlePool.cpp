#include "pool/HandlePool.h"

#include "runtime/ForkGeneration.h"

#include <algorithm>
#include <new>

namespace dataaccess {

using Clock = std::chrono::steady_clock;

HandleLease& HandleLease::operator=(HandleLease&& other) noexcept {
    if (this != &other) {
        Return();
        pool_ = other.pool_;
        key_ = std::move(other.key_);
        origin_ = std::move(other.origin_);
        handles_ = std::move(other.handles_);
        verifiedWith_ = std::move(other.verifiedWith_);
        optionsKind_ = other.optionsKind_;
        reusable_ = other.reusable_;
        other.pool_ = nullptr;
    }
    return *this;
}

HandleLease::~HandleLease() {
    Return();
}

void HandleLease::KeepAfterwards(std::optional<FileIdentity> verifiedWith) noexcept {
    reusable_ = true;
    if (verifiedWith) {
        verifiedWith_ = verifiedWith;
    }
}

bool HandleLease::RenewEasy() noexcept {
    EasyHandle fresh(curl_easy_init());
    if (!fresh) {
        return false;
    }
    handles_.easy = std::move(fresh);
    handles_.url.text.clear(); // the parsed URL was the old handle's option
    optionsKind_ = HandleKind{};
    return true;
}

void HandleLease::Return() noexcept {
    if (pool_ != nullptr && handles_ && reusable_) {
        pool_->Give(*this);
    }
    // Closes handles the pool did not take, with their connections.
    handles_.easy.reset();
    handles_.multi.reset();
    handles_.sockets.reset();
    pool_ = nullptr;
}

HandlePool::HandlePool(bool enabled, PoolLimits limits)
    : enabled_(enabled), limits_(limits), generation_(ForkGeneration()) {}

HandlePool::~HandlePool() {
    Close();
}

void HandlePool::AbandonIfForked() noexcept {
    const unsigned long now = ForkGeneration();
    if (now == generation_) {
        return;
    }
    for (Idle& idle : idle_) {
        idle.handles.Release(); // the parent's: never touched here
    }
    idle_.clear();
    generation_ = now;
}

void HandlePool::UnlockAfterFork(bool inChild) noexcept {
    if (inChild) {
        AbandonIfForked();
    }
    mutex_.unlock();
}

std::size_t HandlePool::IdleCount() {
    const std::lock_guard<std::mutex> lock(mutex_);
    AbandonIfForked();
    return idle_.size();
}

void HandlePool::Close() noexcept {
    std::vector<Idle> closing;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closed_.store(true);
        AbandonIfForked();
        closing.swap(idle_);
    }
    // Closed outside the lock: closing a TLS connection talks to its server.
}

HandleLease HandlePool::Take(const PoolKey& key, const std::string& origin,
                             const std::string& bundle) {
    HandleLease lease;
    lease.pool_ = this;
    while (Enabled()) {
        std::vector<Idle> expired;
        std::optional<Idle> found;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            AbandonIfForked();
            // Handles are given back in time order, so those idle too long come first.
            const Clock::time_point oldest = Clock::now() - limits_.maxIdle;
            const auto fresh = std::find_if(idle_.begin(), idle_.end(),
                                            [&](const Idle& i) { return i.since >= oldest; });
            if (fresh != idle_.begin()) {
                std::move(idle_.begin(), fresh, std::back_inserter(expired));
                idle_.erase(idle_.begin(), fresh);
            }
            // The most recently used handle of the same origin, its connections the likeliest
            // alive. Never one of another origin: its connections are of no use here, and the
            // thread that uses it would have to open its own again.
            const auto match = std::find_if(idle_.rbegin(), idle_.rend(), [&](const Idle& i) {
                return i.key == key && i.origin == origin;
            });
            if (match != idle_.rend()) {
                found = std::move(*match);
                idle_.erase(std::next(match).base());
            }
        }
        if (!found) {
            break;
        }
        if (!bundle.empty() && found->verifiedWith &&
            CurrentIdentity(bundle) != found->verifiedWith) {
            continue; // the bundle changed since it verified these connections: close them
        }
        if (!SocketsQuiet(*found->handles.sockets)) {
            continue; // unread input or closed by the server: never handed to this call
        }
        // The kept handle's key and origin equal the call's: taken over, not copied.
        lease.key_ = std::move(found->key);
        lease.origin_ = std::move(found->origin);
        lease.handles_ = std::move(found->handles);
        lease.verifiedWith_ = found->verifiedWith;
        lease.optionsKind_ = found->optionsKind;
        return lease;
    }
    lease.key_ = key;
    lease.origin_ = origin;
    lease.handles_.sockets.reset(new (std::nothrow) SocketSet);
    if (lease.handles_.sockets) {
        lease.handles_.multi.reset(curl_multi_init());
        lease.handles_.easy.reset(curl_easy_init());
    }
    if (lease.handles_.multi) {
        curl_multi_setopt(lease.handles_.multi.get(), CURLMOPT_MAXCONNECTS,
                          limits_.connectionsPerHandle);
    }
    return lease;
}

void HandlePool::Give(HandleLease& lease) noexcept {
    if (!Enabled()) {
        return;
    }
    // It keeps nothing of the call it served: the options of a kind that is kept, less those
    // that point into the call, or else libcurl's defaults. The connections and DNS answers
    // stay either way. A handle that cannot be renewed is closed, never kept.
    if (!ResetHandle(lease, nullptr)) {
        return;
    }
    std::vector<Idle> evicted;
    try {
        const std::lock_guard<std::mutex> lock(mutex_);
        AbandonIfForked();
        if (closed_.load()) {
            return;
        }
        const auto sameKey = [&](const Idle& i) { return i.key == lease.key_; };
        if (static_cast<std::size_t>(std::count_if(idle_.begin(), idle_.end(), sameKey)) >=
            limits_.idlePerKey) {
            const auto oldest = std::find_if(idle_.begin(), idle_.end(), sameKey);
            evicted.push_back(std::move(*oldest));
            idle_.erase(oldest);
        }
        if (idle_.size() >= limits_.idleTotal) {
            evicted.push_back(std::move(idle_.front()));
            idle_.erase(idle_.begin());
        }
        idle_.push_back(Idle{std::move(lease.key_), std::move(lease.origin_),
                             std::move(lease.handles_), std::move(lease.verifiedWith_),
                             Clock::now(), lease.optionsKind_});
    } catch (...) {
        // Out of memory: the handle is closed instead of kept.
    }
}

} // namespace dataaccess
