#include "transport/OutOfMemory.h"

#include "transport/CallRecord.h"
#include "transport/Transfer.h"

#include <cstdio>

namespace dataaccess {

namespace {

char Lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool MentionsOutOfMemory(const char* text) noexcept {
    static constexpr char kWords[] = "out of memory";
    if (text == nullptr) {
        return false;
    }
    for (const char* at = text; *at != '\0'; ++at) {
        std::size_t i = 0;
        while (kWords[i] != '\0' && Lower(at[i]) == kWords[i]) {
            ++i;
        }
        if (kWords[i] == '\0') {
            return true;
        }
    }
    return false;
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
