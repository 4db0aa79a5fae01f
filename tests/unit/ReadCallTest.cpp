// The one pass over a parameter set that gives a call its texts, and the reading of the call
// from them (ReadCall): the order of its refusals, the URL it composes, the keys it takes.
#include <DataAccess/DataAccess.h>
#include "call/ActionCatalogue.h"
#include "call/CallRecord.h"
#include "call/ParamMap.h"
#include "call/ReadCall.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// A call reads its texts in one pass: every key it knows, exactly as written, and no other.
TEST(ParamSet, OnePassReadsEveryCallKeyAndNoLookAlike) {
    using dataaccess::CallKey;
    CApiParam param;
    for (const char* key : dataaccess::kEveryCallKey) {
        param.AddParam(key, (std::string("value of ") + key).c_str());
    }
    for (const char* lookAlike : {"URL", "urls", "ur", "Header", "timeoutms", "capath ", ""}) {
        param.AddParam(lookAlike, "look-alike");
    }
    const std::string* texts[ParamReader::kKeys] = {};
    ParamReader::FindCallTexts(param, texts);
    for (unsigned i = 0; i < ParamReader::kKeys; ++i) {
        ASSERT_NE(texts[i], nullptr) << dataaccess::kEveryCallKey[i];
        EXPECT_EQ(*texts[i], std::string("value of ") + dataaccess::kEveryCallKey[i]);
    }

    CApiParam some;
    some.AddParam("timeoutMs", "5");
    some.AddParam("Url", "x");
    const std::string* few[ParamReader::kKeys] = {};
    ParamReader::FindCallTexts(some, few);
    const auto at = [](CallKey key) { return static_cast<unsigned>(key); };
    ASSERT_NE(few[at(CallKey::TimeoutMs)], nullptr);
    EXPECT_EQ(*few[at(CallKey::TimeoutMs)], "5");
    EXPECT_EQ(few[at(CallKey::Url)], nullptr);
    EXPECT_EQ(few[at(CallKey::UploadCaPath)], nullptr);
}

} // namespace

namespace {

using dataaccess::Call;
using dataaccess::ReadCall;

// The first action of a method class in the catalogue.
int ActionOf(dataaccess::METHOD_CLASS methodClass) {
    for (const dataaccess::ActionRow& row : dataaccess::kActions) {
        if (row.methodClass == methodClass) {
            return row.number;
        }
    }
    return -1;
}

struct Read {
    char* out = nullptr;
    int len = -1;
    Call call;
    std::optional<std::string> refusal;

