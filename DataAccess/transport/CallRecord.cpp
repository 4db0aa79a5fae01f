#include "transport/CallRecord.h"

#include "transport/TraceMask.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace dataaccess {

namespace {

thread_local DataAccessCallInfo t_last{0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
// The head lives on the heap, owned by a thread-local that frees it when the thread ends; a
// call after that (from a host's global destructor) records no head.
thread_local std::string* t_head = nullptr;
thread_local std::string* t_spareHead = nullptr; // the buffer of the head before it
// Tells an ended owner from a head not made yet: both leave t_head null, but only the second may
// allocate.
thread_local bool t_headGone = false;
struct HeadOwner {
    ~HeadOwner() {
        delete t_head;
        t_head = nullptr;
        delete t_spareHead;
        t_spareHead = nullptr;
        t_headGone = true;
    }
};
thread_local HeadOwner t_headOwner;

void SetText(CURLcode code, const char* text) noexcept {
    if (code == CURLE_OK) {
        t_last.errorText[0] = '\0';
        return;
    }
    const char* shown = text != nullptr && *text != '\0' ? text : curl_easy_strerror(code);
    if (std::strchr(shown, '@') != nullptr) {
        // libcurl quotes a proxy URL it refuses, user information and all: its password
        // reads "***" here as in the trace.
        try {
            std::string masked;
            bool folded = false;
            AppendMaskedLine(masked, shown, false, folded);
            std::snprintf(t_last.errorText, sizeof t_last.errorText, "%s", masked.c_str());
            return;
        } catch (...) {
            shown = curl_easy_strerror(code);
        }
    }
    std::snprintf(t_last.errorText, sizeof t_last.errorText, "%s", shown);
}

// curl_easy_getinfo writes through an unchecked pointer, so curl_off_t figures, byte counts
// included, belong here and long ones in Number.
long long Micros(CURL* easy, CURLINFO what) noexcept {
    curl_off_t value = 0;
    return curl_easy_getinfo(easy, what, &value) == CURLE_OK ? static_cast<long long>(value) : 0;
}

long Number(CURL* easy, CURLINFO what) noexcept {
    long value = 0;
    return curl_easy_getinfo(easy, what, &value) == CURLE_OK ? value : 0;
}

} // namespace

void ResetCallRecord() noexcept {
    t_last = DataAccessCallInfo{0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
    if (t_head != nullptr) {
        t_head->clear();
    }
}

void RecordResponseHead(std::string& lines) noexcept {
    if (t_head == nullptr && !t_headGone) {
        static_cast<void>(&t_headOwner); // from now on, frees the heads when the thread ends
        t_head = new (std::nothrow) std::string;
        t_spareHead = new (std::nothrow) std::string;
    }
    if (t_head == nullptr) {
        return;
    }
    t_head->swap(lines);
    // lines now holds the previous head's buffer; one with a capacity above 16384 stays with the
    // caller.
    if (t_spareHead != nullptr && lines.capacity() <= kSpareHeadCapacity) {
        t_spareHead->swap(lines);
    }
}

std::string TakeHeadBuffer() noexcept {
    std::string buffer;
    if (t_spareHead != nullptr) {
        buffer.swap(*t_spareHead);
        buffer.clear();
    }
    return buffer;
}

// The view points into t_head and goes stale when this thread records or resets again.
std::string_view LastResponseHead() noexcept {
    return t_head != nullptr ? std::string_view(*t_head) : std::string_view();
}

void RecordRefusal(std::string_view text) noexcept {
    ResetCallRecord();
    // The view need not end in a null character, so the precision bounds what is read.
    const int length = static_cast<int>(std::min(text.size(), sizeof t_last.errorText - 1));
    std::snprintf(t_last.errorText, sizeof t_last.errorText, "%.*s", length, text.data());
}

void RecordFailure(CURLcode code, const char* text, long long lookupMicros) noexcept {
    ResetCallRecord();
    t_last.curlCode = static_cast<int>(code);
    t_last.nameLookupMicros = lookupMicros;
    t_last.totalMicros = lookupMicros;
    SetText(code, text);
}

void RecordTransfer(CURL* easy, CURLcode code, const char* errorText,
                    long long lookupMicros) noexcept {
    ResetCallRecord();
    t_last.curlCode = static_cast<int>(code);
    t_last.httpStatus = static_cast<int>(Number(easy, CURLINFO_RESPONSE_CODE));
    t_last.redirects = static_cast<int>(Number(easy, CURLINFO_REDIRECT_COUNT));
    const long headersSent = Number(easy, CURLINFO_REQUEST_SIZE);
    // A transfer that sent a request without opening a connection rode a kept one.
    t_last.connectionReused = headersSent > 0 && Number(easy, CURLINFO_NUM_CONNECTS) == 0;
    t_last.bytesSent = headersSent + Micros(easy, CURLINFO_SIZE_UPLOAD_T);
    t_last.bytesReceived =
        Number(easy, CURLINFO_HEADER_SIZE) + Micros(easy, CURLINFO_SIZE_DOWNLOAD_T);
    // libcurl counts from the start of its transfer; the call began with the look-up.
    const auto since = [&](CURLINFO what) {
        const long long micros = Micros(easy, what);
        // Zero means the phase was not reached: with 5000 spent on the look-up, a plain HTTP
        // connect at 12000 gives 17000, while TLS stays 0.
        return micros > 0 ? micros + lookupMicros : 0;
    };
    t_last.nameLookupMicros = Micros(easy, CURLINFO_NAMELOOKUP_TIME_T) + lookupMicros;
    t_last.connectMicros = since(CURLINFO_CONNECT_TIME_T);
    t_last.tlsMicros = since(CURLINFO_APPCONNECT_TIME_T);
    t_last.firstByteMicros = since(CURLINFO_STARTTRANSFER_TIME_T);
    t_last.totalMicros = Micros(easy, CURLINFO_TOTAL_TIME_T) + lookupMicros;
    SetText(code, errorText);
}

void ReadCallRecord(DataAccessCallInfo& info) noexcept {
    // The assignment overwrites size too, with the record's own 0.
    const int size = info.size;
    info = t_last;
    info.size = size;
}

} // namespace dataaccess
