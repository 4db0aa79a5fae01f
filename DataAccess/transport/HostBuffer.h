// Every buffer the library hands to the host is made and freed here. They come from malloc, so
// that a response received straight into one can grow in place (large blocks grow by remapping
// their pages, without a copy), and ReleaseData frees them all with free.
#ifndef DATAACCESS_TRANSPORT_HOSTBUFFER_H
#define DATAACCESS_TRANSPORT_HOSTBUFFER_H

#include <curl/curl.h>

#include <cstddef>

namespace dataaccess {

// The response body of one transfer, received into the buffer that is handed to the host.
struct ResponseBody {
    explicit ResponseBody(std::size_t byteLimit) noexcept : limit(byteLimit) {}
    ~ResponseBody();
    ResponseBody(const ResponseBody&) = delete;
    ResponseBody& operator=(const ResponseBody&) = delete;

    // Appends the bytes. False when they would pass the limit (the bytes that fit are kept) or
    // when memory runs out (outOfMemory is then set); the transfer is then to end.
    bool Append(const char* bytes, std::size_t count) noexcept;

    // Stores the body's length through outLen and a buffer of length + 1 bytes (the body and a
    // zero byte) through out, which the host then owns. When not even one byte can be had, the
    // buffer is null and the length 0.
    void HandOver(void* out, int* outLen) noexcept;

    char* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    std::size_t limit;    // the most body bytes kept
    CURL* easy = nullptr; // the transfer, asked for the reply's announced length
    bool outOfMemory = false;

private:
    bool Reserve(std::size_t needed) noexcept;
};

// A host buffer of length + 1 bytes holding the text and a zero byte; null without memory.
char* MakeHostBuffer(const char* text, std::size_t length) noexcept;

// Frees a buffer made here; null is accepted.
void FreeHostBuffer(void* buffer) noexcept;

} // namespace dataaccess

#endif
