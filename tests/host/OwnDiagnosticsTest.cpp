// A host that declares the diagnostics itself, without the library's header: the details of its
// thread's last call after each kind of outcome, and the trace hook's lines.
#include "testsupport/DnsResponder.h"
#include "testsupport/FaultServer.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum RESULTCODE : int { RC_OK = 0, RC_REQUEST_FAILED = 1, RC_CERT_ERROR = 2, RC_INVALID_ARG = 3 };
enum SP7_ACCESS_ACTION {
    ACTION_BASE = 0,
    ACTION_LOGIN = 1,
    ACTION_DEVICES_INFO = 33,
    ACTION_UPLOAD = 135
};
typedef void (*UploadCallBack)(int, int, void*);
class ParamMap;
class CApiParam {
public:
    CApiParam();
    ~CApiParam();
    void AddParam(const char* key, const char* value);

private:
    ParamMap* params_;
    UploadCallBack uploadCallBack_;
    void* userData_;
};
RESULTCODE ReleaseData(void* data);
RESULTCODE SyncRequest(SP7_ACCESS_ACTION action, const CApiParam& param, void* response,
                       const char* baseUrl, int* responseLen);
RESULTCODE SyncUpload(SP7_ACCESS_ACTION action, const CApiParam& param, void* response,
                      const char* baseUrl, int* responseLen, const char* filePath,
                      UploadCallBack progress, void* userData, int imageFlag);
RESULTCODE StopUploads();

struct DataAccessCallInfo {
    int size;
    int curlCode;
    int httpStatus;
    int redirects;
    int connectionReused;
    long long bytesSent;
    long long bytesReceived;
    long long nameLookupMicros, connectMicros, tlsMicros, firstByteMicros, totalMicros;
    char errorText[256];
};
RESULTCODE GetLastCallInfo(DataAccessCallInfo* info);
typedef void (*TraceCallBack)(const char* line, int length, void* userData);
RESULTCODE SetTraceCallBack(TraceCallBack callBack, void* userData);
const char* GetVersionText();
RESULTCODE CancelCalls(const char* tag);
RESULTCODE GetLastResponseHeaders(void* headers, int* length);

