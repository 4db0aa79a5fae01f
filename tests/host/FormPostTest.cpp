// Method class 2: multipart forms built from the form text, read back from the raw body.
#include "host/HostCalls.h"
#include "testsupport/Multipart.h"
#include "testsupport/TestPki.h"
#include "ServerSuite.h"
#include "testsupport/TestServer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using hosttest::Outcome;
using hosttest::Params;
using hosttest::Request;
using testsupport::RecordedRequest;
using testsupport::TestServer;

constexpr int kPresetSet = SP7_API_DEVICE_PRESET_SET;

// Bodies are compared whole, byte for byte, so the boundary, which libcurl picks anew for each
// form, has to be replaced by a fixed word first.
class FormPostTest : public ServerSuite {
protected:
    // The last request's body with its boundary replaced by "BOUNDARY".
    static std::string NormalisedBody(const RecordedRequest& r) {
        // A missing or unusable Content-Type is reported as a failure but doesn't stop here: the
        // empty fallbacks keep the optional from being dereferenced while unset.
        const auto boundary = testsupport::MultipartBoundary(r.Header("Content-Type").value_or(""));
        EXPECT_TRUE(boundary.has_value()) << r.Header("Content-Type").value_or("no content type");
        return testsupport::NormaliseBoundary(r.body, boundary.value_or(""));
    }
};

TEST_F(FormPostTest, PartsInOrderWithTheFileStreamedFromDisk) {
    // The explicit length is needed because the zero byte would otherwise end the string after
    // "JPEG": 4 + 1 + 2 + 6 = 13 bytes.
    const std::string fileBytes("JPEG\0\xff\xd8 bytes", 13);
    const std::string path = testsupport::WriteTempFile("p1.jpg", fileBytes);
    std::string encodedPath;
    for (char c : path) {
        // Slashes are escaped so that the path must be percent-decoded before the file can be
        // opened: "/tmp/p1.jpg" would go in as "%2Ftmp%2Fp1.jpg".
        encodedPath += c == '/' ? std::string("%2F") : std::string(1, c);
    }
    const std::string form = "a=1&filePath=" + encodedPath + "&b=x%20y";
    // The header and contentType entries are there to be ignored; the header list checked below
    // would show either one.
    const Outcome out = Request(kPresetSet,
                                Params({{"url", form.c_str()},
                                        {"header", "X-Never: 1"},
                                        {"contentType", "Content-Type: text/never"}}),
                                server_->BaseUrl());
    EXPECT_EQ(out.rc, RC_OK);
    const RecordedRequest r = server_->LastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/device/preset/set");
    EXPECT_EQ(
        NormalisedBody(r),
        "--BOUNDARY\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
        "--BOUNDARY\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"p1.jpg\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
            fileBytes +
            "\r\n--BOUNDARY\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nx y\r\n"
            "--BOUNDARY--\r\n");
    // Only libcurl's own lines: no header text, no content-type line of the host.
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers) {
        names.push_back(name);
    }
    // Comparing the full list catches an added line as well as a missing or reordered one.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Host", "Accept", "Content-Length", "Content-Type"}));
    EXPECT_EQ(r.Header("Content-Length").value_or(""), std::to_string(r.body.size()));
}

TEST_F(FormPostTest, FormTextRulesOnTheWire) {
    struct Case {
        const char* form;
        std::vector<std::pair<std::string, std::string>> parts;
    };
    // Empty pieces between "&" are skipped, a piece without "=" is its own value, and one without
    // a name is dropped. Only the first "=" splits, and values are decoded after splitting, so
    // "x%26y" gives "x&y". Names stay undecoded and match by case, so "file%50ath" is a plain
    // field. "%00" ends a value, "+" stays a plus and a lone "%" is kept.
    const Case cases[] = {
        {"&a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"abc&name=&=value", {{"abc", "abc"}, {"name", ""}}},
        {"a=b=c&a=x%26y&a+b=c+d", {{"a", "b=c"}, {"a", "x&y"}, {"a+b", "c+d"}}},
        {"FilePath=x&file%50ath=y&v=%41%00B&p=100%",
         {{"FilePath", "x"}, {"file%50ath", "y"}, {"v", "A"}, {"p", "100%"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        server_->Clear();
        EXPECT_EQ(Request(kPresetSet, Params({{"url", c.form}}), server_->BaseUrl()).rc, RC_OK);
        const RecordedRequest r = server_->LastRequest();
        const auto boundary = testsupport::MultipartBoundary(r.Header("Content-Type").value_or(""));
        ASSERT_TRUE(boundary);
        const auto parts = testsupport::ParseMultipart(*boundary, r.body);
        ASSERT_TRUE(parts);
        // A list of pairs, not a map, keeps the order and both parts named "a".
        std::vector<std::pair<std::string, std::string>> seen;
        for (const auto& part : *parts) {
            seen.emplace_back(part.name, part.data);
            EXPECT_FALSE(part.contentType) << part.name;
            EXPECT_FALSE(part.fileName) << part.name;
        }
        EXPECT_EQ(seen, c.parts);
    }
}

TEST_F(FormPostTest, EmptyFormIsStillAMultipartPost) {
    EXPECT_EQ(Request(SP7_API_DEVICE_PRESET_UPDATE, CApiParam(), server_->BaseUrl()).rc, RC_OK);
    const RecordedRequest r = server_->LastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/device/preset/update");
    // With no parts, the body is just the closing delimiter.
    EXPECT_EQ(NormalisedBody(r), "--BOUNDARY--\r\n");
}

TEST_F(FormPostTest, RedirectIsNotFollowed) {
    const Outcome out =
        Request(kPresetSet, Params({{"url", "a=1"}}), server_->BaseUrl() + "redirect/302/moved/");
    // The 302 itself counts as success and its body is returned; the single recorded request shows
    // that its target was not fetched.
    EXPECT_EQ(out.rc, RC_OK);
    EXPECT_EQ(out.body, "redirect");
    EXPECT_EQ(server_->RequestCount(), 1u);
}

TEST_F(FormPostTest, UnreadableFileFailsTheRequest) {
    const Outcome out = Request(kPresetSet, Params({{"url", "a=1&filePath=%2Fnonexistent%2Fx"}}),
                                server_->BaseUrl());
    EXPECT_EQ(out.rc, RC_REQUEST_FAILED);
    // The host gets a buffer to release even when the request fails.
    EXPECT_TRUE(out.gotBuffer);
}

} // namespace
