// Bad input from the host: every exported function with null pointers, actions outside the
// catalogue, empty and huge texts and texts of every byte value returns its defined result.
#include "host/HostCalls.h"
#include "testsupport/FaultServer.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <DataAccess/DataAccessC.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using hosttest::Outcome;
using hosttest::Params;
using testsupport::ConnectionRecord;
using testsupport::FaultServer;
using testsupport::Script;
using testsupport::Step;

constexpr int kUpload = SP7_V3_VARLOPRO_FILE_UPLOAD;
constexpr std::size_t kMiB = 1024 * 1024;
// The catalogue runs from 0 to 144, so -1 and 145 are its nearest neighbours outside; the int
// limits would expose arithmetic on the action number before its range is checked.
const int kOddActions[] = {-1, 145, 1000000, INT_MIN, INT_MAX};

// Every byte value from 1 to 255, in order: a text can hold no zero byte.
std::string EveryByte() {
    std::string bytes;
    for (int b = 1; b <= 255; ++b) {
        bytes.push_back(static_cast<char>(b));
    }
    return bytes;
}

// Holds the separators '&' and '=' as well as CR and LF, so the same text tests splitting, line
// ends and raw bytes. It must stay below EveryByte, which builds it at start-up.
const std::string kEveryByte = EveryByte();
// The keys that have a getter. A key added here needs its own branch in Value, which otherwise
// reads the CA path for it.
const char* const kKeys[] = {"url",       "header",      "domainip", "pathparam",
                             "httpproxy", "contentType", "capath"};

std::string Value(const CApiParam& p, const std::string& key) {
    if (key == "url")
        return p.GetUrlParam();
    if (key == "header")
        return p.GetHeaderParam();
    if (key == "domainip")
        return p.GetDomainIP();
    if (key == "pathparam")
        return p.GetUrlPathParam();
    if (key == "httpproxy")
        return p.GetHttpProxyParam();
    if (key == "contentType")
        return p.GetContentTypeParam();
    return p.GetCAPathParam();
}

// Answers every request with "ok" once its head and its announced body have arrived.
Script AnswerOk() {
    // The announced length 2 matches "ok", the body that the tests expect from a request that went
    // through.
    return {{Step::ReadBody(), Step::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
             Step::Close()}};
}

// Waits for one finished connection before counting, so the count is not taken too early. The
// checks are EXPECT because a fatal assertion needs a void function; the empty record then lets
// the caller's comparison fail instead of indexing an empty vector.
ConnectionRecord OnlyConnection(const FaultServer& server) {
    const auto records = server.Finished(1);
    EXPECT_EQ(records.size(), 1u);
    EXPECT_EQ(server.ConnectionCount(), 1u);
    return records.empty() ? ConnectionRecord{} : records[0];
}

TEST(BadInput, GetErrorInfoWithANullPointerWritesNothing) {
    // Each round leaves out one of the four output pointers: 0 is the path, 1 its length, 2 the
    // method, 3 its length.
    for (int nullAt = 0; nullAt < 4; ++nullAt) {
        SCOPED_TRACE(nullAt);
        // The outputs start at values the library would not produce, the address of a local and
        // -7, so that even a write of null or 0 shows.
        char sentinel = 's';
        char* path = &sentinel;
        char* method = &sentinel;
        int pathLen = -7;
        int methodLen = -7;
        EXPECT_EQ(GetErrorInfo(SP7_API_USER_LOGIN, nullAt == 0 ? nullptr : &path,
                               nullAt == 1 ? nullptr : &pathLen, nullAt == 2 ? nullptr : &method,
                               nullAt == 3 ? nullptr : &methodLen),
                  RC_INVALID_ARG);
        EXPECT_EQ(path, &sentinel);
        EXPECT_EQ(method, &sentinel);
        EXPECT_EQ(pathLen, -7);
        EXPECT_EQ(methodLen, -7);
    }
}