namespace {

using testsupport::FaultServer;
using testsupport::Script;
using testsupport::Step;
using testsupport::TestServer;

DataAccessCallInfo Details() {
    DataAccessCallInfo info;
    std::memset(&info, 0x5a, sizeof info);
    info.size = sizeof info;
    EXPECT_EQ(GetLastCallInfo(&info), RC_OK);
    return info;
}

int Call(SP7_ACCESS_ACTION action, const std::string& base,
         std::initializer_list<std::pair<const char*, std::string>> params = {}) {
    CApiParam param;
    for (const auto& [key, value] : params) {
        param.AddParam(key, value.c_str());
    }
    char* body = nullptr;
    int length = 0;
    const RESULTCODE rc = SyncRequest(action, param, &body, base.c_str(), &length);
    ReleaseData(body);
    return rc;
}

void ExpectNoTransfer(const DataAccessCallInfo& info, const char* errorText = "") {
    EXPECT_EQ(info.curlCode, -1);
    EXPECT_EQ(info.httpStatus, 0);
    EXPECT_EQ(info.redirects, 0);
    EXPECT_EQ(info.connectionReused, 0);
    EXPECT_EQ(info.bytesSent, 0);
    EXPECT_EQ(info.bytesReceived, 0);
    EXPECT_EQ(info.totalMicros, 0);
    EXPECT_STREQ(info.errorText, errorText);
}

TEST(OwnDiagnostics, DetailsOfEachKindOfOutcome) {
    // Before any call on this thread.
    std::thread([] { ExpectNoTransfer(Details()); }).join();

    TestServer server;
    testsupport::ServerOptions tls;
    tls.tls = true;
    TestServer secure(tls);
    testsupport::DnsResponder nxdomain;
    nxdomain.SetMode(testsupport::DnsMode::NxDomainAll);
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "/";

    struct Case {
        const char* what;
        std::string base;
        std::vector<std::pair<const char*, std::string>> params;
        int rc;
        int curlCode;
        int httpStatus;
        int redirects;
        const char* errorPart; // found in the error text; "" for an empty text
    };
    const Case cases[] = {
        {"refused connection", refused, {}, RC_REQUEST_FAILED, 7, 0, 0, "Failed to connect"},
        {"unknown name",
         "http://nobody.service.example/",
         {{"domainip", nxdomain.ServerList()}},
         RC_REQUEST_FAILED,
         6,
         0,
         0,
         "nobody.service.example"},
        {"malformed URL", "http://[::1/", {}, RC_REQUEST_FAILED, 3, 0, 0, "URL"},
        {"404 with body", server.BaseUrl() + "status/404/", {}, RC_OK, 0, 404, 0, ""},
        {"redirect chain",
         server.BaseUrl() + "redirect/302/redirect/301/x/",
         {},
         RC_OK,
         0,
         200,
         2,
         ""},
        {"certificate refused", secure.BaseUrl(), {}, RC_CERT_ERROR, 60, 0, 0, "certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CApiParam param;
        for (const auto& [key, value] : c.params) {
            param.AddParam(key, value.c_str());
        }
        char* body = nullptr;
        int length = 0;
        EXPECT_EQ(SyncRequest(ACTION_DEVICES_INFO, param, &body, c.base.c_str(), &length), c.rc);
        ReleaseData(body);
        const DataAccessCallInfo info = Details();
        EXPECT_EQ(info.curlCode, c.curlCode);
        EXPECT_EQ(info.httpStatus, c.httpStatus);
        EXPECT_EQ(info.redirects, c.redirects);
        if (*c.errorPart == '\0') {
            EXPECT_STREQ(info.errorText, "");
        } else {
            EXPECT_NE(std::string(info.errorText).find(c.errorPart), std::string::npos)
                << info.errorText;
        }
        EXPECT_LT(std::strlen(info.errorText), sizeof info.errorText);
        if (c.httpStatus != 0) {
            EXPECT_GT(info.bytesSent, 0);
            EXPECT_GT(info.bytesReceived, 0);
            EXPECT_GT(info.totalMicros, 0);
            EXPECT_LE(info.connectMicros, info.firstByteMicros);
            EXPECT_LE(info.firstByteMicros, info.totalMicros);
        }
    }

    // A call refused before any transfer resets the record and names the argument.
    char* body = nullptr;
    EXPECT_EQ(SyncRequest(ACTION_BASE, CApiParam(), &body, server.BaseUrl().c_str(), nullptr),
              RC_INVALID_ARG);
    ExpectNoTransfer(Details(), "responseLen is null");
}

TEST(OwnDiagnostics, StoppedUploadAndRefusedArguments) {
    FaultServer silent(Script{{Step::Sleep(10000)}});
    const std::string file = testsupport::WriteTempFile("diag-upload.bin", std::string(1024, 'd'));
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        StopUploads();
    });
    char* body = nullptr;
    int length = 0;
    EXPECT_EQ(
        static_cast<int>(SyncUpload(ACTION_UPLOAD, CApiParam(), &body, silent.BaseUrl().c_str(),
                                    &length, file.c_str(), nullptr, nullptr, 0)),
        42);
    ReleaseData(body);
    stopper.join();
    EXPECT_EQ(Details().curlCode, 42);

    EXPECT_EQ(GetLastCallInfo(nullptr), RC_INVALID_ARG);
    DataAccessCallInfo small;
    std::memset(&small, 0x5a, sizeof small);
    small.size = static_cast<int>(sizeof small) - 1;
    EXPECT_EQ(GetLastCallInfo(&small), RC_INVALID_ARG);
    EXPECT_EQ(small.curlCode, 0x5a5a5a5a) << "nothing written";
    // A later, larger struct is filled up to this one's size.
    struct Larger {
        DataAccessCallInfo info;
        int later;
    } larger;
    std::memset(&larger, 0x5a, sizeof larger);
    larger.info.size = sizeof larger;
    EXPECT_EQ(GetLastCallInfo(&larger.info), RC_OK);
    EXPECT_EQ(larger.info.curlCode, 42);
    EXPECT_EQ(larger.later, 0x5a5a5a5a);
}

