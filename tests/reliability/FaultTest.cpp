// Faults of the network and the file system, seen through the shared library like a host sees
// them: every fault ends with its defined result code, the buffer holds exactly the body bytes
// that arrived, and nothing hangs.
#include "host/HostCalls.h"
#include "testsupport/FaultServer.h"
#include "testsupport/Multipart.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using hosttest::MsSince;
using hosttest::Outcome;
using hosttest::Params;
using testsupport::FaultServer;
using testsupport::Script;
using testsupport::Step;
using Clock = std::chrono::steady_clock;

// No fault here may keep a call past this many milliseconds: every one ends with a close or a
// reset.
constexpr long long kNoHangMs = 5000;

constexpr int kUpload = SP7_V3_VARLOPRO_FILE_UPLOAD;

// One action of each method class 0..6.
struct ClassAction {
    int methodClass;
    int action;
};
constexpr ClassAction kClassActions[] = {
    {0, SP7_V3_DEVICES_INFO},    {1, SP7_API_USER_LOGIN},       {2, SP7_API_DEVICE_PRESET_SET},
    {3, SP7_V3_DEVICES_51},      {4, SP7_V3_TERMINALS_NOLOGIN}, {5, SP7_V3_VARLOPRO_GROUP_INFO_113},
    {6, SP7_V3_USERS_LOGOUT_V2},
};

const std::string kBody = testsupport::PatternBytes(100); // zero bytes included
const std::string kFirst40 = kBody.substr(0, 40);

std::string Head(std::size_t contentLength) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(contentLength) + "\r\n\r\n";
}

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kHugeHeader = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(200 * 1024, 'h') +
                                "\r\nContent-Length: 100\r\n\r\n" + kBody;

std::string ManyHeaders(int lines) {
    std::string reply = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < lines; ++i) {
        reply += "X-H" + std::to_string(i) + ": " + std::string(8 * 1024, 'v') + "\r\n";
    }
    return reply + "Content-Length: 100\r\n\r\n" + kBody;
}

struct Timed {
    Outcome outcome;
    long long elapsedMs;
};

template <typename Call> Timed TimeCall(Call call) {
    const Clock::time_point start = Clock::now();
    Outcome outcome = call();
    return {std::move(outcome), MsSince(start)};
}

// The bytes are compared as text for a readable failure message; zero bytes compare too.
void ExpectBody(const Outcome& out, const std::string& expected) {
    EXPECT_TRUE(out.gotBuffer);
    EXPECT_TRUE(out.zeroTerminated);
    EXPECT_EQ(out.body.size(), expected.size());
    EXPECT_TRUE(out.body == expected) << "the buffer differs from the bytes sent";
}

struct ReplyFault {
    const char* name;
    Script script;
    int rc;           // of SyncRequest
    std::string body; // the body bytes that arrived
};