    Read(int action, const CApiParam& param, const char* base, bool upload = false) {
        call.response = &out;
        call.responseLen = &len;
        call.upload = upload;
        call.filePath = "";
        if (!ReadCall(action, &param, base, call)) {
            // Recorded as the thread's last call: no transfer, the refusal as its text.
            DataAccessCallInfo info{};
            dataaccess::ReadCallRecord(info);
            EXPECT_EQ(info.curlCode, -1);
            refusal = info.errorText;
        }
    }
};

CApiParam ParamsOf(const std::vector<std::pair<const char*, const char*>>& entries) {
    CApiParam param;
    for (const auto& [key, value] : entries) {
        param.AddParam(key, value);
    }
    return param;
}

// With several things wrong at once, the call is refused for the first in the order of the
// check: the header texts, the tag, the bounds, the keys of the network, then the URL's scheme.
TEST(ReadCall, RefusesForTheFirstThingWrongInOrder) {
    struct Case {
        const char* base;
        std::vector<std::pair<const char*, const char*>> params;
        const char* refusalStart;
    };
    const Case cases[] = {
        {"ftp://h/", {{"header", "X\r"}, {"calltag", ""}}, "the header text"},
        {"ftp://h/", {{"contentType", "X\n"}, {"calltag", ""}}, "the contentType text"},
        {"ftp://h/", {{"calltag", ""}, {"timeoutMs", "0"}}, "calltag must not be empty"},
        {"ftp://h/", {{"timeoutMs", "x"}, {"connectTimeoutMs", "x"}}, "timeoutMs must be"},
        {"ftp://h/", {{"connectTimeoutMs", "0"}, {"headerlines", "X"}}, "connectTimeoutMs must"},
        {"ftp://h/", {{"headerlines", "X"}, {"pinnedpubkey", ""}}, "headerlines line 1"},
        {"ftp://h/", {{"pinnedpubkey", ""}, {"compressed", "2"}}, "pinnedpubkey must not"},
        {"ftp://h/", {{"compressed", "2"}}, "compressed must be 1"},
        {"ftp://h/", {}, "the scheme \"ftp\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusalStart);
        const CApiParam param = ParamsOf(c.params);
        const Read read(ActionOf(dataaccess::METHOD_POST), param, c.base);
        ASSERT_TRUE(read.refusal.has_value());
        EXPECT_EQ(read.refusal->rfind(c.refusalStart, 0), 0u) << *read.refusal;
    }
    const CApiParam none;
    EXPECT_FALSE(Read(ActionOf(dataaccess::METHOD_POST), none, "http://h/").refusal.has_value());
}

// The URL as the transfer sends it: the query only for the classes that send the "url" text in
// it and only when there is one, the text right after the URL for an upload's plain GET.
TEST(ReadCall, ComposesTheUrlOfEveryMethodClass) {
    struct Case {
        dataaccess::METHOD_CLASS methodClass;
        bool upload;
        const char* text;
        bool inUrl; // "?" and the text follow the path
    };
    const Case cases[] = {
        {dataaccess::METHOD_GET, false, "a=1", true},
        {dataaccess::METHOD_GET, false, "", false},
        {dataaccess::METHOD_PUT, false, "a=1", true},
        {dataaccess::METHOD_DELETE, false, "a=1", true},
        {dataaccess::METHOD_POST, false, "a=1", false},
        {dataaccess::METHOD_POST_FORM, false, "a=1", false},
        {dataaccess::METHOD_PUT_BODY, false, "a=1", false},
        {dataaccess::METHOD_DELETE_BODY, false, "a=1", false},
        {dataaccess::METHOD_POST, true, "a=1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(dataaccess::NamesOf(c.methodClass).name) +
                     (c.upload ? " upload" : ""));
        const CApiParam param = ParamsOf({{"url", c.text}, {"pathparam", "/7"}});
        const int action = ActionOf(c.methodClass);
        const Read read(action, param, "http://h/", c.upload);
        ASSERT_FALSE(read.refusal.has_value()) << *read.refusal;
        const std::string path =
            std::string("http://h/") + dataaccess::ActionPathText(action) + "/7";
        EXPECT_EQ(read.call.url, c.inUrl ? path + "?" + c.text : path);
        EXPECT_EQ(*read.call.text, c.text);
        EXPECT_EQ(read.call.methodClass, c.methodClass);
    }
    const CApiParam param = ParamsOf({{"url", "?a=1"}});
    const Read get(ActionOf(dataaccess::METHOD_GET), param, "http://h/", true);
    EXPECT_EQ(get.call.url, std::string("http://h/") +
                                dataaccess::ActionPathText(ActionOf(dataaccess::METHOD_GET)) +
                                "?a=1");
}

// A request takes "domainip", "httpproxy" and "capath"; an upload and its plain GET their upload
// keys alone, and no proxy when none is given.
TEST(ReadCall, ChoosesTheRouteAndTrustOfTheKindOfCall) {
    const CApiParam both = ParamsOf({{"domainip", "10.0.0.1"},
                                     {"httpproxy", "http://p:1"},
                                     {"capath", "request.pem"},
                                     {"uploaddomainip", "10.0.0.2"},
                                     {"uploadhttpproxy", "http://q:2"},
                                     {"uploadcapath", "upload.pem"},
                                     {"calltag", "t"},
                                     {"timeoutMs", "5"},
                                     {"connectTimeoutMs", "6"}});
    const Read request(ActionOf(dataaccess::METHOD_POST), both, "http://h/");
    ASSERT_FALSE(request.refusal.has_value());
    EXPECT_EQ(*request.call.dnsServers, "10.0.0.1");
    ASSERT_NE(request.call.proxy, nullptr);
    EXPECT_EQ(*request.call.proxy, "http://p:1");
    EXPECT_STREQ(request.call.caBundle, "request.pem");
    EXPECT_STREQ(request.call.tag, "t");
    EXPECT_EQ(request.call.timeoutMs, 5);
    EXPECT_EQ(request.call.connectTimeoutMs, 6);
    for (const auto methodClass : {dataaccess::METHOD_POST, dataaccess::METHOD_GET}) {
        const Read upload(ActionOf(methodClass), both, "http://h/", true);
        ASSERT_FALSE(upload.refusal.has_value());
        EXPECT_EQ(*upload.call.dnsServers, "10.0.0.2");
        ASSERT_NE(upload.call.proxy, nullptr);
        EXPECT_EQ(*upload.call.proxy, "http://q:2");
        EXPECT_STREQ(upload.call.caBundle, "upload.pem");
    }
    const CApiParam requestKeys = ParamsOf(
        {{"domainip", "10.0.0.1"}, {"httpproxy", "http://p:1"}, {"capath", "request.pem"}});
    const Read upload(ActionOf(dataaccess::METHOD_POST), requestKeys, "http://h/", true);
    ASSERT_FALSE(upload.refusal.has_value());
    EXPECT_EQ(*upload.call.dnsServers, "");
    EXPECT_EQ(upload.call.proxy, nullptr);
    EXPECT_STREQ(upload.call.caBundle, "");
    EXPECT_EQ(upload.call.tag, nullptr);
}

} // namespace
