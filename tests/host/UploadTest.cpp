// SyncUpload end to end: the one-part form, its headers, progress, stopping and plain GETs.
#include "host/HostCalls.h"
#include "testsupport/Multipart.h"
#include "testsupport/TestPki.h"
#include "ServerSuite.h"
#include "testsupport/TestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using hosttest::Outcome;
using hosttest::Params;
using hosttest::Upload;
using testsupport::RecordedRequest;
using testsupport::TestServer;

// Drives the upload entry point against local test servers and checks both ends: the return code
// and body the caller gets, and the request the server recorded. Most tests write a temporary
// file, call Upload with a parameter set and a base URL, then read LastRequest() or RequestCount()
// from the fixture's server_. That server keeps its record between calls, so the loops that
// inspect it call Clear() before each round. The stop test has servers of its own and a second
// thread, because the upload has to be running while StopUploads() is called.
constexpr int kUpload = SP7_V3_VARLOPRO_FILE_UPLOAD;

// Collects what two different callbacks report, each into its own field, so a call that reaches
// the wrong callback shows up in otherUserData instead of mixing with the recorded calls.
struct Progress {
    std::vector<std::pair<int, int>> calls; // (first argument, bytes sent)
    int otherUserData = 0;
};

void RecordProgress(int first, int sent, void* userData) {
    static_cast<Progress*>(userData)->calls.emplace_back(first, sent);
}

// Counts instead of failing on the spot; the test reads the counter once the upload has returned.
// The userData it is given must point to a Progress.
void NeverCalled(int, int, void* userData) {
    ++static_cast<Progress*>(userData)->otherUserData;
}

class UploadTest : public ServerSuite {
protected:
    // Splits a recorded multipart body into its parts. The checks are EXPECT because ASSERT cannot
    // be used in a function that returns a value; on a bad boundary or body the result is an empty
    // vector, so callers must assert the size before they index it.
    static std::vector<testsupport::MimePart> Parts(const RecordedRequest& r) {
        const auto boundary = testsupport::MultipartBoundary(r.Header("Content-Type").value_or(""));
        EXPECT_TRUE(boundary);
        auto parts = testsupport::ParseMultipart(boundary.value_or(""), r.body);
        EXPECT_TRUE(parts);
        return parts.value_or(std::vector<testsupport::MimePart>{});
    }
};

TEST_F(UploadTest, OneFilePartWithContentTypeByFlag) {
    // Over 1 MiB, where libcurl would otherwise ask for "100-continue".
    const std::string bytes = testsupport::PatternBytes(1536 * 1024 + 7);
    const std::string path = testsupport::WriteTempFile("clip.bin", bytes);
    // Flag 0 selects the generic type and 1 the image type; 7 shows that another non-zero value
    // acts like 1.
    for (const auto& [flag, type] : std::vector<std::pair<int, std::string>>{
             {0, "application/octet-stream"}, {1, "image/jpeg"}, {7, "image/jpeg"}}) {
        SCOPED_TRACE(flag);
        server_->Clear();
        // The "url" parameter is set here to show that an upload ignores it: the target checked
        // below carries no "never=1".
        const Outcome out = Upload(kUpload, Params({{"url", "never=1"}}), server_->BaseUrl(),
                                   path.c_str(), nullptr, nullptr, flag);
        EXPECT_EQ(out.rc, 0);
        // The server answers with method, target and body size. The size is that of the whole
        // multipart body, so it is larger than the file.
        EXPECT_EQ(out.body, "POST /v3/varloPro/file/upload " +
                                std::to_string(server_->LastRequest().body.size()));
        const RecordedRequest r = server_->LastRequest();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/v3/varloPro/file/upload");
        EXPECT_FALSE(r.Header("Expect"));
        const auto parts = Parts(r);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].name, "file");
        EXPECT_EQ(parts[0].fileName.value_or(""), "clip.bin");
        EXPECT_EQ(parts[0].contentType.value_or(""), type);
        // Compared as a bool, so a mismatch does not print two strings of 1.5 MiB.
        EXPECT_TRUE(parts[0].data == bytes);
    }
}