TEST(BadInput, GetErrorInfoOutsideTheCatalogueHasNoPath) {
    for (const int action : kOddActions) {
        SCOPED_TRACE(action);
        char sentinel = 's';
        char* path = &sentinel;
        char* method = nullptr;
        int pathLen = -7;
        int methodLen = -7;
        EXPECT_EQ(GetErrorInfo(static_cast<SP7_ACCESS_ACTION>(action), &path, &pathLen, &method,
                               &methodLen),
                  RC_OK);
        // The path still points at the local sentinel, so only the method is released here;
        // releasing the path would hand a stack address to the library.
        EXPECT_EQ(path, &sentinel) << "no path buffer is handed over";
        EXPECT_EQ(pathLen, 0);
        ASSERT_NE(method, nullptr);
        EXPECT_EQ(std::string(method, static_cast<std::size_t>(methodLen)), "get");
        EXPECT_EQ(method[methodLen], '\0');
        EXPECT_EQ(ReleaseData(method), RC_OK);
    }
    // Every action inside it has a path and one of the three method names.
    for (int action = 0; action < 145; ++action) {
        SCOPED_TRACE(action);
        char* path = nullptr;
        char* method = nullptr;
        int pathLen = -7;
        int methodLen = -7;
        // Fatal, like the null checks below, because strlen and the string constructor need real
        // buffers.
        ASSERT_EQ(GetErrorInfo(static_cast<SP7_ACCESS_ACTION>(action), &path, &pathLen, &method,
                               &methodLen),
                  RC_OK);
        ASSERT_NE(path, nullptr);
        ASSERT_NE(method, nullptr);
        EXPECT_GT(pathLen, 0);
        // Equal lengths show that the path is zero-terminated and has no zero byte inside.
        EXPECT_EQ(std::strlen(path), static_cast<std::size_t>(pathLen));
        const std::string name(method, static_cast<std::size_t>(methodLen));
        EXPECT_TRUE(name == "get" || name == "post" || name == "postbody") << name;
        ReleaseData(path);
        ReleaseData(method);
    }
}

TEST(BadInput, ReleaseDataAndStopUploadsNeedNothing) {
    EXPECT_EQ(ReleaseData(nullptr), RC_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(StopUploads(), RC_OK) << "nothing runs";
    }
    // Stops made before an upload starts do not touch it.
    testsupport::TestServer server;
    // The empty file name is a given argument and is not refused, unlike a null one, which ends
    // with RC_INVALID_ARG.
    EXPECT_EQ(hosttest::Upload(kUpload, CApiParam(), server.BaseUrl(), "").rc, 0);
}

// The pointers a host passes to SyncRequest or SyncUpload, each given or null; what they point
// at starts as a sentinel, so that a write shows.
struct HostPointers {
    // Given pointers lead to this object's own members, and baseUrl into the caller's string. Pass
    // a string that outlives the object, not a temporary.
    HostPointers(bool withResponse, bool withBase, bool withLength, const std::string& base)
        : response(withResponse ? &buffer : nullptr), baseUrl(withBase ? base.c_str() : nullptr),
          responseLen(withLength ? &length : nullptr) {}
    // A copy would keep response and responseLen pointing into the original, and Untouched would
    // then look at the wrong members.
    HostPointers(const HostPointers&) = delete;
    HostPointers& operator=(const HostPointers&) = delete;
    // Compares the buffer pointer with the sentinel's address, so both a new buffer and a null
    // written by the library are noticed.
    bool Untouched() const { return buffer == &sentinel && length == -7; }

    char sentinel = 's';
    char* buffer = &sentinel;
    int length = -7;
    char** response;
    const char* baseUrl;
    int* responseLen;
};

TEST(BadInput, MissingPointersOfRequestsAndUploadsWriteNothing) {
    FaultServer server(AnswerOk());
    const std::string base = server.BaseUrl();
    const std::string file = testsupport::WriteTempFile("upload.txt", "u");
    struct Case {
        bool response, baseUrl, length, filePath; // which are given
    };
    // Four cases leave out one pointer each, the last leaves out all four.
    const Case cases[] = {{false, true, true, true},
                          {true, false, true, true},
                          {true, true, false, true},
                          {true, true, true, false},
                          {false, false, false, false}};
    // The actions cover GET, POST, PUT, form post and upload as well as numbers outside the
    // catalogue, since the refusal must come before the action decides the path taken.
    for (const int action : std::initializer_list<int>{
             SP7_BASE, SP7_API_USER_LOGIN, SP7_API_DEVICE_PRESET_SET, SP7_V3_DEVICES_INFO,
             SP7_V3_VARLOPRO_GROUP_INFO_113, kUpload, -1, 145}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(action) + ": " + std::to_string(c.response) +
                         std::to_string(c.baseUrl) + std::to_string(c.length) +
                         std::to_string(c.filePath));
            HostPointers p(c.response, c.baseUrl, c.length, base);
            const auto a = static_cast<SP7_ACCESS_ACTION>(action);
            // SyncRequest takes no file name, so a case that lacks only this one would be a
            // complete request and succeed. Of the five cases, three go through SyncRequest and
            // all five through SyncUpload.
            if (c.filePath) {
                EXPECT_EQ(
                    SyncRequest(a, Params({{"url", "a=1"}}), p.response, p.baseUrl, p.responseLen),
                    RC_INVALID_ARG);
            }
            EXPECT_EQ(SyncUpload(a, Params({{"url", "a=1"}}), p.response, p.baseUrl, p.responseLen,
                                 c.filePath ? file.c_str() : nullptr, nullptr, nullptr, 0),
                      RC_INVALID_ARG);
            EXPECT_TRUE(p.Untouched());
        }
    }
    // Checked once after all the calls: a single connection from any of them would show here.
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

