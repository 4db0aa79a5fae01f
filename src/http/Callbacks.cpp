#include "http/Callbacks.h"

#include "http/RedirectPolicy.h"
#include "buffers/HostBuffer.h"
#include "runtime/Tunables.h"
#include "trace/TraceHook.h"
#include "call/UploadStop.h"

#include <climits>
#include <cstdio>

namespace dataaccess {

namespace {
constexpr std::size_t kWriteFailed = ~static_cast<std::size_t>(0);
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

namespace {
// Whether a line that follows an ended head opens the next one: libcurl's status lines begin
// with "HTTP/" in any case (its own for HTTP/2), trailer lines with a header name, which holds
// no slash.
bool IsStatusLine(const char* data, std::size_t n) noexcept {
    constexpr char kPrefix[] = "http/";
    if (n < sizeof kPrefix - 1) {
        return false;
    }
    for (std::size_t i = 0; i < sizeof kPrefix - 1; ++i) {
        const char c =
            data[i] >= 'A' && data[i] <= 'Z' ? static_cast<char>(data[i] - 'A' + 'a') : data[i];
        if (c != kPrefix[i]) {
            return false;
        }
    }
    return true;
}
} // namespace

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
    if (n == 0) {
        return 0;
    }
    // libcurl ends a head at a line that begins with CR or LF.
    if (data[0] == '\r' || data[0] == '\n') {
        head->ended = !head->interim;
        head->opening = true;
        if (head->redirects != nullptr &&
            !JudgeRedirect(*head->redirects, head->easy, head->status, head->location)) {
            return 0; // ends the transfer before libcurl follows the redirect
        }
        return n;
    }
    if (head->opening && !IsStatusLine(data, n)) {
        return n; // a trailer after the body: the head it follows stays ended
    }
    if (head->opening) {
        // libcurl hands a head's first line over only once it parsed it as the status line.
        long status = 0;
        curl_easy_getinfo(head->easy, CURLINFO_RESPONSE_CODE, &status);
        head->opening = false;
        head->status = status;
        head->interim = status >= 100 && status < 200;
        head->ended = false;
        head->location.reset();
        head->lines.clear(); // a later response's head replaces an earlier one's
        KeepLine(head->lines, data, n);
        return n;
    }
    KeepLine(head->lines, data, n);
    if (!head->location) {
        try {
            head->location = LocationValue(data, n);
        } catch (...) {
            if (head->redirects != nullptr) {
                head->redirects->refused = Refusal::OutOfMemory;
            }
            return 0; // the value cannot be judged
        }
        if (head->location && head->location->empty()) {
            head->location.reset(); // libcurl passes an empty value over
        }
    }
    return n;
}

} // namespace dataaccess
