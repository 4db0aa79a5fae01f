// The growable response body of one transfer, bounded by the transport's response limit.
#ifndef DATAACCESS_TRANSPORT_RESPONSETEXT_H
#define DATAACCESS_TRANSPORT_RESPONSETEXT_H

#include <cstddef>
#include <string>

namespace dataaccess {

struct ResponseText {
    explicit ResponseText(std::size_t byteLimit) : limit(byteLimit) {}
    std::string bytes;
    std::size_t limit;
};

// Hands the host a buffer of n + 1 bytes holding the n response bytes and a zero byte.
void CopyResponse(const std::string& bytes, void* out, int* outLen);

} // namespace dataaccess

#endif
