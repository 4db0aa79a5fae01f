// The write callback: what it appends to a response body, and when it refuses.
#include "http/Callbacks.h"
#include "buffers/HostBuffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

using namespace dataaccess;

constexpr std::size_t kFailed = ~static_cast<std::size_t>(0);

std::string Bytes(const ResponseBody& body) {
    return body.data != nullptr ? std::string(body.data, body.size) : std::string();
}

TEST(WriteCallback, AppendsEveryByteAndRefusesWithoutTarget) {
    ResponseBody response(100);
    char chunk[] = {'a', '\0', 'b'};
    EXPECT_EQ(WriteCallback(chunk, 1, 3, &response), 3u);
    EXPECT_EQ(WriteCallback(chunk, 1, 3, &response), 3u);
    EXPECT_EQ(Bytes(response), std::string("a\0ba\0b", 6));
    EXPECT_EQ(WriteCallback(chunk, 1, 3, nullptr), kFailed);
    EXPECT_EQ(WriteCallback(nullptr, 1, 3, &response), kFailed);
}

TEST(WriteCallback, KeepsWhatFitsUnderTheLimitThenFails) {
    ResponseBody response(5);
    char chunk[] = "abcd";
    EXPECT_EQ(WriteCallback(chunk, 1, 4, &response), 4u);
    EXPECT_EQ(WriteCallback(chunk, 1, 4, &response), kFailed);
    EXPECT_EQ(Bytes(response), "abcda");
    EXPECT_EQ(WriteCallback(chunk, 1, 0, &response), 0u); // nothing offered still fits
    EXPECT_EQ(WriteCallback(chunk, 1, 1, &response), kFailed);
    EXPECT_EQ(response.size, 5u);
}

} // namespace