// Every refused argument, through the C++ and the C interface: RC_INVALID_ARG, nothing written,
// nothing sent, and the call's details name the argument (curlCode -1: no transfer).
TEST(BadInput, RefusedArgumentsAreNamedInTheDetails) {
    FaultServer server(AnswerOk());
    const std::string base = server.BaseUrl();
    const std::string file = testsupport::WriteTempFile("refused.txt", "r");
    struct Case {
        const char* what;
        bool upload;
        bool response, length, baseUrl, filePath; // which are given
        std::vector<std::pair<const char*, const char*>> params;
        const char* errorText;
    };
    // The last case has two faults, a null response and a line break in the header text, and pins
    // which one is named: the pointers are checked before the texts.
    const Case cases[] = {
        {"request without response", false, false, true, true, true, {}, "response is null"},
        {"request without length", false, true, false, true, true, {}, "responseLen is null"},
        {"request without base", false, true, true, false, true, {}, "baseUrl is null"},
        {"upload without response", true, false, true, true, true, {}, "response is null"},
        {"upload without file", true, true, true, true, false, {}, "filePath is null"},
        {"CR in the header text",
         false,
         true,
         true,
         true,
         true,
         {{"header", "X-A: 1\rX-B: 2"}},
         "the header text holds a line break"},
        {"LF in the header text of an upload",
         true,
         true,
         true,
         true,
         true,
         {{"header", "X-A: 1\nGET / HTTP/1.1"}},
         "the header text holds a line break"},
        {"LF in the content-type line",
         false,
         true,
         true,
         true,
         true,
         {{"contentType", "Content-Type: a\nX: b"}},
         "the contentType text holds a line break"},
        {"the pointers first",
         false,
         false,
         true,
         true,
         true,
         {{"header", "X-A: 1\r\n"}},
         "response is null"},
    };
    for (const Case& c : cases) {
        struct Via {
            const char* name;
            bool cInterface;
            bool noParams; // the C interface's null parameter set
        };
        // Nine cases give 23 calls: the five without parameters run all three ways, the four with
        // parameters only two.
        for (const Via via : {Via{"C++", false, false}, Via{"C", true, false},
                              Via{"C without a parameter set", true, true}}) {
            // A null set cannot carry the text that this case needs refused.
            if (via.noParams && !c.params.empty()) {
                continue;
            }
            SCOPED_TRACE(std::string(c.what) + " through " + via.name);
            HostPointers p(c.response, c.baseUrl, c.length, base);
            const char* filePath = c.filePath ? file.c_str() : nullptr;
            // Starts at a value other than RC_INVALID_ARG, so the check below rests on what the
            // call returned.
            int rc = -1;
            if (via.cInterface) {
                // A null set stands for one without parameters; adding to it is avoided because
                // such cases have an empty list.
                dataaccess_params* params = via.noParams ? nullptr : dataaccess_params_new();
                for (const auto& [key, value] : c.params) {
                    dataaccess_params_add(params, key, value);
                }
                // The C upload takes the base address and file first and the output pointers last,
                // unlike SyncUpload, so the two argument lists cannot be copied across.
                rc = c.upload ? dataaccess_upload(kUpload, params, p.baseUrl, filePath, 0, nullptr,
                                                  nullptr, p.response, p.responseLen)
                              : dataaccess_request(SP7_API_USER_LOGIN, params, p.baseUrl,
                                                   p.response, p.responseLen);
                dataaccess_params_free(params);
            } else {
                CApiParam param;
                for (const auto& [key, value] : c.params) {
                    param.AddParam(key, value);
                }
                rc = c.upload
                         ? SyncUpload(static_cast<SP7_ACCESS_ACTION>(kUpload), param, p.response,
                                      p.baseUrl, p.responseLen, filePath, nullptr, nullptr, 0)
                         : SyncRequest(SP7_API_USER_LOGIN, param, p.response, p.baseUrl,
                                       p.responseLen);
            }
            EXPECT_EQ(rc, RC_INVALID_ARG);
            EXPECT_TRUE(p.Untouched());
            // Read before the next round, whose call replaces these details.
            const DataAccessCallInfo info = hosttest::LastCall();
            EXPECT_EQ(info.curlCode, -1);
            EXPECT_STREQ(info.errorText, c.errorText);
        }
    }
    EXPECT_EQ(server.ConnectionCount(), 0u);
    // The next call's details are its own.
    EXPECT_EQ(hosttest::Request(SP7_API_USER_LOGIN, CApiParam(), base).rc, RC_OK);
    // A completed request leaves an empty error text, so the last refusal does not stick.
    EXPECT_STREQ(hosttest::LastCall().errorText, "");
}

