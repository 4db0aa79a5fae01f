#include "transport/CallRegistry.h"

#include <cstring>
#include <mutex>

namespace dataaccess {

const char* const kCancelledText = "the call was cancelled by CancelCalls";

namespace {

// Both trivially destructible, so that calls from a host's global destructors still find them.
std::mutex g_lock;
RunningCall* g_first = nullptr; // guarded by g_lock

} // namespace

CallRegistration::CallRegistration(RunningCall& call) noexcept : call_(call) {
    const std::lock_guard<std::mutex> lock(g_lock);
    call_.next = g_first;
    if (g_first != nullptr) {
        g_first->previous = &call_;
    }
    g_first = &call_;
}

CallRegistration::~CallRegistration() {
    const std::lock_guard<std::mutex> lock(g_lock);
    (call_.previous != nullptr ? call_.previous->next : g_first) = call_.next;
    if (call_.next != nullptr) {
        call_.next->previous = call_.previous;
    }
}

WaitingIn::WaitingIn(RunningCall* call, CURLM* multi) noexcept : call_(call), previous_(nullptr) {
    if (call_ != nullptr) {
        const std::lock_guard<std::mutex> lock(g_lock);
        previous_ = call_->wait;
        call_->wait = multi;
    }
}

WaitingIn::~WaitingIn() {
    if (call_ != nullptr) {
        const std::lock_guard<std::mutex> lock(g_lock);
        call_->wait = previous_;
    }
}

void CancelRunningCalls(const char* tag) noexcept {
    const std::lock_guard<std::mutex> lock(g_lock);
    for (RunningCall* call = g_first; call != nullptr; call = call->next) {
        if (tag != nullptr && (call->tag == nullptr || std::strcmp(call->tag, tag) != 0)) {
            continue;
        }
        call->cancelled.store(true, std::memory_order_release);
        if (call->wait != nullptr) {
            // Thread-safe in libcurl; the multi stays alive while it is named here.
            curl_multi_wakeup(call->wait);
        }
    }
}

} // namespace dataaccess
