// The response body: handed to the host byte for byte, and kept under a limit by WriteCallback.
//
// The input is first the body handed over whole. For WriteCallback it is read as
//   byte 0      number of chunk sizes k (low 4 bits)
//   bytes 1..k  chunk sizes, used in turn; a zero size is an empty call
//   2 bytes     limit: 0xFFFF means no limit, anything else is taken modulo (body size + 2)
//   1 byte      how many bytes the response already holds
//   the rest    the body, fed chunk by chunk
#include "FuzzCheck.h"

#include "DataAccess/DataAccess.h"
#include "http/Callbacks.h"
#include "buffers/HostBuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kWriteFailed = std::numeric_limits<std::size_t>::max();

void CheckCopy(const std::uint8_t* data, std::size_t size) {
    dataaccess::ResponseBody body(std::numeric_limits<int>::max());
    FUZZ_CHECK(body.Append(reinterpret_cast<const char*>(data), size));
    char* buffer = nullptr;
    int length = -1;
    body.HandOver(&buffer, &length);
    FUZZ_CHECK(buffer != nullptr);
    FUZZ_CHECK(length >= 0 && static_cast<std::size_t>(length) == size);
    FUZZ_CHECK(std::memcmp(buffer, data, size) == 0);
    FUZZ_CHECK(buffer[size] == '\0');
    FUZZ_CHECK(ReleaseData(buffer) == RC_OK);
}

// Takes the next byte of the input, zero once it is used up.
std::uint8_t Take(const std::uint8_t*& data, std::size_t& size) {
    if (size == 0) {
        return 0;
    }
    --size;
    return *data++;
}

void CheckWrites(const std::uint8_t* data, std::size_t size) {
    std::vector<std::size_t> chunkSizes(Take(data, size) & 0x0F);
    for (std::size_t& chunk : chunkSizes) {
        chunk = Take(data, size);
    }
    const unsigned rawLimit = Take(data, size) << 8;
    const unsigned limitBits = rawLimit | Take(data, size);
    const std::size_t prefillBits = Take(data, size);
    const std::string body(reinterpret_cast<const char*>(data), size);

    const std::size_t limit =
        limitBits == 0xFFFF ? std::numeric_limits<int>::max() : limitBits % (body.size() + 2);
    const std::size_t prefill = std::min(prefillBits, limit);
    if (std::all_of(chunkSizes.begin(), chunkSizes.end(), [](std::size_t c) { return c == 0; })) {
        chunkSizes.assign(1, std::max<std::size_t>(body.size(), 1));
    }

    dataaccess::ResponseBody response(limit);
    const std::string before(prefill, 'P');
    FUZZ_CHECK(response.Append(before.data(), before.size()));
    const std::size_t room = limit - std::min(limit, prefill);

    // Feed the body as libcurl does (size 1), stopping at the first refusal.
    std::vector<char> chunk;
    char none = '\0';
    std::size_t fed = 0;
    std::size_t fedBefore = 0;
    bool failed = false;
    for (std::size_t call = 0; fed < body.size() || call == 0; ++call) {
        const std::size_t n = std::min(chunkSizes[call % chunkSizes.size()], body.size() - fed);
        chunk.assign(body.begin() + static_cast<std::ptrdiff_t>(fed),
                     body.begin() + static_cast<std::ptrdiff_t>(fed + n));
        char* bytes = chunk.empty() ? &none : chunk.data();
        const std::size_t written = dataaccess::WriteCallback(bytes, 1, n, &response);
        fedBefore = fed;
        fed += n;
        if (written == kWriteFailed) {
            failed = true;
            break;
        }
        FUZZ_CHECK(written == n);
    }

    // Refused exactly when the body passes the room left under the limit, and then only at the
    // chunk that passes it.
    FUZZ_CHECK(failed == (body.size() > room));
    if (failed) {
        FUZZ_CHECK(fedBefore <= room && room < fed);
    } else {
        FUZZ_CHECK(fed == body.size());
    }
    const std::size_t kept = std::min(body.size(), room);
    const std::string held =
        response.data != nullptr ? std::string(response.data, response.size) : std::string();
    FUZZ_CHECK(held.size() == prefill + kept);
    FUZZ_CHECK(held.compare(0, prefill, before) == 0);
    FUZZ_CHECK(held.compare(prefill, kept, body, 0, kept) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckCopy(data, size);
    CheckWrites(data, size);
    return 0;
}
