#include "call/CallRecord.h"

#include "runtime/Tunables.h"
#include "trace/TraceMask.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include <pthread.h>

namespace dataaccess {

namespace {

thread_local DataAccessCallInfo t_last{0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
// The head lives on the heap, freed when the thread ends by the destructor of a thread-specific
// key; a call after that (from a host's global destructor) records no head. Not a thread-local
// object with a destructor: glibc aborts the process when memory runs out while it registers
// one, and a key's value is set without allocating.
thread_local std::string* t_head = nullptr;
thread_local std::string* t_spareHead = nullptr; // the buffer of the head before it
thread_local bool t_headGone = false;

void FreeHeads(void*) {
    delete t_head;
    t_head = nullptr;
    delete t_spareHead;
    t_spareHead = nullptr;
    t_headGone = true;
}

pthread_key_t g_headKey;
bool g_headKeyMade = false;
pthread_once_t g_headKeyOnce = PTHREAD_ONCE_INIT;

void MakeHeadKey() {
    g_headKeyMade = pthread_key_create(&g_headKey, FreeHeads) == 0;
}

// Whether the thread's heads will be freed when it ends.
bool HeadsOwned() noexcept {
    pthread_once(&g_headKeyOnce, MakeHeadKey);
    static int owned; // any non-null value marks the thread as holding heads
    return g_headKeyMade && pthread_setspecific(g_headKey, &owned) == 0;
}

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
    if (t_head == nullptr && !t_headGone && HeadsOwned()) {
        t_head = new (std::nothrow) std::string;
        if (t_spareHead == nullptr) { // kept from an earlier try that lacked memory for the head
            t_spareHead = new (std::nothrow) std::string;
        }
    }
    if (t_head == nullptr) {
        return;
    }
    t_head->swap(lines);
    if (t_spareHead != nullptr && lines.capacity() <= kSpareHeadCapacity) {
        t_spareHead->swap(lines);
    }
}

void EndThreadResponseHeads() noexcept {
    FreeHeads(nullptr);
}

void ReleaseResponseHeads() noexcept {
    FreeHeads(nullptr);
    if (g_headKeyMade) {
        // Threads still running keep their heads: the key's destructor goes with the library.
        pthread_key_delete(g_headKey);
        g_headKeyMade = false;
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

std::string_view LastResponseHead() noexcept {
    return t_head != nullptr ? std::string_view(*t_head) : std::string_view();
}

void RecordRefusal(std::string_view text) noexcept {
    ResetCallRecord();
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
    const int size = info.size;
    info = t_last;
    info.size = size;
}

} // namespace dataaccess
