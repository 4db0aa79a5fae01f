// The functions that transfers hand to libcurl.
#ifndef DATAACCESS_TRANSPORT_CALLBACKS_H
#define DATAACCESS_TRANSPORT_CALLBACKS_H

#include "DataAccess/DataAccess.h"

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>

namespace dataaccess {

struct HttpTransport;

// What the progress callback of one upload works with; lives for that one transfer.
struct ProgressContext {
    UploadCallBack progressCallBack;
    void* userData;
    HttpTransport* transport;      // whose stop state can end the transfer; may be null
    std::uint32_t startGeneration; // the transport's stop generation when the upload began
};

// Whether the final reply head arrived whole (its blank line after a status that is not 1xx).
struct HeadState {
    bool interim = false;
    bool ended = false;
};
std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* state);
// CURLE_PARTIAL_FILE for a transfer libcurl calls complete although the head never ended.
CURLcode CheckHead(CURLcode result, const HeadState& head);

// Appends the body bytes to a ResponseText; refuses them past its limit.
std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* target);
// Reports the end of the request body at once.
std::size_t ReadCallback(char* buffer, std::size_t size, std::size_t count, void* user);
// Prints header and data chunks to standard output, one line each.
int TraceCallback(CURL* handle, curl_infotype type, char* data, std::size_t size, void* user);
// Feeds the host's progress callback and stops the upload when asked to.
int ProgressCallback(void* context, curl_off_t downloadTotal, curl_off_t downloaded,
                     curl_off_t uploadTotal, curl_off_t uploaded);

// Turns the bytes uploaded so far into the host's signed 32-bit count, saturating.
int ClampProgress(curl_off_t uploaded) noexcept;

} // namespace dataaccess

#endif
