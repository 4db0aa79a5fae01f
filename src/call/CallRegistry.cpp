#include "call/CallRegistry.h"

#include <cstring>
#include <mutex>

namespace dataaccess {

const char* const kCancelledText = "the call was cancelled by CancelCalls";

namespace {

constexpr unsigned kShards = 16;

// Trivially destructible, so that calls from a host's global destructors still find it.
struct Shard {
    std::mutex lock;
    RunningCall* first = nullptr; // guarded by lock
};
Shard g_shards[kShards];

// The shard of the calling thread: threads take the shards in turn.
unsigned ShardOfThisThread() noexcept {
    static std::atomic<unsigned> next{0};
    thread_local const unsigned shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
    return shard;
}

} // namespace

CallRegistration::CallRegistration(RunningCall& call) noexcept : call_(call) {
    call_.shard = ShardOfThisThread();
    Shard& shard = g_shards[call_.shard];
    const std::lock_guard<std::mutex> lock(shard.lock);
    call_.next = shard.first;
    if (shard.first != nullptr) {
        shard.first->previous = &call_;
    }
    shard.first = &call_;
}

CallRegistration::~CallRegistration() {
    Shard& shard = g_shards[call_.shard];
    const std::lock_guard<std::mutex> lock(shard.lock);
    (call_.previous != nullptr ? call_.previous->next : shard.first) = call_.next;
    if (call_.next != nullptr) {
        call_.next->previous = call_.previous;
    }
}

WaitingIn::WaitingIn(RunningCall* call, CURLM* multi) noexcept : call_(call), previous_(nullptr) {
    if (call_ != nullptr) {
        const std::lock_guard<std::mutex> lock(g_shards[call_->shard].lock);
        previous_ = call_->wait;
        call_->wait = multi;
    }
}

WaitingIn::~WaitingIn() {
    if (call_ != nullptr) {
        const std::lock_guard<std::mutex> lock(g_shards[call_->shard].lock);
        call_->wait = previous_;
    }
}

namespace {

// Flags the call when its tag matches (any call for a null tag) and wakes its wait.
void Cancel(RunningCall& call, const char* tag) noexcept {
    if (tag != nullptr && (call.tag == nullptr || std::strcmp(call.tag, tag) != 0)) {
        return;
    }
    call.cancelled.store(true, std::memory_order_release);
    if (call.wait != nullptr) {
        // Thread-safe in libcurl; the multi stays alive while it is named here.
        curl_multi_wakeup(call.wait);
    }
}

} // namespace

void CancelRunningCalls(const char* tag) noexcept {
    for (Shard& shard : g_shards) {
        const std::lock_guard<std::mutex> lock(shard.lock);
        for (RunningCall* call = shard.first; call != nullptr; call = call->next) {
            Cancel(*call, tag);
        }
    }
}

void LockRegistryForFork() noexcept {
    for (Shard& shard : g_shards) {
        shard.lock.lock();
    }
}

void UnlockRegistryAfterFork(bool inChild) noexcept {
    for (Shard& shard : g_shards) {
        if (inChild) {
            for (RunningCall* call = shard.first; call != nullptr; call = call->next) {
                call->wait = nullptr;
            }
        }
        shard.lock.unlock();
    }
}

} // namespace dataaccess
