#include "trace/TraceHook.h"

#include "trace/TraceMask.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

namespace dataaccess {

namespace {

struct Hook {
    TraceCallBack callBack = nullptr;
    void* userData = nullptr;
};

// The hook and the calls of it that run. A change of the hook waits until the calls of the
// hooks before it have ended, except those of threads that themselves wait in SetTraceHook
// (a hook that changes the hook): those would wait for each other, or for themselves.
struct HookState {
    std::mutex mutex;              // held to read or change the fields, never while the hook runs
    std::condition_variable ended; // a call of an earlier hook ended, or a waiter came
    Hook hook;
    std::uint64_t generation = 0; // advanced by every change of the hook
    int runningNow = 0;           // calls of the current hook
    int runningEarlier = 0;       // calls of earlier hooks
    int heldByWaiters = 0;        // of those, the calls whose threads wait in SetTraceHook
};

// Never destroyed: a host's exit handlers and global destructors may still make traced calls.
union StateStorage {
    StateStorage() : state() {}
    ~StateStorage() {}
    HookState state;
};
StateStorage g_storage;
HookState& g_state = g_storage.state;
std::atomic<bool> g_hookSet{false};
// g_state.generation, read without the lock: a call stops before its next line once the hook
// was changed (by its own hook too).
std::atomic<std::uint64_t> g_generation{0};

// Calls of the hook running on this thread: a hook may call the library, which traces again.
thread_local int t_depth = 0;
// Whether a masked header line of this thread's transfer may go on in a folded line.
thread_local bool t_foldMasked = false;

void Emit(const Hook& hook, const char* prefix, std::string_view line, bool header) noexcept {
    try {
        std::string text(prefix, 2);
        AppendMaskedLine(text, line, header, t_foldMasked);
        const int length = text.size() > static_cast<std::size_t>(INT_MAX)
                               ? INT_MAX
                               : static_cast<int>(text.size());
        hook.callBack(text.c_str(), length, hook.userData);
    } catch (...) {
        // Neither a failed allocation nor a host callback that throws may unwind into libcurl.
    }
}

} // namespace

void SetTraceHook(TraceCallBack callBack, void* userData) noexcept {
    std::unique_lock<std::mutex> lock(g_state.mutex);
    g_state.hook = Hook{callBack, callBack != nullptr ? userData : nullptr};
    g_hookSet.store(callBack != nullptr, std::memory_order_relaxed);
    g_generation.store(++g_state.generation, std::memory_order_release);
    g_state.runningEarlier += g_state.runningNow;
    g_state.runningNow = 0;
    g_state.heldByWaiters += t_depth;
    g_state.ended.notify_all();
    g_state.ended.wait(lock, [] { return g_state.runningEarlier == g_state.heldByWaiters; });
    g_state.heldByWaiters -= t_depth;
}

bool TraceHookSet() noexcept {
    return g_hookSet.load(std::memory_order_relaxed);
}

void ForwardToTraceHook(curl_infotype type, const char* data, std::size_t size) noexcept {
    const char* prefix = nullptr;
    switch (type) {
    case CURLINFO_TEXT:
        prefix = "* ";
        break;
    case CURLINFO_HEADER_OUT:
        prefix = "> ";
        break;
    case CURLINFO_HEADER_IN:
        prefix = "< ";
        break;
    default:
        return; // bodies and TLS records are never traced
    }
    if (!TraceHookSet()) {
        return;
    }
    Hook hook;
    std::uint64_t generation = 0;
    {
        const std::lock_guard<std::mutex> lock(g_state.mutex);
        hook = g_state.hook;
        if (hook.callBack == nullptr) {
            return;
        }
        generation = g_state.generation;
        ++g_state.runningNow;
    }
    ++t_depth;
    const bool header = type != CURLINFO_TEXT;
    if (!header) {
        t_foldMasked = false;
    }
    std::string_view rest(data, size);
    while (!rest.empty() && g_generation.load(std::memory_order_acquire) == generation) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        Emit(hook, prefix, line, header);
    }
    --t_depth;
    const std::lock_guard<std::mutex> lock(g_state.mutex);
    if (generation == g_state.generation) {
        --g_state.runningNow;
    } else {
        --g_state.runningEarlier;
        g_state.ended.notify_all();
    }
}

void LockTraceHookForFork() noexcept {
    g_state.mutex.lock();
}

void UnlockTraceHookAfterFork(bool inChild) noexcept {
    if (inChild) {
        // Only the forking thread lives on: its own calls of the hook are all that run, and
        // nobody waits. The condition variable may still count the parent's waiters.
        g_generation.store(++g_state.generation, std::memory_order_release);
        g_state.runningNow = 0;
        g_state.runningEarlier = t_depth;
        g_state.heldByWaiters = 0;
        new (&g_state.ended) std::condition_variable;
    }
    g_state.mutex.unlock();
}

} // namespace dataaccess
