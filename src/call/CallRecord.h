// The details of the calling thread's last request or upload, for GetLastCallInfo. Each thread
// has its own record, so calls on other threads never disturb it.
#ifndef DATAACCESS_CALL_CALLRECORD_H
#define DATAACCESS_CALL_CALLRECORD_H

#include "DataAccess/DataAccessCallInfo.h"

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace dataaccess {

// No transfer attempted: curlCode -1, everything else 0 or empty.
void ResetCallRecord() noexcept;

// A call refused for one of its arguments, before anything else: curlCode -1, the text (which
// names the argument) as errorText.
void RecordRefusal(std::string_view text) noexcept;

// A call that ended with code before or without a transfer of its own; text is the error text
// (libcurl's text for the code when null or empty); lookupMicros the time it spent resolving.
void RecordFailure(CURLcode code, const char* text, long long lookupMicros = 0) noexcept;

// A transfer that ran on easy and ended with code. errorText is what libcurl wrote into the
// transfer's error buffer, or the library's own explanation; libcurl's text for the code is used
// when it is empty. lookupMicros is the time the call spent resolving before the transfer began:
// it counts into the name look-up and every time after it.
void RecordTransfer(CURL* easy, CURLcode code, const char* errorText,
                    long long lookupMicros = 0) noexcept;

// The record of the calling thread; info.size is left as it was.
void ReadCallRecord(DataAccessCallInfo& info) noexcept;

// The head of the final response of the transfer just recorded (empty: none arrived). Taken
// over, not copied. Reset with the rest of the record.
void RecordResponseHead(std::string& lines) noexcept;
// An empty buffer for the next head: the one the head recorded before last used, when the thread
// kept it (up to kSpareHeadCapacity), so that a warm call's head allocates nothing.
std::string TakeHeadBuffer() noexcept;
std::string_view LastResponseHead() noexcept;
// When the process exits: frees the calling thread's heads, as its end would (later calls of the
// thread record none).
void EndThreadResponseHeads() noexcept;
// When the library is unloaded or the process ends: frees the calling thread's heads (the
// threads' own are freed as they end) and forgets the key that frees them.
void ReleaseResponseHeads() noexcept;

} // namespace dataaccess

#endif
