#include "transport/Callbacks.h"

#include "transport/Routing.h"

#include "transport/HostBuffer.h"
#include "transport/TraceHook.h"
#include "transport/UploadStop.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

namespace dataaccess {

namespace {
constexpr std::size_t kWriteFailed = ~static_cast<std::size_t>(0);

bool SameLetters(const char* text, std::size_t length, const char* lower) noexcept {
    if (std::strlen(lower) != length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) {
            return false;
        }
    }
    return true;
}
} // namespace

std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* target) {
    auto* body = static_cast<ResponseBody*>(target);
    if (body == nullptr || data == nullptr) {
        return kWriteFailed;
    }
    return body->Append(data, size * count) ? count : kWriteFailed;
}

std::size_t ReadCallback(char*, std::size_t, std::size_t, void*) {
    return 0;
}

int TraceCallback(CURL*, curl_infotype type, char* data, std::size_t size, void*) {
    const char* tag = nullptr;
    switch (type) {
    case CURLINFO_HEADER_IN:
        tag = "[HEADER_IN]";
        break;
    case CURLINFO_HEADER_OUT:
        tag = "[HEADER_OUT]";
        break;
    case CURLINFO_DATA_IN:
        tag = "[DATA_IN]";
        break;
    case CURLINFO_DATA_OUT:
        tag = "[DATA_OUT]";
        break;
    default:
        return 0;
    }
    // %.*s stops at the data size or at a zero byte, whichever comes first.
    const int shown = size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    std::printf("%s%.*s\n", tag, shown, data);
    return 0;
}

int DebugCallback(CURL* handle, curl_infotype type, char* data, std::size_t size, void* user) {
    const auto* printed = static_cast<const bool*>(user);
    if (printed != nullptr && *printed) {
        TraceCallback(handle, type, data, size, nullptr);
    }
    ForwardToTraceHook(type, data, size);
    return 0;
}

int ClampProgress(curl_off_t uploaded) noexcept {
    if (uploaded > INT_MAX) {
        return INT_MAX;
    }
    return uploaded < 0 ? 0 : static_cast<int>(uploaded);
}

int ProgressCallback(void* context, curl_off_t, curl_off_t, curl_off_t uploadTotal,
                     curl_off_t uploaded) {
    const auto* progress = static_cast<const ProgressContext*>(context);
    if (progress == nullptr) {
        return 0;
    }
    // Looked at in every phase, connecting and the TLS handshake included.
    if (progress->stop != nullptr && progress->stop->Stopped(progress->begun)) {
        return -1;
    }
    if (progress->progressCallBack != nullptr && uploadTotal != 0) {
        try {
            progress->progressCallBack(0, ClampProgress(uploaded), progress->userData);
        } catch (...) {
            return -1; // a host callback that throws ends its upload instead of unwinding libcurl
        }
    }
    return 0;
}

bool LeavesHttps(const char* location, std::size_t length) noexcept {
    std::size_t i = 0;
    while (i < length && (location[i] == ' ' || location[i] == '\t')) {
        ++i;
    }
    const std::size_t start = i;
    if (i == length || !std::isalpha(static_cast<unsigned char>(location[i]))) {
        return false;
    }
    while (i < length && (std::isalnum(static_cast<unsigned char>(location[i])) ||
                          location[i] == '+' || location[i] == '-' || location[i] == '.')) {
        ++i;
    }
    if (i == length || location[i] != ':') {
        return false; // relative: the redirect keeps https
    }
    return !SameLetters(location + start, i - start, "https");
}

namespace {

// Keeps a line of the head as received, ended by CRLF, while the head has room for it.
void KeepLine(std::string& lines, const char* data, std::size_t n) noexcept {
    std::size_t length = n;
    while (length > 0 && (data[length - 1] == '\n' || data[length - 1] == '\r')) {
        --length;
    }
    if (lines.size() + length + 2 > kMaxHeadBytes) {
        return;
    }
    try {
        lines.append(data, length).append("\r\n");
    } catch (...) {
        // Out of memory: the head handed to the host lacks this line.
    }
}

} // namespace

std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* state) {
    auto* head = static_cast<HeadState*>(state);
    const std::size_t n = size * count;
    const bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        head->lines.clear(); // a later response's head replaces an earlier one's
        KeepLine(head->lines, data, n);
    } else if (!blank && !head->ended) {
        KeepLine(head->lines, data, n); // not the trailers after the head
    }
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        const char* space = static_cast<const char*>(std::memchr(data, ' ', n));
        int status = 0;
        for (const char* p = space != nullptr ? space + 1 : data + n;
             p < data + n && std::isdigit(static_cast<unsigned char>(*p)) && status < 1000; ++p) {
            status = status * 10 + (*p - '0');
        }
        head->status = status;
        head->interim = status >= 100 && status < 200;
        head->ended = false;
    } else if (blank) {
        head->ended = !head->interim;
    } else if (head->followsRedirects && head->status >= 300 && head->status < 400 && n > 9 &&
               SameLetters(data, 9, "location:")) {
        const char* scheme = nullptr;
        if (curl_easy_getinfo(head->easy, CURLINFO_SCHEME, &scheme) == CURLE_OK &&
            scheme != nullptr && SameLetters(scheme, std::strlen(scheme), "https") &&
            LeavesHttps(data + 9, n - 9)) {
            // Never from https to plain text: end the transfer before libcurl follows it.
            head->refusedRedirect = true;
            return 0;
        }
        if (head->pins != nullptr && !PinRedirect(head->easy, *head->pins, data + 9, n - 9)) {
            return 0; // its target is unknown to the host's DNS servers
        }
    }
    return n;
}

} // namespace dataaccess
