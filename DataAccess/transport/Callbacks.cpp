#include "transport/Callbacks.h"

#include "transport/HttpTransport.h"
#include "transport/ResponseText.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace dataaccess {

namespace {
constexpr std::size_t kWriteFailed = ~static_cast<std::size_t>(0);
} // namespace

std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* target) {
    auto* response = static_cast<ResponseText*>(target);
    if (response == nullptr || data == nullptr) {
        return kWriteFailed;
    }
    const std::size_t offered = size * count;
    const std::size_t room = response->limit - std::min(response->limit, response->bytes.size());
    if (offered > room) {
        // Keep what fits so the host still gets every byte up to the limit, then fail.
        response->bytes.append(data, room);
        return kWriteFailed;
    }
    response->bytes.append(data, offered);
    return count;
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
    if (progress->progressCallBack != nullptr) {
        if (uploadTotal == 0) {
            return 0;
        }
        progress->progressCallBack(0, ClampProgress(uploaded), progress->userData);
    }
    if (progress->transport != nullptr &&
        progress->transport->stopGeneration.load(std::memory_order_relaxed) !=
            progress->startGeneration) {
        return -1;
    }
    return 0;
}

std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* state) {
    auto* head = static_cast<HeadState*>(state);
    const std::size_t n = size * count;
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        const char* space = static_cast<const char*>(std::memchr(data, ' ', n));
        head->interim =
            space != nullptr && static_cast<std::size_t>(space - data) + 1 < n && space[1] == '1';
        head->ended = false;
    } else if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) {
        head->ended = !head->interim;
    }
    return n;
}

CURLcode CheckHead(CURLcode result, const HeadState& head) {
    return result == CURLE_OK && !head.ended ? CURLE_PARTIAL_FILE : result;
}

} // namespace dataaccess