TEST_F(UploadTest, HeaderLinesInOrderEndingTheExpectation) {
    const std::string path = testsupport::WriteTempFile("small.txt", "hello");
    struct Case {
        const char* header;
        const char* contentType;
        std::vector<std::string> names; // between Accept and libcurl's body lines
    };
    // Header lines are separated by "&", and the contentType text goes out as a complete header
    // line after them. In the last case the empty piece between the two "&" ends the list, so X-B
    // is not sent.
    const Case cases[] = {
        {"", "", {}},
        {"X-A: 1&X-B: 2", "X-Type: t", {"X-A", "X-B", "X-Type"}},
        {"X-A: 1&&X-B: 2", "", {"X-A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        server_->Clear();
        EXPECT_EQ(Upload(kUpload, Params({{"header", c.header}, {"contentType", c.contentType}}),
                         server_->BaseUrl(), path.c_str())
                      .rc,
                  0);
        // The full list of names is compared, so an extra header such as Expect, a missing one or
        // a changed order all fail.
        std::vector<std::string> names;
        for (const auto& [name, value] : server_->LastRequest().headers) {
            names.push_back(name);
        }
        std::vector<std::string> expected{"Host", "Accept"};
        expected.insert(expected.end(), c.names.begin(), c.names.end());
        expected.insert(expected.end(), {"Content-Length", "Content-Type"});
        EXPECT_EQ(names, expected);
    }
}

TEST_F(UploadTest, EmptyPathSendsTheFixedTestPart) {
    EXPECT_EQ(Upload(kUpload, CApiParam(), server_->BaseUrl(), "").rc, 0);
    const RecordedRequest r = server_->LastRequest();
    const auto boundary = testsupport::MultipartBoundary(r.Header("Content-Type").value_or(""));
    ASSERT_TRUE(boundary);
    // The boundary is replaced by a fixed word so that the rest of the body can be compared byte
    // for byte. In the literal, the hex escape before "qorvam" ends there because "q" is not a hex
    // digit.
    EXPECT_EQ(testsupport::NormaliseBoundary(r.body, *boundary),
              "--BOUNDARY\r\n"
              "Content-Disposition: form-data; name=\"NULL\"; filename=\"qorvam_test.txt\"\r\n"
              "Content-Type: text/plain\r\n\r\n"
              "file_info\xA1\xAA\xA1\xAAqorvam\r\n"
              "--BOUNDARY--\r\n");
}

TEST_F(UploadTest, FailuresReturnLibcurlCodes) {
    const std::string missing = "/nonexistent/dir/file.bin";
    EXPECT_EQ(Upload(kUpload, CApiParam(), server_->BaseUrl(), missing.c_str()).rc,
              CURLE_READ_ERROR);

    const std::string refused =
        "http://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "/";
    const std::string path = testsupport::WriteTempFile("r.txt", "r");
    const Outcome out = Upload(kUpload, CApiParam(), refused, path.c_str());
    EXPECT_EQ(out.rc, CURLE_COULDNT_CONNECT);
    // The caller is handed a buffer even when the connection was refused, not only after a
    // success.
    EXPECT_TRUE(out.gotBuffer);

    // A percent sign in the path is used as it stands.
    const std::string percent = testsupport::WriteTempFile("100%25.txt", "pct");
    EXPECT_EQ(Upload(kUpload, CApiParam(), server_->BaseUrl(), percent.c_str()).rc, 0);
    const auto parts = Parts(server_->LastRequest());
    ASSERT_EQ(parts.size(), 1u);
    // Had the path been decoded, "100%25.txt" would have turned into "100%.txt", a different file
    // name.
    EXPECT_EQ(parts[0].fileName.value_or(""), "100%25.txt");
    EXPECT_EQ(parts[0].data, "pct");
}

TEST_F(UploadTest, UrlWithoutSchemeGoesToHttps) {
    TestServer tls({true, testsupport::GetTestPki().server, {}, 0});
    const std::string path = testsupport::WriteTempFile("s.txt", "s");
    // The upload trusts only the default store, which does not hold the test CA: the handshake
    // happened and the peer was refused.
    const std::string noScheme = "127.0.0.1:" + std::to_string(tls.Port()) + "/";
    EXPECT_EQ(Upload(kUpload, CApiParam(), noScheme, path.c_str()).rc,
              CURLE_PEER_FAILED_VERIFICATION);
    // The same address with its scheme named keeps it.
    const std::string plain = "http://127.0.0.1:" + std::to_string(server_->Port()) + "/";
    EXPECT_EQ(Upload(kUpload, CApiParam(), plain, path.c_str()).rc, 0);
}

TEST_F(UploadTest, RedirectIsNotFollowed) {
    const std::string path = testsupport::WriteTempFile("d.txt", "d");
    // The redirect path is part of the base URL, and the action's own path is appended to it. The
    // caller gets the 302 reply's own body with code 0.
    const Outcome out =
        Upload(kUpload, CApiParam(), server_->BaseUrl() + "redirect/302/m/", path.c_str());
    EXPECT_EQ(out.rc, 0);
    EXPECT_EQ(out.body, "redirect");
    EXPECT_EQ(server_->RequestCount(), 1u);
}

TEST_F(UploadTest, MethodClassZeroIsAPlainGet) {
    const std::string path = testsupport::WriteTempFile("g.txt", "g");
    struct Case {
        const char* url;
        const char* target;
    };
    // The url text is appended to the action's path as it stands, with no "?" put in between: "x"
    // gives "/v3/devices/infox".
    for (const Case& c : {Case{"?a=1", "/v3/devices/info?a=1"}, Case{"x", "/v3/devices/infox"},
                          Case{"", "/v3/devices/info"}}) {
        server_->Clear();
        const Outcome out =
            Upload(SP7_V3_DEVICES_INFO, Params({{"url", c.url}, {"header", "X-A: 1"}}),
                   server_->BaseUrl(), path.c_str());
        EXPECT_EQ(out.rc, 0);
        const RecordedRequest r = server_->LastRequest();
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target, c.target);
        // Neither the file nor the header parameter has any effect on this kind of action,
        // although both are passed.
        EXPECT_EQ(r.body, "");
        EXPECT_FALSE(r.Header("X-A"));
    }
    server_->Clear();
    EXPECT_EQ(
        Upload(SP7_V3_DEVICES_INFO, CApiParam(), server_->BaseUrl() + "redirect/302/m/", "").rc, 0);
    // One request for the redirect and one for its destination; the Clear() above removes the
    // loop's requests from this count.
    EXPECT_EQ(server_->RequestCount(), 2u) << "the plain GET follows redirects";
}

TEST_F(UploadTest, MissingArgumentsWriteNothing) {
    // Both outputs start with recognisable values, so the checks at the end can tell whether any
    // of the failing calls wrote to them.
    char* buffer = nullptr;
    int length = -7;
    const std::string base = server_->BaseUrl();
    for (int action : {kUpload, 33}) {
        // Each of the four calls passes null for one required argument, in turn the file path, the
        // result buffer, the base URL and the length. An empty path is valid, so the other three
        // use "" to leave just one thing wrong.
        EXPECT_EQ(SyncUpload(static_cast<SP7_ACCESS_ACTION>(action), CApiParam(), &buffer,
                             base.c_str(), &length, nullptr, nullptr, nullptr, 0),
                  RC_INVALID_ARG);
        EXPECT_EQ(SyncUpload(static_cast<SP7_ACCESS_ACTION>(action), CApiParam(), nullptr,
                             base.c_str(), &length, "", nullptr, nullptr, 0),
                  RC_INVALID_ARG);
        EXPECT_EQ(SyncUpload(static_cast<SP7_ACCESS_ACTION>(action), CApiParam(), &buffer, nullptr,
                             &length, "", nullptr, nullptr, 0),
                  RC_INVALID_ARG);
        EXPECT_EQ(SyncUpload(static_cast<SP7_ACCESS_ACTION>(action), CApiParam(), &buffer,
                             base.c_str(), nullptr, "", nullptr, nullptr, 0),
                  RC_INVALID_ARG);
    }
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, -7);
    EXPECT_EQ(server_->RequestCount(), 0u);
}

