// The functions that transfers hand to libcurl. None of them lets an exception reach libcurl.
#ifndef DATAACCESS_HTTP_CALLBACKS_H
#define DATAACCESS_HTTP_CALLBACKS_H

#include "DataAccess/DataAccess.h"

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace dataaccess {

struct RedirectCheck;
struct UploadStop;

// What the progress callback of one upload works with; lives for that one transfer.
struct ProgressContext {
    UploadCallBack progressCallBack; // the host's; may be null
    void* userData;
    const UploadStop* stop; // whose StopUploads ends the transfer; may be null
    std::uint32_t begun;    // the stop generation when the upload began
};

// What the reply heads of one transfer showed, as libcurl read them: whether the final head
// arrived whole (its blank line after a status that is not 1xx), and each head's status and
// Location value. When redirects are followed, each head that ends is put to the redirect
// policy before libcurl acts on it.
struct HeadState {
    CURL* easy = nullptr;               // asked for the status it parsed
    RedirectCheck* redirects = nullptr; // the transfer's redirects; null when none are followed
    bool opening = true;                // the next line is a head's status line
    bool interim = false;
    bool ended = false;
    long status = 0;
    std::optional<std::string> location; // the head's first Location value
    // The latest response head: its status line and header lines, each ended by CRLF, without
    // the blank line; at most kMaxHeadBytes, in whole lines.
    std::string lines;
};
std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* state);

// Appends the body bytes to a ResponseBody; refuses them past its limit or without memory.
std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* target);
// Reports the end of the request body at once.
std::size_t ReadCallback(char* buffer, std::size_t size, std::size_t count, void* user);
// Prints header and data chunks to standard output, one line each.
int TraceCallback(CURL* handle, curl_infotype type, char* data, std::size_t size, void* user);
// The debug function of every traced transfer: the print above when `user` (a const bool*)
// says so, and the host's trace hook.
int DebugCallback(CURL* handle, curl_infotype type, char* data, std::size_t size, void* user);
// Stops the transfer once StopUploads was called, at every report, and feeds the host's
// progress callback while the size of the upload is known.
int ProgressCallback(void* context, curl_off_t downloadTotal, curl_off_t downloaded,
                     curl_off_t uploadTotal, curl_off_t uploaded);

// Turns the bytes uploaded so far into the host's signed 32-bit count, saturating.
int ClampProgress(curl_off_t uploaded) noexcept;

} // namespace dataaccess

#endif
