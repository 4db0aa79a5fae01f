#include "call/CallOptions.h"

#include "call/ParamKeys.h"
#include "call/ParamMap.h"

namespace dataaccess {

long ParseBoundMs(const std::string& text) noexcept {
    constexpr long long kMax = 2147483647;
    if (text.empty()) {
        return 0;
    }
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + (c - '0');
        if (value > kMax) {
            return 0;
        }
    }
    return static_cast<long>(value);
}

namespace {

// A bound given under key: its value, or the refusal.
std::string ReadBound(const CallTexts& texts, CallKey key, long& bound) {
    const std::string* text = texts.Find(key);
    if (text == nullptr) {
        return {};
    }
    bound = ParseBoundMs(*text);
    if (bound == 0) {
        return std::string(kEveryCallKey[static_cast<unsigned>(key)]) +
               " must be 1 to 2147483647 milliseconds";
    }
    return {};
}

} // namespace

std::string ReadCallOptions(const CallTexts& texts, CallOptions& options) {
    if (const std::string* tag = texts.Find(CallKey::CallTag)) {
        if (tag->empty()) {
            return std::string(kCallTagKey) + " must not be empty";
        }
        options.tagged = true;
        options.tag = *tag;
    }
    std::string refusal = ReadBound(texts, CallKey::TimeoutMs, options.timeoutMs);
    if (refusal.empty()) {
        refusal = ReadBound(texts, CallKey::ConnectTimeoutMs, options.connectTimeoutMs);
    }
    if (const std::string* bundle = texts.Find(CallKey::UploadCaPath)) {
        options.uploadCaPath = *bundle;
    }
    return refusal;
}

} // namespace dataaccess
