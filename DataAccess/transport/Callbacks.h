// The functions that transfers hand to libcurl. None of them lets an exception reach libcurl.
#ifndef DATAACCESS_TRANSPORT_CALLBACKS_H
#define DATAACCESS_TRANSPORT_CALLBACKS_H

#include "DataAccess/DataAccess.h"

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace dataaccess {

struct RoutePins;
struct UploadStop;

// What the progress callback of one upload works with; lives for that one transfer.
struct ProgressContext {
    UploadCallBack progressCallBack; // the host's; may be null
    void* userData;
    const UploadStop* stop; // whose StopUploads ends the transfer; may be null
    std::uint32_t begun;    // the stop generation when the upload began
};

// What the reply heads of one transfer showed: whether the final head arrived whole (its blank
// line after a status that is not 1xx), and whether a redirect was refused.
struct HeadState {
    CURL* easy = nullptr;          // asked for the scheme of the request being answered
    bool followsRedirects = false; // redirects are followed, so their targets are checked
    bool interim = false;
    bool ended = false;
    int status = 0;
    bool refusedRedirect = false; // a redirect from https to another scheme
    RoutePins* pins = nullptr;    // where a redirect's target is pinned, when names are pinned
    // The latest response head: its status line and header lines, each ended by CRLF, without
    // the blank line; at most kMaxHeadBytes, in whole lines.
    std::string lines;
};
constexpr std::size_t kMaxHeadBytes = 256 * 1024;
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

// Whether a Location value names a scheme of its own other than https (libcurl takes a value
// with "scheme:" in front as an absolute URL; anything else keeps the scheme it came from).
bool LeavesHttps(const char* location, std::size_t length) noexcept;

} // namespace dataaccess

#endif
