#include "transport/Callbacks.h"
#include "transport/Dispatch.h"
#include "transport/HttpTransport.h"
#include "transport/ResponseText.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace dataaccess;

constexpr std::size_t kFailed = ~static_cast<std::size_t>(0);

TEST(WriteCallback, AppendsEveryByteAndRefusesWithoutTarget) {
    ResponseText response(100);
    char chunk[] = {'a', '\0', 'b'};
    EXPECT_EQ(WriteCallback(chunk, 1, 3, &response), 3u);
    EXPECT_EQ(WriteCallback(chunk, 1, 3, &response), 3u);
    EXPECT_EQ(response.bytes, std::string("a\0ba\0b", 6));
    EXPECT_EQ(WriteCallback(chunk, 1, 3, nullptr), kFailed);
    EXPECT_EQ(WriteCallback(nullptr, 1, 3, &response), kFailed);
}

TEST(WriteCallback, KeepsWhatFitsUnderTheLimitThenFails) {
    ResponseText response(5);
    char chunk[] = "abcd";
    EXPECT_EQ(WriteCallback(chunk, 1, 4, &response), 4u);
    EXPECT_EQ(WriteCallback(chunk, 1, 4, &response), kFailed);
    EXPECT_EQ(response.bytes, "abcda");
    EXPECT_EQ(WriteCallback(chunk, 1, 0, &response), 0u); // nothing offered still fits
    EXPECT_EQ(WriteCallback(chunk, 1, 1, &response), kFailed);
    EXPECT_EQ(response.bytes.size(), 5u);
}

struct Report {
    int first;
    int uploaded;
    void* userData;
};

std::vector<Report> g_reports;

void Record(int first, int uploaded, void* userData) {
    g_reports.push_back({first, uploaded, userData});
}

TEST(ProgressCallback, FeedsHostAndStopsOnNewGeneration) {
    HttpTransport transport;
    int tag = 0;
    ProgressContext context{Record, &tag, &transport, transport.stopGeneration.load()};
    g_reports.clear();

    EXPECT_EQ(ProgressCallback(&context, 0, 0, 0, 0), 0);
    EXPECT_TRUE(g_reports.empty()) << "upload total 0 does not reach the host";
    EXPECT_EQ(ProgressCallback(&context, 99, 50, 4096, 1024), 0);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].first, 0);
    EXPECT_EQ(g_reports[0].uploaded, 1024);
    EXPECT_EQ(g_reports[0].userData, &tag);

    transport.StopUploads();
    EXPECT_EQ(ProgressCallback(&context, 0, 0, 0, 0), 0) << "total 0 goes on while stopped";
    EXPECT_NE(ProgressCallback(&context, 0, 0, 4096, 2048), 0);
    EXPECT_EQ(g_reports.size(), 2u);

    ProgressContext later{Record, &tag, &transport, transport.stopGeneration.load()};
    EXPECT_EQ(ProgressCallback(&later, 0, 0, 4096, 4096), 0) << "a later upload runs";
}

TEST(ProgressCallback, WithoutHostCallbackStopsWhateverTheTotal) {
    HttpTransport transport;
    ProgressContext context{nullptr, nullptr, &transport, transport.stopGeneration.load()};
    EXPECT_EQ(ProgressCallback(&context, 0, 0, 0, 0), 0);
    transport.StopUploads();
    EXPECT_NE(ProgressCallback(&context, 0, 0, 0, 0), 0);
    EXPECT_EQ(ProgressCallback(nullptr, 0, 0, 10, 5), 0);
    ProgressContext detached{nullptr, nullptr, nullptr, 0};
    EXPECT_EQ(ProgressCallback(&detached, 0, 0, 10, 5), 0);
}

TEST(ProgressCallback, ClampsLargeCounts) {
    EXPECT_EQ(ClampProgress(0), 0);
    EXPECT_EQ(ClampProgress(INT_MAX), INT_MAX);
    EXPECT_EQ(ClampProgress(static_cast<curl_off_t>(INT_MAX) + 1), INT_MAX);
    EXPECT_EQ(ClampProgress(static_cast<curl_off_t>(5) << 32), INT_MAX);
}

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

TEST(MapCurlResult, OnlyThreeCertificateCodes) {
    for (int code = 0; code < CURL_LAST + 5; ++code) {
        const RESULTCODE expected = code == 0                                  ? RC_OK
                                    : (code == 58 || code == 60 || code == 77) ? RC_CERT_ERROR
                                                                               : RC_REQUEST_FAILED;
        EXPECT_EQ(MapCurlResult(static_cast<CURLcode>(code)), expected) << code;
    }
}

TEST(CopyResponse, ByteExactWithTrailingZero) {
    for (const std::string& body : {std::string(), std::string("ab\0cd", 5)}) {
        char* out = nullptr;
        int len = -1;
        CopyResponse(body, &out, &len);
        ASSERT_EQ(len, static_cast<int>(body.size()));
        EXPECT_EQ(std::memcmp(out, body.data(), body.size()), 0);
        EXPECT_EQ(out[len], '\0');
        delete[] out;
    }
}

} // namespace

namespace {

// Runs in a process of its own under ctest, before any transfer.
TEST(TransportLifetime, StopUploadsCreatesNothingAndFirstUseIsShared) {
    if (dataaccess::ExistingTransport() != nullptr) {
        GTEST_SKIP() << "the transport was made by an earlier test of this process";
    }
    EXPECT_EQ(StopUploads(), RC_OK);
    EXPECT_EQ(dataaccess::ExistingTransport(), nullptr);
    dataaccess::HttpTransport& transport = dataaccess::GetTransport();
    EXPECT_EQ(dataaccess::ExistingTransport(), &transport);
    EXPECT_EQ(&dataaccess::GetTransport(), &transport);
    EXPECT_FALSE(transport.traceEnabled);
    EXPECT_EQ(transport.timeoutSeconds, 30);
    const auto before = transport.stopGeneration.load();
    EXPECT_EQ(StopUploads(), RC_OK);
    EXPECT_EQ(transport.stopGeneration.load(), before + 1);
}

} // namespace
