#include "testsupport/Encodings.h"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

namespace testsupport {

namespace {

// windowBits 31: a gzip wrapper; 15: the zlib wrapper HTTP's "deflate" names.
std::string Deflate(const std::string& body, int windowBits) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(body.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

} // namespace

std::string Encode(const std::string& coding, const std::string& body) {
    if (coding == "gzip") {
        return Deflate(body, 31);
    }
    if (coding == "deflate") {
        return Deflate(body, 15);
    }
    if (coding == "br") {
        std::size_t size = BrotliEncoderMaxCompressedSize(body.size());
        std::string out(size, '\0');
        if (BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                  body.size(), reinterpret_cast<const uint8_t*>(body.data()), &size,
                                  reinterpret_cast<uint8_t*>(&out[0])) != BROTLI_TRUE) {
            throw std::runtime_error("BrotliEncoderCompress failed");
        }
        out.resize(size);
        return out;
    }
    if (coding == "zstd") {
        std::string out(ZSTD_compressBound(body.size()), '\0');
        const std::size_t size = ZSTD_compress(&out[0], out.size(), body.data(), body.size(), 3);
        if (ZSTD_isError(size)) {
            throw std::runtime_error("ZSTD_compress failed");
        }
        out.resize(size);
        return out;
    }
    throw std::invalid_argument("no encoder for " + coding);
}

} // namespace testsupport