TEST(BadInput, ActionsOutsideTheCatalogueGetTheBaseAddress) {
    testsupport::TestServer server;
    const std::string file = testsupport::WriteTempFile("odd.txt", "odd");
    for (const int action : kOddActions) {
        SCOPED_TRACE(action);
        const CApiParam param = Params({{"url", "a=1"}, {"pathparam", "x"}});
        const Outcome request = hosttest::Request(action, param, server.BaseUrl());
        EXPECT_EQ(request.rc, RC_OK);
        // The request puts '?' between the two texts, the upload below sets them side by side: "x"
        // and "a=1" become "/x?a=1" here and "/xa=1" there.
        EXPECT_EQ(request.body, "GET /x?a=1 0");
        // An upload of method class 0 is a plain GET of the address followed by "url".
        const Outcome upload =
            hosttest::Upload(action, param, server.BaseUrl(), file.c_str(), nullptr, nullptr, -1);
        EXPECT_EQ(upload.rc, 0);
        EXPECT_EQ(upload.body, "GET /xa=1 0");
    }
}

TEST(BadInput, BaseAddressesThatAreNoUrls) {
    const std::string file = testsupport::WriteTempFile("base.txt", "b");
    // With an action outside the catalogue the URL is the base address itself. None of these
    // names a host to look up, so each fails before any name resolution.
    const std::string bases[] = {"", "http://", "http://:80/", kEveryByte,
                                 std::string(kMiB, '\x7f')};
    for (const std::string& base : bases) {
        // Only the first 16 characters are traced, or a failure would print a megabyte.
        SCOPED_TRACE(base.substr(0, 16));
        const Outcome request = hosttest::Request(-1, CApiParam(), base);
        EXPECT_EQ(request.rc, RC_REQUEST_FAILED);
        EXPECT_EQ(request.body, "");
        // A failed transfer still hands over a buffer, an empty one, which belongs to the host
        // like any other result.
        EXPECT_TRUE(request.gotBuffer);
        // libcurl's code for a malformed URL is RC_INVALID_ARG's, and means it: no buffer.
        const Outcome get = hosttest::Upload(-1, CApiParam(), base, file.c_str());
        EXPECT_EQ(get.rc, RC_INVALID_ARG);
        EXPECT_FALSE(get.gotBuffer);
    }
    for (const std::string& base : {std::string("http://:80/"), kEveryByte}) {
        EXPECT_EQ(hosttest::Upload(kUpload, CApiParam(), base, file.c_str()).rc, RC_INVALID_ARG);
    }
}

