// Memory running out while a call is prepared or run: the call fails as out of memory (requests
// RC_REQUEST_FAILED, uploads libcurl's 27) with an errorText that says so, and a request that
// could not be built as the host asked is never sent.
#ifndef DATAACCESS_RUNTIME_OUTOFMEMORY_H
#define DATAACCESS_RUNTIME_OUTOFMEMORY_H

#include <curl/curl.h>

#include <cstddef>

namespace dataaccess {

struct Transfer;

// Whether a text says that memory ran out (ASCII, any case).
bool MentionsOutOfMemory(const char* text) noexcept;

// Whether libcurl's error text of a failed transfer tells that OpenSSL ran out of memory (its
// reason "malloc failure"), which libcurl reports as a failure to send, receive or connect.
bool TlsRanOutOfMemory(const char* errorText) noexcept;

// The errorText of a call that ended with code: `text` as it is, unless the code is
// CURLE_OUT_OF_MEMORY and the text does not say so; then "out of memory: <text>" in buffer.
const char* OutOfMemoryText(CURLcode code, const char* text, char* buffer,
                            std::size_t size) noexcept;

// The request could not be built as the host asked (a header line, a form part, an option that
// libcurl could not copy): the call ends before anything is sent, its handle closed, and its
// record says "out of memory" and what could not be built. CURLE_OUT_OF_MEMORY.
CURLcode RequestNotBuilt(Transfer& transfer, const char* what) noexcept;

// Folds a libcurl result into the first failure of memory among several (CURLE_OK otherwise):
// only running out of memory counts, as other refusals of an option are passed over by design.
inline void NoteOutOfMemory(CURLcode& first, CURLcode result) noexcept {
    if (result == CURLE_OUT_OF_MEMORY && first == CURLE_OK) {
        first = CURLE_OUT_OF_MEMORY;
    }
}

} // namespace dataaccess

#endif
