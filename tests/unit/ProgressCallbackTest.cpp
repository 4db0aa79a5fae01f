// The progress callback of uploads: what reaches the host, and the stop of uploads.
#include "http/Callbacks.h"
#include "call/UploadStop.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

using namespace dataaccess;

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
    UploadStop stop;
    int tag = 0;
    ProgressContext context{Record, &tag, &stop, stop.Begin()};
    g_reports.clear();

    EXPECT_EQ(ProgressCallback(&context, 0, 0, 0, 0), 0);
    EXPECT_TRUE(g_reports.empty()) << "upload total 0 does not reach the host";
    EXPECT_EQ(ProgressCallback(&context, 99, 50, 4096, 1024), 0);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].first, 0);
    EXPECT_EQ(g_reports[0].uploaded, 1024);
    EXPECT_EQ(g_reports[0].userData, &tag);

    stop.StopAll();
    // Stopped in every phase, also while the size of the upload is not known yet (connecting,
    // in the TLS handshake); the host hears nothing more.
    EXPECT_NE(ProgressCallback(&context, 0, 0, 0, 0), 0);
    EXPECT_NE(ProgressCallback(&context, 0, 0, 4096, 2048), 0);
    EXPECT_EQ(g_reports.size(), 1u);

    ProgressContext later{Record, &tag, &stop, stop.Begin()};
    EXPECT_EQ(ProgressCallback(&later, 0, 0, 4096, 4096), 0) << "a later upload runs";
}

TEST(ProgressCallback, WithoutHostCallbackStopsWhateverTheTotal) {
    UploadStop stop;
    ProgressContext context{nullptr, nullptr, &stop, stop.Begin()};
    EXPECT_EQ(ProgressCallback(&context, 0, 0, 0, 0), 0);
    stop.StopAll();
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

} // namespace