TEST(BadInput, ParameterSetKeepsEveryByteAndIgnoresNulls) {
    CApiParam param;
    // The casts pick the overload, since AddParam is called with both const char* and char* and a
    // bare nullptr would fit either.
    param.AddParam(static_cast<const char*>(nullptr), "v");
    param.AddParam("url", static_cast<const char*>(nullptr));
    param.AddParam(static_cast<char*>(nullptr), static_cast<char*>(nullptr));
    for (const char* key : kKeys) {
        EXPECT_EQ(Value(param, key), "") << key;
    }
    // A key of every byte is kept and never read.
    param.AddParam(kEveryByte.c_str(), kEveryByte.c_str());
    // An unknown key must not end up in the value of a known one.
    for (const char* key : kKeys) {
        EXPECT_EQ(Value(param, key), "") << key;
    }
    std::string writable = kEveryByte;
    for (const char* key : kKeys) {
        std::string k = key;
        // k.data() and writable.data() are char*, so the values go in through the writable
        // overload, and the const one then tries to replace them.
        param.AddParam(k.data(), writable.data());
        param.AddParam(key, "second"); // the first value stays
    }
    const std::string huge(kMiB, 'h');
    // Huge and empty keys are added before the copies are made, so copying has to cope with them
    // too.
    param.AddParam(huge.c_str(), huge.c_str());
    param.AddParam("", "");
    CApiParam copy(param);
    CApiParam assigned;
    assigned = param;
    // Self-assignment must leave the values in place; an operator that frees its own data first
    // would lose them.
    assigned = assigned;
    for (const CApiParam* p : {&param, &copy, &assigned}) {
        for (const char* key : kKeys) {
            // A plain comparison inside EXPECT_TRUE keeps the raw bytes out of the failure
            // message.
            EXPECT_TRUE(Value(*p, key) == kEveryByte) << key;
        }
    }
    EXPECT_EQ(writable, kEveryByte) << "the texts are only read";
}