std::vector<ReplyFault> ReplyFaults() {
    return {
        {"reset before any reply", {{Step::Reset()}}, RC_REQUEST_FAILED, ""},
        {"reset before the request was read", {{Step::Reset()}, false}, RC_REQUEST_FAILED, ""},
        {"closed before any reply", {{Step::Close()}}, RC_REQUEST_FAILED, ""},
        {"reset after the head, before the body",
         {{Step::Send(Head(100)), Step::Sleep(100), Step::Reset()}},
         RC_REQUEST_FAILED,
         ""},
        {"reset during the body",
         {{Step::Send(Head(100) + kFirst40), Step::Sleep(150), Step::Reset()}},
         RC_REQUEST_FAILED,
         kFirst40},
        {"reset after the body",
         {{Step::Send(Head(100) + kBody), Step::Sleep(150), Step::Reset()}},
         RC_OK,
         kBody},
        {"closed during the body",
         {{Step::Send(Head(100) + kFirst40), Step::Close()}},
         RC_REQUEST_FAILED,
         kFirst40},
        {"closed during the head",
         {{Step::Send("HTTP/1.1 200 OK\r\nContent-Len"), Step::Close()}},
         RC_REQUEST_FAILED,
         ""},
        {"closed during a chunked body",
         {{Step::Send(kChunkedHead + "28\r\n" + kFirst40 + "\r\n"), Step::Close()}},
         RC_REQUEST_FAILED,
         kFirst40},
        {"trailer after a chunked body",
         {{Step::Send(kChunkedHead + "28\r\n" + kFirst40 + "\r\n0\r\nX-Trailer: t\r\n\r\n"),
           Step::Close()}},
         RC_OK,
         kFirst40},
        {"chunk size not hexadecimal",
         {{Step::Send(kChunkedHead + "zz\r\n" + kFirst40 + "\r\n0\r\n\r\n"), Step::Close()}},
         RC_REQUEST_FAILED,
         ""},
        {"body ended by the close",
         {{Step::Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kBody), Step::Close()}},
         RC_OK,
         kBody},
        {"more body than announced",
         {{Step::Send(Head(40) + kBody), Step::Close()}},
         RC_OK,
         kFirst40},
        {"interim reply first",
         {{Step::Send("HTTP/1.1 100 Continue\r\n\r\n" + Head(100) + kBody), Step::Close()}},
         RC_OK,
         kBody},
        {"malformed status line",
         {{Step::Send("HTXP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + kBody), Step::Close()}},
         RC_REQUEST_FAILED,
         ""},
        {"status code not a number",
         {{Step::Send("HTTP/1.1 2x0 OK\r\nContent-Length: 100\r\n\r\n" + kBody), Step::Close()}},
         RC_REQUEST_FAILED,
         ""},
        {"no reply but bytes",
         {{Step::Send(std::string("\0\1\2 garbage\r\n\r\n", 16)), Step::Close()}},
         RC_REQUEST_FAILED,
         ""},
        {"header line without a colon",
         {{Step::Send("HTTP/1.1 200 OK\r\nNoColonHere\r\nContent-Length: 100\r\n\r\n" + kBody),
           Step::Close()}},
         RC_REQUEST_FAILED,
         ""},
        {"Content-Length not a number",
         {{Step::Send("HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n" + kBody), Step::Close()}},
         RC_REQUEST_FAILED,
         ""},
        {"Content-Length negative",
         {{Step::Send("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n" + kBody), Step::Close()}},
         RC_REQUEST_FAILED,
         ""},
        {"zero byte in a header",
         {{Step::Send(std::string("HTTP/1.1 200 OK\r\nX-A: a\0b\r\n", 27) +
                      "Content-Length: 100\r\n\r\n" + kBody),
           Step::Close()}},
         RC_REQUEST_FAILED,
         ""},
        {"header line of 200 KiB",
         {{Step::Send(kHugeHeader), Step::Close()}},
         RC_REQUEST_FAILED,
         ""},
        // libcurl takes at most 300 KiB of reply headers in all.
        {"200 KiB of headers in 8 KiB lines",
         {{Step::Send(ManyHeaders(25)), Step::Close()}},
         RC_OK,
         kBody},
        {"1 MiB of headers in 8 KiB lines",
         {{Step::Send(ManyHeaders(128)), Step::Close()}},
         RC_REQUEST_FAILED,
         ""},
    };
}

TEST(RequestFaults, EveryReplyFaultEndsWithItsResultAndTheBytesThatArrived) {
    for (const ReplyFault& fault : ReplyFaults()) {
        for (const ClassAction& ca : kClassActions) {
            SCOPED_TRACE(std::string(fault.name) + ", method class " +
                         std::to_string(ca.methodClass));
            FaultServer server(fault.script);
            const Timed call = TimeCall([&] {
                return hosttest::Request(ca.action, Params({{"url", "a=1"}}), server.BaseUrl());
            });
            EXPECT_EQ(call.outcome.rc, fault.rc);
            ExpectBody(call.outcome, fault.body);
            EXPECT_LT(call.elapsedMs, kNoHangMs);
            // The script played out: the client connected once and sent a request.
            const auto records = server.Finished(1);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(server.ConnectionCount(), 1u);
            if (fault.script.readHead) {
                EXPECT_FALSE(records[0].Head().empty());
            }
        }
    }
}

TEST(RequestFaults, ProxyThatRefuses) {
    testsupport::TestServer origin;
    testsupport::TestServer tlsOrigin({true, {}, {}, 0});
    const std::string ca =
        testsupport::WriteTempFile("ca.pem", testsupport::GetTestPki().caCertPem);
    const std::string forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\n\r\nForbidden";

    // Nothing listens where the proxy should be.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(testsupport::UnusedPort());
    for (const ClassAction& ca2 : kClassActions) {
        SCOPED_TRACE(ca2.methodClass);
        const Outcome out = hosttest::Request(ca2.action, Params({{"httpproxy", nowhere.c_str()}}),
                                              origin.BaseUrl());
        EXPECT_EQ(out.rc, RC_REQUEST_FAILED);
        ExpectBody(out, "");
    }
    EXPECT_EQ(origin.RequestCount(), 0u);

    for (const ClassAction& ca2 : kClassActions) {
        SCOPED_TRACE(ca2.methodClass);
        // HTTPS through a proxy that answers the tunnel request with 403: no body is handed
        // over, the proxy's is not the origin's.
        FaultServer proxy(Script{{Step::Send(forbidden), Step::Close()}});
        const std::string proxyUrl = proxy.BaseUrl();
        const Timed tunnel = TimeCall([&] {
            return hosttest::Request(
                ca2.action, Params({{"httpproxy", proxyUrl.c_str()}, {"capath", ca.c_str()}}),
                tlsOrigin.BaseUrl());
        });
        EXPECT_EQ(tunnel.outcome.rc, RC_REQUEST_FAILED);
        ExpectBody(tunnel.outcome, "");
        EXPECT_LT(tunnel.elapsedMs, kNoHangMs);
        const auto records = proxy.Finished(1);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Head().rfind(
                      "CONNECT 127.0.0.1:" + std::to_string(tlsOrigin.Port()) + " HTTP/1.1\r\n", 0),
                  0u)
            << records[0].Head();

        // Plain HTTP through the same kind of proxy: its 403 is the reply, and statuses are not
        // examined.
        FaultServer plainProxy(Script{{Step::Send(forbidden), Step::Close()}});
        const std::string plainProxyUrl = plainProxy.BaseUrl();
        const Outcome plain = hosttest::Request(
            ca2.action, Params({{"httpproxy", plainProxyUrl.c_str()}}), origin.BaseUrl());
        EXPECT_EQ(plain.rc, RC_OK);
        ExpectBody(plain, "Forbidden");
    }
    EXPECT_EQ(tlsOrigin.RequestCount(), 0u);
}

TEST(RequestFaults, CaFileThatIsNoCertificate) {
    testsupport::TestServer tlsOrigin({true, {}, {}, 0});
    const std::string notACert = testsupport::WriteTempFile("not-a-cert.pem", "just some text\n");
    const std::string binary =
        testsupport::WriteTempFile("binary.pem", testsupport::PatternBytes(4096));
    const std::string empty = testsupport::WriteTempFile("empty.pem", "");
    const std::string truncated = testsupport::WriteTempFile(
        "truncated.pem", testsupport::GetTestPki().caCertPem.substr(0, 200));
    for (const std::string& file : {notACert, binary, empty, truncated}) {
        for (const ClassAction& ca : kClassActions) {
            SCOPED_TRACE(file + ", method class " + std::to_string(ca.methodClass));
            const Outcome out = hosttest::Request(ca.action, Params({{"capath", file.c_str()}}),
                                                  tlsOrigin.BaseUrl());
            EXPECT_EQ(out.rc, RC_CERT_ERROR);
            ExpectBody(out, "");
        }
    }
    EXPECT_EQ(tlsOrigin.RequestCount(), 0u);
}

// ---- uploads: libcurl's own result codes

std::string UploadFile(const char* name, std::size_t size) {
    return testsupport::WriteTempFile(name, testsupport::PatternBytes(size));
}

struct UploadFault {
    const char* name;
    Script script;
    std::vector<int> rcs; // of SyncUpload; more than one where the kernel decides the order
    std::string body;
};

std::vector<UploadFault> UploadFaults() {
    return {
        {"reset before the file was read",
         {{Step::Reset()}},
         {CURLE_SEND_ERROR, CURLE_RECV_ERROR},
         ""},
        {"reset while the file is sent",
         {{Step::Read(64 * 1024), Step::Reset()}},
         {CURLE_SEND_ERROR, CURLE_RECV_ERROR},
         ""},
        {"closed before any reply", {{Step::ReadBody(), Step::Close()}}, {CURLE_GOT_NOTHING}, ""},
        {"reply cut short",
         {{Step::ReadBody(), Step::Send(Head(100) + kFirst40), Step::Close()}},
         {CURLE_PARTIAL_FILE},
         kFirst40},
        {"reset after the reply",
         {{Step::ReadBody(), Step::Send(Head(100) + kBody), Step::Sleep(150), Step::Reset()}},
         {CURLE_OK},
         kBody},
        {"reset during the reply",
         {{Step::ReadBody(), Step::Send(Head(100) + kFirst40), Step::Sleep(150), Step::Reset()}},
         {CURLE_RECV_ERROR},
         kFirst40},
        {"malformed status line",
         {{Step::ReadBody(), Step::Send("HTXP/1.1 200 OK\r\n\r\n" + kBody), Step::Close()}},
         {CURLE_UNSUPPORTED_PROTOCOL},
         ""},
        // libcurl reports a header line past 100 KiB as out of memory.
        {"header line of 200 KiB",
         {{Step::ReadBody(), Step::Send(kHugeHeader), Step::Close()}},
         {CURLE_OUT_OF_MEMORY},
         ""},
        {"closed during the head",
         {{Step::ReadBody(), Step::Send("HTTP/1.1 200 OK\r\nContent-Len"), Step::Close()}},
         {CURLE_PARTIAL_FILE},
         ""},
    };
}

TEST(UploadFaults, EveryConnectionFaultEndsWithLibcurlsCode) {
    const std::string file = UploadFile("upload.bin", 4 * 1024 * 1024);
    for (const UploadFault& fault : UploadFaults()) {
        SCOPED_TRACE(fault.name);
        FaultServer server(fault.script);
        const Timed call = TimeCall(
            [&] { return hosttest::Upload(kUpload, CApiParam(), server.BaseUrl(), file.c_str()); });
        EXPECT_NE(std::find(fault.rcs.begin(), fault.rcs.end(), call.outcome.rc), fault.rcs.end())
            << "rc " << call.outcome.rc;
        ExpectBody(call.outcome, fault.body);
        EXPECT_LT(call.elapsedMs, kNoHangMs);
        EXPECT_EQ(server.Finished(1).size(), 1u);
    }
}

struct Watch {
    std::atomic<int> sent{0};
};

void OnProgress(int, int sent, void* userData) {
    static_cast<Watch*>(userData)->sent.store(sent);
}

// Uploads have no time-out: a reply that stalls mid-body is ended by StopUploads, with the
// bytes that arrived before it.
TEST(UploadFaults, StalledReplyEndsWithStopUploads) {
    const std::string file = UploadFile("stall.bin", 64 * 1024);
    const std::string partial = Head(100) + kFirst40;
    FaultServer server(
        Script{{Step::ReadBody(), Step::Send(partial), Step::Sleep(8000), Step::Close()}});
    Watch watch;
    Timed call{};
    std::thread upload([&] {
        call = TimeCall([&] {
            return hosttest::Upload(kUpload, CApiParam(), server.BaseUrl(), file.c_str(),
                                    OnProgress, &watch);
        });
    });
    // Bounded waits: the reply's first part is out, then the client has had time to read it.
    for (int i = 0; i < 500 && server.BytesSent() < partial.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(server.BytesSent(), partial.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Clock::time_point stopped = Clock::now();
    EXPECT_EQ(StopUploads(), RC_OK);
    upload.join();
    EXPECT_EQ(call.outcome.rc, CURLE_ABORTED_BY_CALLBACK);
    ExpectBody(call.outcome, kFirst40);
    EXPECT_GT(watch.sent.load(), 0);
    // Ended by the stop, well before the server would have closed.
    EXPECT_LT(MsSince(stopped), 3000);
}

// ---- the upload's file changes while it is sent, or is no file that can be read

// Makes a change to the file at the first progress report past `threshold` bytes.
struct FileChange {
    std::string path;
    int threshold = 1;
    void (*change)(const std::string&) = nullptr;
    std::atomic<bool> made{false};
};

void ChangeOnProgress(int, int sent, void* userData) {
    auto* c = static_cast<FileChange*>(userData);
    if (sent >= c->threshold && !c->made.exchange(true)) {
        c->change(c->path);
    }
}

TEST(UploadFiles, FileRemovedWhileSentIsSentWhole) {
    // A slow reader keeps the upload running long enough to act in the middle of it.
    testsupport::TestServer slow({false, {}, {}, 2 * 1024 * 1024});
    const std::string bytes = testsupport::PatternBytes(1024 * 1024);
    FileChange c;
    c.path = testsupport::WriteTempFile("removed.bin", bytes);
    c.threshold = 128 * 1024;
    c.change = [](const std::string& path) { std::remove(path.c_str()); };
    const Outcome out = hosttest::Upload(kUpload, CApiParam(), slow.BaseUrl(), c.path.c_str(),
                                         ChangeOnProgress, &c);
    EXPECT_TRUE(c.made.load());
    // The file is open by then: removing its name does not change what is read.
    EXPECT_EQ(out.rc, 0);
    const testsupport::RecordedRequest r = slow.LastRequest();
    EXPECT_NE(r.body.find(bytes), std::string::npos);
    EXPECT_EQ(out.body, "POST /v3/varloPro/file/upload " + std::to_string(r.body.size()));
}

// The body the head announced, as the server read it; the request must be framed exactly.
std::string AnnouncedBody(const testsupport::ConnectionRecord& r) {
    const std::string head = r.Head();
    const std::size_t at = head.find("Content-Length: ");
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    EXPECT_EQ(r.AfterHead().size(), length) << "bytes after the head against Content-Length";
    return r.AfterHead().substr(0, length);
}

TEST(UploadFiles, FileTruncatedWhileSentFailsWithoutWaitingForTheServer) {
    // The server reads for up to 3 s, then answers whatever it got.
    FaultServer server(
        Script{{Step::ReadBody(3000), Step::Send(Head(100) + kBody), Step::Close()}});
    FileChange c;
    c.path = UploadFile("truncated.bin", 4 * 1024 * 1024);
    c.change = [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 0), 0); };
    const Timed call = TimeCall([&] {
        return hosttest::Upload(kUpload, CApiParam(), server.BaseUrl(), c.path.c_str(),
                                ChangeOnProgress, &c);
    });
    EXPECT_TRUE(c.made.load());
    // The file ended before the announced size: a read error, reported before the server gave
    // up waiting for the rest.
    EXPECT_EQ(call.outcome.rc, CURLE_READ_ERROR);
    ExpectBody(call.outcome, "");
    EXPECT_LT(call.elapsedMs, 3000);
}

TEST(UploadFiles, FileGrownWhileSentSendsTheAnnouncedBytes) {
    FaultServer server(Script{{Step::ReadBody(), Step::Send(Head(100) + kBody), Step::Close()}});
    const std::string bytes = testsupport::PatternBytes(1024 * 1024);
    FileChange c;
    c.path = testsupport::WriteTempFile("grown.bin", bytes);
    c.change = [](const std::string& path) {
        FILE* file = std::fopen(path.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        const std::string more(1024 * 1024, 'g');
        EXPECT_EQ(std::fwrite(more.data(), 1, more.size(), file), more.size());
        std::fclose(file);
    };
    const Outcome out = hosttest::Upload(kUpload, CApiParam(), server.BaseUrl(), c.path.c_str(),
                                         ChangeOnProgress, &c);
    EXPECT_TRUE(c.made.load());
    EXPECT_EQ(out.rc, 0);
    ExpectBody(out, kBody);
    const auto records = server.Finished(1);
    ASSERT_EQ(records.size(), 1u);
    // The size announced when the upload began is what is sent: the file as it was then.
    const std::string body = AnnouncedBody(records[0]);
    const std::string head = records[0].Head();
    const std::size_t type = head.find("multipart/");
    const auto boundary =
        testsupport::MultipartBoundary(head.substr(type, head.find("\r\n", type) - type));
    ASSERT_TRUE(boundary);
    const auto parts = testsupport::ParseMultipart(*boundary, body);
    ASSERT_TRUE(parts) << "the form is complete";
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_TRUE((*parts)[0].data == bytes);
}

// Opens the FIFO's writing end now and then, from `after` on, so that a reader blocked in
// open() gets an empty stream instead of waiting for ever; stops when destroyed.
class FifoUnblocker {
public:
    FifoUnblocker(std::string path, std::chrono::milliseconds after)
        : thread_([this, path, after] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (done_.wait_for(lock, after, [this] { return stop_; })) {
                  return;
              }
              for (int i = 0; i < 200 && !done_.wait_for(lock, std::chrono::milliseconds(25),
                                                         [this] { return stop_; });
                   ++i) {
                  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) {
                      close(fd);
                  }
              }
          }) {}
    ~FifoUnblocker() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool stop_ = false;
    std::thread thread_; // last: starts once the members it uses exist
};

