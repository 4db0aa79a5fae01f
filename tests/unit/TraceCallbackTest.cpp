// The trace callback: what it prints of each kind of data.
#include "http/Callbacks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace dataaccess;

std::string Trace(curl_infotype type, const char* data, std::size_t size) {
    testing::internal::CaptureStdout();
    const int rc = TraceCallback(nullptr, type, const_cast<char*>(data), size, nullptr);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    return out;
}

TEST(TraceCallback, PrintsExactlyTheDeliveredBytes) {
    // No terminating zero after the data: the trace must stop at the size.
    const char chunk[12] = {'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', '2', 'X', 'X'};
    EXPECT_EQ(Trace(CURLINFO_HEADER_IN, chunk, 10), "[HEADER_IN]HTTP/1.1 2\n");
    EXPECT_EQ(Trace(CURLINFO_HEADER_OUT, chunk, 4), "[HEADER_OUT]HTTP\n");
    EXPECT_EQ(Trace(CURLINFO_DATA_IN, "ab\0cd", 5), "[DATA_IN]ab\n");
    EXPECT_EQ(Trace(CURLINFO_DATA_OUT, "x", 1), "[DATA_OUT]x\n");
    for (curl_infotype silent :
         {CURLINFO_TEXT, CURLINFO_SSL_DATA_IN, CURLINFO_SSL_DATA_OUT, CURLINFO_END}) {
        EXPECT_EQ(Trace(silent, chunk, 10), "");
    }
}

} // namespace