TEST_F(UploadTest, ProgressReachesTheHost) {
    const std::string bytes = testsupport::PatternBytes(3 * 1024 * 1024);
    const std::string path = testsupport::WriteTempFile("progress.bin", bytes);
    Progress progress;
    CApiParam param;
    // The parameter set gets a callback with the same user data as the one passed as an argument,
    // so a call to the wrong one would raise the counter.
    param.SetUploadCallBack(NeverCalled);
    param.SetUserData(&progress);
    EXPECT_EQ(
        Upload(kUpload, param, server_->BaseUrl(), path.c_str(), RecordProgress, &progress).rc, 0);
    EXPECT_EQ(progress.otherUserData, 0) << "the parameter set's callback is never called";
    ASSERT_FALSE(progress.calls.empty());
    int previous = 0;
    for (const auto& [first, sent] : progress.calls) {
        EXPECT_EQ(first, 0);
        // Repeated values are accepted, but the count of bytes sent may not go back.
        EXPECT_GE(sent, previous);
        previous = sent;
    }
    // The last report covers the whole body, including the multipart framing, so it exceeds the
    // 3145728 bytes of the file.
    EXPECT_EQ(static_cast<std::size_t>(progress.calls.back().second),
              server_->LastRequest().body.size());

    // Without a callback the upload runs all the same.
    EXPECT_EQ(Upload(kUpload, param, server_->BaseUrl(), path.c_str(), nullptr, nullptr).rc, 0);
    // The parameter set still holds its callback here, so this also shows that a null argument
    // does not fall back to it.
    EXPECT_EQ(progress.otherUserData, 0);
}