// A path that names no regular file cannot be read as one: the upload fails with 26 and the
// form post with RC_REQUEST_FAILED, without blocking on a FIFO nobody writes to.
TEST(UploadFiles, PathThatIsNoRegularFile) {
    testsupport::TestServer origin;
    const std::string directory = testsupport::WriteTempFile("a-directory", "");
    const std::string fifo = testsupport::WriteTempFile("a-fifo", "");
    ASSERT_EQ(std::remove(directory.c_str()), 0);
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    ASSERT_EQ(std::remove(fifo.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    constexpr int kUnblockAfterMs = 2000;
    for (const std::string& path : {directory, fifo}) {
        SCOPED_TRACE(path);
        {
            const FifoUnblocker unblocker(path, std::chrono::milliseconds(kUnblockAfterMs));
            const Timed call = TimeCall([&] {
                return hosttest::Upload(kUpload, CApiParam(), origin.BaseUrl(), path.c_str());
            });
            EXPECT_EQ(call.outcome.rc, CURLE_READ_ERROR);
            ExpectBody(call.outcome, "");
            EXPECT_LT(call.elapsedMs, kUnblockAfterMs);
        }
        {
            const FifoUnblocker unblocker(path, std::chrono::milliseconds(kUnblockAfterMs));
            const std::string form = "a=1&filePath=" + path;
            const Timed call = TimeCall([&] {
                return hosttest::Request(SP7_API_DEVICE_PRESET_SET, Params({{"url", form.c_str()}}),
                                         origin.BaseUrl());
            });
            EXPECT_EQ(call.outcome.rc, RC_REQUEST_FAILED);
            ExpectBody(call.outcome, "");
            EXPECT_LT(call.elapsedMs, kUnblockAfterMs);
        }
    }
    EXPECT_EQ(rmdir(directory.c_str()), 0);
}

TEST(UploadFiles, FileWithoutReadPermission) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "running as root, which reads a file whatever its mode; "
                        "PathThatIsNoRegularFile covers unreadable paths";
    }
    testsupport::TestServer origin;
    const std::string file = UploadFile("unreadable.bin", 1024);
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    const Outcome out = hosttest::Upload(kUpload, CApiParam(), origin.BaseUrl(), file.c_str());
    EXPECT_EQ(out.rc, CURLE_READ_ERROR);
    ExpectBody(out, "");
    EXPECT_EQ(origin.RequestCount(), 0u);
}

} // namespace
