#include "runtime/OutOfMemory.h"

#include "call/CallRecord.h"
#include "http/Transfer.h"

#include <cstdio>

namespace dataaccess {

namespace {

char Lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether text holds words (lower case), compared in ASCII without regard to case.
bool Holds(const char* text, const char* words) noexcept {
    if (text == nullptr) {
        return false;
    }
    for (const char* at = text; *at != '\0'; ++at) {
        std::size_t i = 0;
        while (words[i] != '\0' && Lower(at[i]) == words[i]) {
            ++i;
        }
        if (words[i] == '\0') {
            return true;
        }
    }
    return false;
}

} // namespace

bool MentionsOutOfMemory(const char* text) noexcept {
    return Holds(text, "out of memory");
}

bool TlsRanOutOfMemory(const char* errorText) noexcept {
    return Holds(errorText, "malloc failure");
}

const char* OutOfMemoryText(CURLcode code, const char* text, char* buffer,
                            std::size_t size) noexcept {
    if (code != CURLE_OUT_OF_MEMORY || MentionsOutOfMemory(text)) {
        return text;
    }
    if (text == nullptr || *text == '\0') {
        return "out of memory";
    }
    std::snprintf(buffer, size, "out of memory: %s", text);
    return buffer;
}

CURLcode RequestNotBuilt(Transfer& transfer, const char* what) noexcept {
    std::snprintf(transfer.errorText, sizeof transfer.errorText,
                  "out of memory: %s could not be built, nothing was sent", what);
    RecordFailure(CURLE_OUT_OF_MEMORY, transfer.errorText, transfer.lookupMicros);
    return CURLE_OUT_OF_MEMORY;
}

} // namespace dataaccess