TEST(UploadStop, StopsRunningUploadsOnlyAndReturnsOk) {
    EXPECT_EQ(StopUploads(), RC_OK); // nothing runs
    // A server that reads slowly keeps the upload running long enough to be stopped.
    TestServer slow({false, {}, {}, 2 * 1024 * 1024});
    const std::string path =
        testsupport::WriteTempFile("stop.bin", testsupport::PatternBytes(16 * 1024 * 1024));

    struct Watch {
        // Atomic because the uploading thread writes it while the test thread polls it.
        std::atomic<int> sent{0};
    } watch;
    auto onProgress = [](int, int sent, void* userData) {
        static_cast<Watch*>(userData)->sent.store(sent);
    };
    // A plain int is enough because it is read only after join(), which orders the thread's write
    // before the read.
    int rc = -1;
    std::thread uploader([&] {
        rc = Upload(kUpload, CApiParam(), slow.BaseUrl(), path.c_str(), onProgress, &watch).rc;
    });
    // Waits up to 500 times 10 ms, about 5 seconds, for the first bytes to be reported. A stop
    // sent before the upload runs would have nothing to stop, and the upload would go on to its
    // end.
    for (int i = 0; i < 500 && watch.sent.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(watch.sent.load(), 0);
    EXPECT_EQ(StopUploads(), RC_OK);
    uploader.join();
    EXPECT_EQ(rc, CURLE_ABORTED_BY_CALLBACK);
    // Fewer bytes than the file holds were reported, so the upload was cut off midway and not
    // stopped after it was done.
    EXPECT_LT(watch.sent.load(), 16 * 1024 * 1024);

    // An upload that starts after the stop runs to its end.
    TestServer fast;
    EXPECT_EQ(Upload(kUpload, CApiParam(), fast.BaseUrl(), path.c_str()).rc, 0);
    EXPECT_EQ(fast.LastRequest().body.size() > 16u * 1024 * 1024, true);
}

} // namespace
