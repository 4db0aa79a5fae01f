// Uploads on several threads: one ending never affects another; a stop reaches all running.
#include "host/HostCalls.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kUpload = SP7_V3_VARLOPRO_FILE_UPLOAD;

// Writes a temporary file of the given size filled with 'u' and returns what WriteTempFile gives
// back, which the tests use as its path.
std::string FileOf(const char* name, std::size_t size) {
    return testsupport::WriteTempFile(name, std::string(size, 'u'));
}

// Atomic because the progress callback stores the count while the test's thread polls it.
struct Sent {
    std::atomic<int> bytes{0};
};

// The user data must point to a Sent that outlives the upload. Only the latest count is kept.
void OnProgress(int, int sent, void* userData) {
    static_cast<Sent*>(userData)->bytes.store(sent);
}

// Polls up to 1000 times with 5 ms between, about 5 seconds, and returns false if no byte was
// reported by then.
bool WaitUntilSending(const Sent& sent) {
    for (int i = 0; i < 1000 && sent.bytes.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return sent.bytes.load() > 0;
}

TEST(UploadThreads, FinishingUploadsLeaveARunningOneAlone) {
    testsupport::TestServer slow({false, {}, {}, 4 * 1024 * 1024});
    testsupport::TestServer fast;
    const std::string big = FileOf("slow.bin", 6 * 1024 * 1024);
    const std::string small = FileOf("small.bin", 64 * 1024);

    Sent sent;
    int slowRc = -1;
    std::thread slowUpload([&] {
        slowRc =
            hosttest::Upload(kUpload, CApiParam(), slow.BaseUrl(), big.c_str(), OnProgress, &sent)
                .rc;
    });
    ASSERT_TRUE(WaitUntilSending(sent));
    // Quick uploads, successful and failed, start and end on other threads meanwhile.
    std::vector<std::thread> others;
    std::vector<int> results(6, -1);
    for (int i = 0; i < 6; ++i) {
        others.emplace_back([&, i] {
            // Even numbers send the small file and odd ones name a file that does not exist, so
            // successes and failures end side by side while the slow upload runs.
            const char* file = i % 2 == 0 ? small.c_str() : "/nonexistent/file";
            results[i] = hosttest::Upload(kUpload, CApiParam(), fast.BaseUrl(), file).rc;
        });
    }
    for (std::thread& t : others) {
        t.join();
    }
    // The join must come before slowRc is read, since it is a plain int written by the other
    // thread.
    slowUpload.join();
    EXPECT_EQ(slowRc, 0);
    for (int i = 0; i < 6; ++i) {
        // An upload returns curl's own code: 26 is CURLE_READ_ERROR, for the file that cannot be
        // opened.
        EXPECT_EQ(results[i], i % 2 == 0 ? 0 : 26) << i;
    }
    // More than the file's 6 MiB must have arrived, because the request body carries the file plus
    // the data around it.
    EXPECT_EQ(slow.LastRequest().body.size() > 6u * 1024 * 1024, true);
}

TEST(UploadThreads, StopReachesEveryRunningUpload) {
    testsupport::TestServer slow({false, {}, {}, 1024 * 1024});
    const std::string big = FileOf("stopall.bin", 8 * 1024 * 1024);
    constexpr int kThreads = 3;
    // Built at its final size because atomics can be neither copied nor moved, and because the
    // uploads hold pointers to the elements.
    std::vector<Sent> sent(kThreads);
    std::vector<int> results(kThreads, -1);
    std::vector<std::thread> uploads;
    for (int i = 0; i < kThreads; ++i) {
        uploads.emplace_back([&, i] {
            results[i] = hosttest::Upload(kUpload, CApiParam(), slow.BaseUrl(), big.c_str(),
                                          OnProgress, &sent[i])
                             .rc;
        });
    }
    for (int i = 0; i < kThreads; ++i) {
        // The stop must find each upload already running, so it waits until all three have
        // reported bytes.
        EXPECT_TRUE(WaitUntilSending(sent[i])) << i;
    }
    EXPECT_EQ(StopUploads(), RC_OK);
    for (std::thread& t : uploads) {
        t.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], CURLE_ABORTED_BY_CALLBACK) << i;
    }
}

} // namespace