// Huge texts in every place a request takes one. libcurl builds a request head of at most
// 1 MiB, so texts of half that go out whole and texts of 1 MiB in the head fail the request
// before anything is sent.
TEST(BadInput, HugeTexts) {
    const std::string half(kMiB / 2, 'q');
    const std::string whole(kMiB, 'q');
    std::string manyPieces; // 100 000 pieces "<i>:x" in under 1 MiB of head
    std::string manyLines;
    for (int i = 0; i < 100000; ++i) {
        const std::string line = std::to_string(i) + ":x";
        manyPieces += (i == 0 ? "" : "&") + line;
        // The library splits the header text at '&' and sends each piece as a line, so manyLines
        // is what the server should see. It comes to 488,890 digits, 200,000 characters of ":x"
        // and 200,000 of line ends: 888,890 bytes, below the limit of 1,048,576.
        manyLines += line + "\r\n";
    }
    struct Case {
        const char* what;
        int action;
        const char* key;
        std::string value;
        std::string expected; // found in what the server received; empty: the request fails
    };
    // The limit applies to the head only, which is why bodies of 1 MiB pass while a query of the
    // same size fails. The DNS server and CA file texts are not part of the request, so only the
    // plain request line is looked for.
    const Case cases[] = {
        {"query of 512 KiB", SP7_V3_DEVICES_INFO, "url", half,
         "GET /v3/devices/info?" + half + " HTTP/1.1\r\n"},
        {"path of 512 KiB", SP7_V3_DEVICES_INFO, "pathparam", half,
         "GET /v3/devices/info" + half + " HTTP/1.1\r\n"},
        {"header value of 512 KiB", SP7_API_USER_LOGIN, "header", "X-Big: " + half,
         "\r\nX-Big: " + half + "\r\n"},
        {"content-type line of 512 KiB", SP7_API_USER_LOGIN, "contentType", "Content-Type: " + half,
         "\r\nContent-Type: " + half + "\r\n"},
        {"header text of 100 000 pieces", SP7_V3_DEVICES_INFO, "header", manyPieces,
         "\r\n" + manyLines},
        {"body of 1 MiB", SP7_API_USER_LOGIN, "url", whole, "\r\n\r\n" + whole},
        {"PUT body of 1 MiB", SP7_V3_VARLOPRO_GROUP_INFO_113, "url", whole, "\r\n\r\n" + whole},
        {"form value of 512 KiB", SP7_API_DEVICE_PRESET_SET, "url", "v=" + half,
         "name=\"v\"\r\n\r\n" + half + "\r\n"},
        {"DNS servers of 1 MiB", SP7_V3_DEVICES_INFO, "domainip", whole,
         "GET /v3/devices/info HTTP/1.1\r\n"},
        {"CA file name of 1 MiB", SP7_V3_DEVICES_INFO, "capath", whole,
         "GET /v3/devices/info HTTP/1.1\r\n"},
        {"query of 1 MiB", SP7_V3_DEVICES_INFO, "url", whole, ""},
        {"path of 1 MiB", SP7_V3_DEVICES_INFO, "pathparam", whole, ""},
        {"header value of 1 MiB", SP7_API_USER_LOGIN, "header", "X-Big: " + whole, ""},
        {"content-type line of 1 MiB", SP7_API_USER_LOGIN, "contentType", "Content-Type: " + whole,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case, so that the records hold this case's connections only.
        FaultServer server(AnswerOk());
        const Outcome out =
            hosttest::Request(c.action, Params({{c.key, c.value.c_str()}}), server.BaseUrl());
        const bool fits = !c.expected.empty();
        EXPECT_EQ(out.rc, fits ? RC_OK : RC_REQUEST_FAILED);
        EXPECT_EQ(out.body, fits ? "ok" : "");
        EXPECT_TRUE(out.gotBuffer);
        // A failing case may still have connected before libcurl gave up on the head. Waiting for
        // as many connections as were made covers both none and some.
        const auto records = server.Finished(server.ConnectionCount());
        if (fits) {
            // Fatal, because records[0] is read next.
            ASSERT_EQ(records.size(), 1u);
            // The message is cut to 200 characters, as the received text can be over a megabyte.
            EXPECT_NE(records[0].received.find(c.expected), std::string::npos)
                << records[0].received.substr(0, 200);
        } else {
            for (const ConnectionRecord& r : records) {
                EXPECT_EQ(r.received, "") << "nothing of the request is sent";
            }
        }
    }

    // A proxy name of 1 MiB is no host name: nothing is sent.
    FaultServer server(AnswerOk());
    const Outcome proxied = hosttest::Request(
        SP7_V3_DEVICES_INFO, Params({{"httpproxy", whole.c_str()}}), server.BaseUrl());
    EXPECT_EQ(proxied.rc, RC_REQUEST_FAILED);
    EXPECT_EQ(proxied.body, "");
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST(BadInput, HugeUploadTexts) {
    // Header and content-type texts of 256 KiB go out whole.
    const std::string file = testsupport::WriteTempFile("huge-texts.txt", "h");
    // The same line serves as header and content-type text, so finding it twice in a row below
    // shows that both went out whole, one after the other.
    const std::string header = "X-Big: " + std::string(256 * 1024, 'p');
    FaultServer uploads(AnswerOk());
    const Outcome withHeader = hosttest::Upload(
        kUpload, Params({{"header", header.c_str()}, {"contentType", header.c_str()}}),
        uploads.BaseUrl(), file.c_str());
    EXPECT_EQ(withHeader.rc, 0);
    EXPECT_EQ(withHeader.body, "ok");
    EXPECT_NE(OnlyConnection(uploads).Head().find("\r\n" + header + "\r\n" + header + "\r\n"),
              std::string::npos);

    // A file name of 1 MiB cannot be opened.
    const std::string longName = "/tmp/" + std::string(kMiB, 'n');
    const Outcome named =
        hosttest::Upload(kUpload, CApiParam(), uploads.BaseUrl(), longName.c_str());
    // The open fails on this side, which the upload reports with libcurl's read error. Unlike a
    // refused argument, it still hands over a buffer.
    EXPECT_EQ(named.rc, CURLE_READ_ERROR);
    EXPECT_TRUE(named.gotBuffer);
}

// Texts of every byte value from 1 to 255.
TEST(BadInput, EveryByteValueInTheTexts) {
    struct Case {
        const char* what;
        int action;
        const char* key;
        bool sent; // whether a request goes out at all
        int rc;
        std::string expected; // found in what the server received
    };
    // '&' is byte 38, so this is the run from 39 to 255, 217 bytes. It holds no further '&' and
    // therefore stays a single piece when the header text is split.
    const std::string afterAmpersand = kEveryByte.substr(kEveryByte.find('&') + 1);
    const Case cases[] = {
        // A POST body is the text as it stands.
        {"POST body", SP7_API_USER_LOGIN, "url", true, RC_OK, "\r\n\r\n" + kEveryByte},
        {"PUT body", SP7_V3_VARLOPRO_GROUP_INFO_113, "url", true, RC_OK, "\r\n\r\n" + kEveryByte},
        // Control bytes make the URL malformed: nothing is sent.
        {"GET query", SP7_V3_DEVICES_INFO, "url", false, RC_REQUEST_FAILED, ""},
        {"URL path", SP7_API_USER_LOGIN, "pathparam", false, RC_REQUEST_FAILED, ""},
        {"proxy", SP7_V3_DEVICES_INFO, "httpproxy", false, RC_REQUEST_FAILED, ""},
        // CR and LF would end the header line early: refused before anything is sent.
        {"header text", SP7_API_USER_LOGIN, "header", false, RC_INVALID_ARG, ""},
        {"content-type line", SP7_API_USER_LOGIN, "contentType", false, RC_INVALID_ARG, ""},
        {"DNS servers", SP7_V3_DEVICES_INFO, "domainip", true, RC_OK,
         "GET /v3/devices/info HTTP/1.1\r\n"},
        {"CA file name", SP7_V3_DEVICES_INFO, "capath", true, RC_OK,
         "GET /v3/devices/info HTTP/1.1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultServer server(AnswerOk());
        const Outcome out =
            hosttest::Request(c.action, Params({{c.key, kEveryByte.c_str()}}), server.BaseUrl());
        EXPECT_EQ(out.rc, c.rc);
        EXPECT_EQ(out.body, c.rc == RC_OK ? "ok" : "");
        // Only a refused argument leaves the host without a buffer. A request that fails later, as
        // with a malformed URL, gives an empty one.
        EXPECT_EQ(out.gotBuffer, c.rc != RC_INVALID_ARG);
        // The cases that send nothing assert zero connections directly; OnlyConnection would wait
        // for one that does not come.
        if (c.sent) {
            const ConnectionRecord r = OnlyConnection(server);
            EXPECT_NE(r.received.find(c.expected), std::string::npos) << r.received.substr(0, 400);
        } else {
            EXPECT_EQ(server.ConnectionCount(), 0u);
        }
    }

    // A form text of every byte: split at "&" and "=", each value percent-decoded.
    FaultServer form(AnswerOk());
    const Outcome posted = hosttest::Request(SP7_API_DEVICE_PRESET_SET,
                                             Params({{"url", kEveryByte.c_str()}}), form.BaseUrl());
    EXPECT_EQ(posted.rc, RC_OK);
    // rfind with position 0 tests the start of the text only. The parts are not compared here,
    // just that such a text still gives one well-formed form post.
    EXPECT_EQ(OnlyConnection(form).Head().rfind("POST /api/device/preset/set HTTP/1.1\r\n", 0), 0u);

    // Uploads: header texts of every byte are refused like those of requests; every byte but
    // CR and LF goes out as it stands; the file name of every byte names no file.
    FaultServer upload(AnswerOk());
    const std::string file = testsupport::WriteTempFile("every-byte.txt", "e");
    const Outcome refused = hosttest::Upload(kUpload, Params({{"header", kEveryByte.c_str()}}),
                                             upload.BaseUrl(), file.c_str());
    // Refused before the file or the network is used, so this call adds no connection to the
    // server that the next upload shares.
    EXPECT_EQ(refused.rc, RC_INVALID_ARG);
    EXPECT_FALSE(refused.gotBuffer);
    std::string withoutLineEnds = afterAmpersand;
    withoutLineEnds.erase(std::remove_if(withoutLineEnds.begin(), withoutLineEnds.end(),
                                         [](char c) { return c == '\r' || c == '\n'; }),
                          withoutLineEnds.end());
    // The '&' splits the text into two header lines, "X-A: 1" and the run of bytes. The run has a
    // ':' of its own, at byte 58, so libcurl takes it as a header line.
    const Outcome sent =
        hosttest::Upload(kUpload, Params({{"header", ("X-A: 1&" + withoutLineEnds).c_str()}}),
                         upload.BaseUrl(), file.c_str());
    EXPECT_EQ(sent.rc, 0);
    // OnlyConnection also expects a count of one, which confirms that the refused upload above
    // never connected.
    EXPECT_NE(OnlyConnection(upload).Head().find("\r\n" + withoutLineEnds + "\r\n"),
              std::string::npos);
    // The name is given, so it is not an invalid argument; it fails when the file is opened, as
    // the name of 1 MiB does.
    EXPECT_EQ(hosttest::Upload(kUpload, CApiParam(), upload.BaseUrl(), kEveryByte.c_str()).rc,
              CURLE_READ_ERROR);
}

} // namespace