TEST(OwnDiagnostics, EachThreadSeesOnlyItsOwnRecord) {
    TestServer server;
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "/";
    constexpr int kThreads = 8;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            const bool fails = i % 2 == 1;
            for (int round = 0; round < 20; ++round) {
                Call(ACTION_DEVICES_INFO, fails ? refused : server.BaseUrl() + "status/404/");
                const DataAccessCallInfo info = Details();
                wrong += fails ? info.curlCode != 7 || info.httpStatus != 0
                               : info.curlCode != 0 || info.httpStatus != 404;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

struct TraceLines {
    std::mutex mutex;
    std::vector<std::string> lines;
};

void Collect(const char* line, int length, void* userData) {
    auto* trace = static_cast<TraceLines*>(userData);
    const std::lock_guard<std::mutex> lock(trace->mutex);
    trace->lines.emplace_back(line, static_cast<std::size_t>(length));
}

TEST(OwnDiagnostics, TraceHookGetsWholeLinesWithCredentialsMasked) {
    TestServer server;
    TraceLines trace;
    ASSERT_EQ(SetTraceCallBack(Collect, &trace), RC_OK);
    EXPECT_EQ(Call(ACTION_LOGIN, server.BaseUrl(),
                   {{"url", "secret-body=1"},
                    {"header", "Authorization: Bearer s3cr3t&Cookie: id=c00k1e&X-Plain: visible"}}),
              RC_OK);
    ASSERT_EQ(SetTraceCallBack(nullptr, nullptr), RC_OK);
    const std::size_t seen = trace.lines.size();
    EXPECT_EQ(Call(ACTION_LOGIN, server.BaseUrl()), RC_OK);
    EXPECT_EQ(trace.lines.size(), seen) << "off once set to null";

    std::string all;
    bool sentRequestLine = false;
    bool receivedStatus = false;
    for (const std::string& line : trace.lines) {
        ASSERT_GE(line.size(), 2u);
        const std::string prefix = line.substr(0, 2);
        EXPECT_TRUE(prefix == "* " || prefix == "> " || prefix == "< ") << line;
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "without its line end";
        sentRequestLine |= line == "> POST /api/user/login HTTP/1.1";
        receivedStatus |= line.rfind("< HTTP/1.1 200", 0) == 0;
        all += line + "\n";
    }
    EXPECT_TRUE(sentRequestLine) << all;
    EXPECT_TRUE(receivedStatus) << all;
    EXPECT_NE(all.find("> Authorization: ***\n"), std::string::npos) << all;
    EXPECT_NE(all.find("> Cookie: ***\n"), std::string::npos) << all;
    EXPECT_NE(all.find("> X-Plain: visible\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(all.find("c00k1e"), std::string::npos);
    EXPECT_EQ(all.find("secret-body"), std::string::npos) << "never bodies";
}

std::string LastHead() {
    char* head = nullptr;
    int length = -1;
    EXPECT_EQ(GetLastResponseHeaders(&head, &length), RC_OK);
    if (head == nullptr) {
        ADD_FAILURE() << "no buffer";
        return {};
    }
    EXPECT_EQ(head[length], '\0');
    std::string text(head, static_cast<std::size_t>(length));
    ReleaseData(head);
    return text;
}

// Interface 1.2 declared by the host: a call cancelled by its tag from another thread, the
// refusals, and the response head.
TEST(OwnDiagnostics, CancelAndResponseHeadDeclaredByTheHost) {
    std::thread([] { EXPECT_EQ(LastHead(), ""); }).join();
    EXPECT_EQ(CancelCalls(""), RC_INVALID_ARG);
    EXPECT_EQ(CancelCalls(nullptr), RC_OK);
    int length = 0;
    EXPECT_EQ(GetLastResponseHeaders(nullptr, &length), RC_INVALID_ARG);
    char* head = nullptr;
    EXPECT_EQ(GetLastResponseHeaders(&head, nullptr), RC_INVALID_ARG);
    EXPECT_EQ(head, nullptr);

    TestServer server;
    ASSERT_EQ(Call(ACTION_DEVICES_INFO, server.BaseUrl()), RC_OK);
    const std::string received = LastHead();
    EXPECT_EQ(received.rfind("HTTP/1.1 200", 0), 0u) << received;
    EXPECT_EQ(received.find("\r\n\r\n"), std::string::npos) << "no blank line, no body";

    FaultServer silent(Script{{Step::Sleep(10000)}});
    std::atomic<int> result{-1};
    std::atomic<int> curlCode{-1};
    std::thread call([&] {
        result = Call(ACTION_DEVICES_INFO, silent.BaseUrl(), {{"calltag", "own-tag"}});
        curlCode = Details().curlCode;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (silent.ConnectionCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(CancelCalls("other-tag"), RC_OK);
    EXPECT_EQ(CancelCalls("own-tag"), RC_OK);
    call.join();
    EXPECT_EQ(result.load(), RC_REQUEST_FAILED);
    EXPECT_EQ(curlCode.load(), 42) << "cancelled, not ended by the server";
}

TEST(OwnDiagnostics, VersionTextNamesTheLibraryAndWhatItRunsOn) {
    const std::string version = GetVersionText();
    EXPECT_EQ(version.rfind("LibDataAccess ", 0), 0u) << version;
    EXPECT_NE(version.find("libcurl/"), std::string::npos) << version;
    EXPECT_NE(version.find("OpenSSL/"), std::string::npos) << version;
    EXPECT_EQ(GetVersionText(), GetVersionText()) << "one static text";
}

} // namespace
