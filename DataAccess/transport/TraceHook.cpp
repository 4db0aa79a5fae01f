#include "transport/TraceHook.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <mutex>
#include <string>
#include <string_view>

namespace dataaccess {

namespace {

struct Hook {
    TraceCallBack callBack = nullptr;
    void* userData = nullptr;
};

std::mutex g_hookMutex; // guards g_hook; held only to read or replace it
Hook g_hook;
std::atomic<bool> g_hookSet{false};

Hook CurrentHook() noexcept {
    const std::lock_guard<std::mutex> lock(g_hookMutex);
    return g_hook;
}

bool StartsWithName(std::string_view line, std::string_view name) noexcept {
    if (line.size() <= name.size() || line[name.size()] != ':') {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) {
            return false;
        }
    }
    return true;
}

// Header lines whose values are credentials.
constexpr std::string_view kSecretHeaders[] = {"authorization", "proxy-authorization", "cookie"};

void Emit(const Hook& hook, const char* prefix, std::string_view line) noexcept {
    try {
        std::string text(prefix, 2);
        std::string_view shown = line;
        for (const std::string_view name : kSecretHeaders) {
            if (StartsWithName(line, name)) {
                shown = line.substr(0, name.size() + 1); // the name as sent, and its colon
                break;
            }
        }
        text.append(shown);
        if (shown.size() != line.size()) {
            text.append(" ***");
        }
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
    const std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = Hook{callBack, callBack != nullptr ? userData : nullptr};
    g_hookSet.store(callBack != nullptr, std::memory_order_relaxed);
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
    const Hook hook = CurrentHook();
    if (hook.callBack == nullptr) {
        return;
    }
    std::string_view rest(data, size);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        Emit(hook, prefix, line);
    }
}

} // namespace dataaccess
