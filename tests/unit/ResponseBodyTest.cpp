// A response body handed over to the host.
#include "buffers/HostBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using namespace dataaccess;

std::string PatternText(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>((i * 131) % 251);
    }
    return text;
}

TEST(ResponseBody, HandsOverByteExactWithTrailingZero) {
    for (const std::string& body :
         {std::string(), std::string("ab\0cd", 5), PatternText(300 * 1024)}) {
        ResponseBody response(INT32_MAX);
        for (std::size_t at = 0; at < body.size(); at += 7000) {
            ASSERT_TRUE(
                response.Append(body.data() + at, std::min<std::size_t>(7000, body.size() - at)));
        }
        char* out = nullptr;
        int len = -1;
        response.HandOver(&out, &len);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(len, static_cast<int>(body.size()));
        EXPECT_EQ(std::memcmp(out, body.data(), body.size()), 0);
        EXPECT_EQ(out[len], '\0');
        EXPECT_EQ(response.data, nullptr) << "the host owns the buffer now";
        FreeHostBuffer(out);
    }
}

} // namespace
