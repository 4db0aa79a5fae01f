// The calls running now, so that CancelCalls can end them by their tag. Each call registers for
// its whole length; while it waits (for the network, or for a name through the host's DNS
// servers) it names the libcurl multi handle it waits in, so that a cancel wakes it at once.
// The registry is split in shards, each thread registering in its own, so that calls on
// different threads do not contend for one lock; CancelCalls goes through all of them. A shard's
// lock is held only to add, remove or flag entries and to wake their waits, never while host
// code or a transfer runs.
#ifndef DATAACCESS_CALL_CALLREGISTRY_H
#define DATAACCESS_CALL_CALLREGISTRY_H

#include <curl/curl.h>

#include <atomic>

namespace dataaccess {

// The errorText of a cancelled call.
extern const char* const kCancelledText;

// One call running now; lives on the calling thread's stack for the whole call.
struct RunningCall {
    const char* tag = nullptr; // the call's "calltag"; null: untagged
    std::atomic<bool> cancelled{false};
    CURLM* wait = nullptr;           // what the call waits in now; guarded by the registry's lock
    unsigned shard = 0;              // the part of the registry it is listed in
    RunningCall* previous = nullptr; // that part's list; guarded by its lock
    RunningCall* next = nullptr;

    bool Cancelled() const noexcept { return cancelled.load(std::memory_order_acquire); }
};

// Registers a call for as long as it lives.
class CallRegistration {
public:
    explicit CallRegistration(RunningCall& call) noexcept;
    ~CallRegistration();
    CallRegistration(const CallRegistration&) = delete;
    CallRegistration& operator=(const CallRegistration&) = delete;

private:
    RunningCall& call_;
};

// While it lives, a cancel of the call wakes its waits in multi. Null call: nothing.
class WaitingIn {
public:
    WaitingIn(RunningCall* call, CURLM* multi) noexcept;
    ~WaitingIn();
    WaitingIn(const WaitingIn&) = delete;
    WaitingIn& operator=(const WaitingIn&) = delete;

private:
    RunningCall* call_;
    CURLM* previous_;
};

// Flags and wakes every registered call whose tag equals tag; every call when tag is null.
void CancelRunningCalls(const char* tag) noexcept;

// fork(): the registry's locks are taken before and released after it. In the child the calls of
// the parent's other threads stay listed (their memory is still there) but wait in nothing, so a
// cancel in the child never wakes a wait of the parent.
void LockRegistryForFork() noexcept;
void UnlockRegistryAfterFork(bool inChild) noexcept;

} // namespace dataaccess

#endif
