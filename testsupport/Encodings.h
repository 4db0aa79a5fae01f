// Bodies in the content encodings a compressed reply may carry, made with the encoders'
// own libraries (zlib, brotli, zstd).
#ifndef DATAACCESS_TESTSUPPORT_ENCODINGS_H
#define DATAACCESS_TESTSUPPORT_ENCODINGS_H

#include <string>

namespace testsupport {

// The body in the coding "gzip", "deflate" (zlib format), "br" or "zstd". Throws
// std::invalid_argument for another coding, std::runtime_error when the encoder fails.
std::string Encode(const std::string& coding, const std::string& body);

} // namespace testsupport

#endif
