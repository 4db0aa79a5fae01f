#include "http/Callbacks.h"
#include "http/ResultMapping.h"
#include "runtime/HttpTransport.h"
#include "buffers/HostBuffer.h"
#include "buffers/LiveBlocks.h"
#include "http/RedirectPolicy.h"
#include "call/UploadStop.h"
#include "http/WebScheme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace dataaccess;

// The largest size_t. It can't be mistaken for a count of accepted bytes, not even for the 0 that
// is the right answer to an empty chunk.
constexpr std::size_t kFailed = ~static_cast<std::size_t>(0);

// Built from pointer and size, so zero bytes inside the body survive; a body that has no buffer
// reads as empty.
std::string Bytes(const ResponseBody& body) {
    return body.data != nullptr ? std::string(body.data, body.size) : std::string();
}

// The chunk has a zero in the middle, so two calls must give 6 bytes. The expected string needs
// its explicit length, or it would end after the first 'a'.
TEST(WriteCallback, AppendsEveryByteAndRefusesWithoutTarget) {
    ResponseBody response(100);
    char chunk[] = {'a', '\0', 'b'};
    EXPECT_EQ(WriteCallback(chunk, 1, 3, &response), 3u);
    EXPECT_EQ(WriteCallback(chunk, 1, 3, &response), 3u);
    EXPECT_EQ(Bytes(response), std::string("a\0ba\0b", 6));
    EXPECT_EQ(WriteCallback(chunk, 1, 3, nullptr), kFailed);
    EXPECT_EQ(WriteCallback(nullptr, 1, 3, &response), kFailed);
}

TEST(WriteCallback, KeepsWhatFitsUnderTheLimitThenFails) {
    ResponseBody response(5);
    char chunk[] = "abcd";
    EXPECT_EQ(WriteCallback(chunk, 1, 4, &response), 4u);
    // Only one of these four bytes fits under the limit of 5: the 'a' is stored, yet the call
    // reports failure, which makes libcurl end the transfer.
    EXPECT_EQ(WriteCallback(chunk, 1, 4, &response), kFailed);
    EXPECT_EQ(Bytes(response), "abcda");
    EXPECT_EQ(WriteCallback(chunk, 1, 0, &response), 0u); // nothing offered still fits
    EXPECT_EQ(WriteCallback(chunk, 1, 1, &response), kFailed);
    EXPECT_EQ(response.size, 5u);
}

struct Report {
    int first;
    int uploaded;
    void* userData;
};

// Global because the host callback is a plain function pointer that can't capture a local; a test
// clears it before counting.
std::vector<Report> g_reports;

void Record(int first, int uploaded, void* userData) {
    g_reports.push_back({first, uploaded, userData});
}

// Begin gives the generation an upload belongs to, and the context carries it. StopAll moves the
// generation on, so the callback sees a mismatch and returns nonzero, which tells libcurl to
// abort.
TEST(ProgressCallback, FeedsHostAndStopsOnNewGeneration) {
    UploadStop stop;
    int tag = 0;
    ProgressContext context{Record, &tag, &stop, stop.Begin()};
    g_reports.clear();

    EXPECT_EQ(ProgressCallback(&context, 0, 0, 0, 0), 0);
    EXPECT_TRUE(g_reports.empty()) << "upload total 0 does not reach the host";
    // The counts are download total and now, then upload total and now. The 99 and 50 must not
    // show up in the report; the host gets 0 and 1024.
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

    // Begun after StopAll, so it carries the new generation; a stop hits only the uploads begun
    // before it.
    ProgressContext later{Record, &tag, &stop, stop.Begin()};
    EXPECT_EQ(ProgressCallback(&later, 0, 0, 4096, 4096), 0) << "a later upload runs";
}

TEST(ProgressCallback, WithoutHostCallbackStopsWhateverTheTotal) {
    UploadStop stop;
    ProgressContext context{nullptr, nullptr, &stop, stop.Begin()};
    EXPECT_EQ(ProgressCallback(&context, 0, 0, 0, 0), 0);
    stop.StopAll();
    EXPECT_NE(ProgressCallback(&context, 0, 0, 0, 0), 0);
    // Without a context, or with one that has no stop object, there is nothing to compare and the
    // transfer goes on.
    EXPECT_EQ(ProgressCallback(nullptr, 0, 0, 10, 5), 0);
    ProgressContext detached{nullptr, nullptr, nullptr, 0};
    EXPECT_EQ(ProgressCallback(&detached, 0, 0, 10, 5), 0);
}

TEST(ProgressCallback, ClampsLargeCounts) {
    EXPECT_EQ(ClampProgress(0), 0);
    EXPECT_EQ(ClampProgress(INT_MAX), INT_MAX);
    EXPECT_EQ(ClampProgress(static_cast<curl_off_t>(INT_MAX) + 1), INT_MAX);
    // The low 32 bits of 5 << 32 are all zero, so a plain cast to int would typically give 0
    // instead of INT_MAX.
    EXPECT_EQ(ClampProgress(static_cast<curl_off_t>(5) << 32), INT_MAX);
}

// Runs through all values from 0 to 250, zero included, before repeating. A 7000-byte chunk is no
// multiple of 251, so a lost chunk shifts the pattern and shows in a comparison.
std::string PatternText(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>((i * 131) % 251);
    }
    return text;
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
    // Five bytes are delivered but two printed: a zero byte ends the text before the size does.
    EXPECT_EQ(Trace(CURLINFO_DATA_IN, "ab\0cd", 5), "[DATA_IN]ab\n");
    EXPECT_EQ(Trace(CURLINFO_DATA_OUT, "x", 1), "[DATA_OUT]x\n");
    for (curl_infotype silent :
         {CURLINFO_TEXT, CURLINFO_SSL_DATA_IN, CURLINFO_SSL_DATA_OUT, CURLINFO_END}) {
        EXPECT_EQ(Trace(silent, chunk, 10), "");
    }
}

TEST(MapCurlResult, OnlyFourCertificateCodes) {
    // 90: the server's key matched none of "pinnedpubkey" (since 1.4).
    for (int code = 0; code < CURL_LAST + 5; ++code) {
        const RESULTCODE expected = code == 0 ? RC_OK
                                    : (code == 58 || code == 60 || code == 77 || code == 90)
                                        ? RC_CERT_ERROR
                                        : RC_REQUEST_FAILED;
        EXPECT_EQ(MapCurlResult(static_cast<CURLcode>(code)), expected) << code;
    }
}

TEST(ResponseBody, HandsOverByteExactWithTrailingZero) {
    for (const std::string& body :
         {std::string(), std::string("ab\0cd", 5), PatternText(300 * 1024)}) {
        ResponseBody response(INT32_MAX);
        // The 307200-byte body takes 43 full chunks and one of 6200 bytes. The empty body appends
        // nothing, and HandOver must still give a buffer holding just the terminating zero.
        for (std::size_t at = 0; at < body.size(); at += 7000) {
            ASSERT_TRUE(
                response.Append(body.data() + at, std::min<std::size_t>(7000, body.size() - at)));
        }
        char* out = nullptr;
        int len = -1;
        response.HandOver(&out, &len);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(len, static_cast<int>(body.size()));
        EXPECT_EQ(std::memcmp(out, body.data(), body.size()), 0);
        EXPECT_EQ(out[len], '\0');
        EXPECT_EQ(response.data, nullptr) << "the host owns the buffer now";
        FreeHostBuffer(out);
    }
}

// A released buffer of `size` body bytes, as a transfer hands it over.
char* HandedOver(std::size_t size) {
    ResponseBody response(INT32_MAX);
    const std::string body(size, 'x');
    EXPECT_TRUE(response.Append(body.data(), body.size()));
    char* out = nullptr;
    int len = -1;
    // This leaves the response without a buffer, so its destruction on return doesn't touch the
    // one handed to the caller, who has to pass it to FreeHostBuffer.
    response.HandOver(&out, &len);
    return out;
}

// Only a buffer handed out and not released since is taken back (kept or freed); every other
// pointer leaves the kept buffers and the registry as they were, also past the registry's first
// tables.
TEST(HostBuffers, OnlyBuffersTheHostHoldsAreTakenBack) {
    constexpr std::size_t kMiB = 1024 * 1024;
    const std::size_t live = LiveBlockCount();
    char* large = HandedOver(kMiB);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(LiveBlockCount(), live + 1);
    const std::size_t kept = KeptBuffersNow().count;
    FreeHostBuffer(large);
    EXPECT_EQ(KeptBuffersNow().count, kept + 1);
    EXPECT_EQ(LiveBlockCount(), live);
    FreeHostBuffer(large);
    FreeHostBuffer(large + 16);
    EXPECT_EQ(KeptBuffersNow().count, kept + 1) << "kept once";

    char* body = HandedOver(kMiB);
    FreeHostBuffer(body + 4096);
    FreeHostBuffer(body + 1);
    EXPECT_EQ(KeptBuffersNow().count, kept + 1);
    EXPECT_EQ(LiveBlockCount(), live + 1);
    FreeHostBuffer(body);
    EXPECT_EQ(KeptBuffersNow().count, kept + 2);

    std::vector<char*> many;
    for (int i = 0; i < 5000; ++i) {
        many.push_back(HandedOver(static_cast<std::size_t>(i % 7)));
    }
    EXPECT_EQ(LiveBlockCount(), live + 5000);
    for (std::size_t i = 0; i < many.size(); i += 2) {
        FreeHostBuffer(many[i]);
    }
    EXPECT_EQ(LiveBlockCount(), live + 2500);
    for (std::size_t i = 0; i < many.size(); ++i) {
        FreeHostBuffer(many[i]); // the even ones a second time
    }
    EXPECT_EQ(LiveBlockCount(), live);
}

// Last of the buffer tests: after it, the process keeps no released buffer (one process runs
// them all on Windows).
TEST(HostBuffers, ReleasedOnesAreKeptWithinTheirBoundsAndFreedAtUnload) {
    constexpr std::size_t kMiB = 1024 * 1024;
    struct Case {
        const char* what;
        std::size_t size; // body bytes of each buffer
        int released;     // buffers released one after the other
        std::size_t count;
        std::size_t bytes; // what is kept afterwards
    };
    // Small ones are freed, not kept (buffers of other tests may be kept already).
    const std::size_t countBefore = KeptBuffersNow().count;
    const std::size_t bytesBefore = KeptBuffersNow().bytes;
    for (int i = 0; i < 3; ++i) {
        // With its trailing zero, each buffer is one byte short of kSmallestKept.
        FreeHostBuffer(HandedOver(kSmallestKept - 2));
    }
    EXPECT_EQ(KeptBuffersNow().count, countBefore);
    EXPECT_EQ(KeptBuffersNow().bytes, bytesBefore);
    // The cases build on each other and must stay in this order. Twelve releases first push out
    // what other tests left. Of nine buffers of 10 MiB + 1 byte, six fit into 64 MiB and a seventh
    // would not. The last one exceeds the bound by its trailing zero alone and must not displace
    // those six.
    const Case cases[] = {
        {"at most a few", 100 * 1024, 12, kKeptBuffers, kKeptBuffers * (100 * 1024 + 1)},
        {"at most 64 MiB: the oldest go", 10 * kMiB, 9, 6, 6 * (10 * kMiB + 1)},
        {"one larger than all that may be kept is freed", kKeptBytes, 1, 6, 6 * (10 * kMiB + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < c.released; ++i) {
            FreeHostBuffer(HandedOver(c.size));
        }
        EXPECT_EQ(KeptBuffersNow().count, c.count);
        EXPECT_EQ(KeptBuffersNow().bytes, c.bytes);
        EXPECT_LE(KeptBuffersNow().bytes, kKeptBytes);
    }
    // Has to come last: from here on this process keeps no released buffer, so the counts above
    // could not be reached any more.
    ReleaseKeptBuffers();
    EXPECT_EQ(KeptBuffersNow().count, 0u);
    FreeHostBuffer(HandedOver(kMiB));
    EXPECT_EQ(KeptBuffersNow().count, 0u) << "none kept once the library is being unloaded";
}

// The scheme libcurl starts a transfer over, read without parsing the whole URL.
TEST(StartsOverHttps, AsLibcurlReadsTheScheme) {
    // An explicit scheme wins over the default, and one slash after the colon is enough. In
    // "https.example.invalid:443/" the colon precedes a port, so there is no scheme and the
    // default decides.
    const struct {
        const char* url;
        bool defaultHttps;
        bool https;
    } cases[] = {
        {"https://example.invalid/a", false, true},
        {"HTTPS://example.invalid/", false, true},
        {"https:/example.invalid/", false, true},
        {"http://example.invalid/", true, false},
        {"httpsx://example.invalid/", false, false},
        {"example.invalid/a", false, false},
        {"example.invalid/a", true, true},
        {"https.example.invalid:443/", false, false},
        {"127.0.0.1:8443/x", true, true},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(StartsOverHttps(c.url, c.defaultHttps), c.https);
    }
}

// The scheme libcurl would use, judged before anything is sent: only http and https pass; a
// URL without one is https with the default, otherwise what libcurl guesses from the host.
TEST(ForeignSchemeRefusal, AsLibcurlReadsTheScheme) {
    const struct {
        const char* url;
        bool defaultHttps;
        const char* refusal; // empty: not refused
    } cases[] = {
        {"http://x/", false, ""},
        {"HTTPS://x/", false, ""},
        {"hTtP:/x/", false, ""},
        {"x.example/a", false, ""},
        {"x.example/a", true, ""},
        {"ftp.example/a", true, ""}, // "https://" goes in front
        {"127.0.0.1:8080/a", false, ""},
        {"", false, ""},
        {"data:text/plain,x", false, ""}, // the host "data" with a bad port: libcurl fails it
        {"file:///etc/passwd", false, "the scheme \"file\" is neither http nor https"},
        {"file:/etc/passwd", true, "the scheme \"file\" is neither http nor https"},
        {"FiLe:///x", false, "the scheme \"FiLe\" (file) is neither http nor https"},
        {"gopher://h:70/_x", true, "the scheme \"gopher\" is neither http nor https"},
        {"httpx://h/", false, "the scheme \"httpx\" is neither http nor https"},
        {"h.t-t+p://h/", false, "the scheme \"h.t-t+p\" is neither http nor https"},
        {"ftp.example/a", false,
         "the scheme \"ftp\" that libcurl guesses from the host name is neither http nor https"},
        {"DICT.example:2628/", false,
         "the scheme \"dict\" that libcurl guesses from the host name is neither http nor https"},
        {"ldap.example/", false,
         "the scheme \"ldap\" that libcurl guesses from the host name is neither http nor https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ForeignSchemeRefusal(c.url, c.defaultHttps), c.refusal);
    }
}

// The value libcurl follows, as it copies it from the line: white space of every kind skipped
// before and after; only a line named "Location:" (any case, nothing before the colon) counts.
TEST(LocationValue, AsLibcurlCopiesIt) {
    // An empty value and no value differ: "Location:" gives an empty string, a line of another
    // name gives nullopt. A bare carriage return ends the value too, so "/a\rb" yields "/a".
    const struct {
        const char* line;
        const char* value; // null: not a Location line
    } cases[] = {
        {"Location: http://x/\r\n", "http://x/"},
        {"location:\thttp://x/ \t\r\n", "http://x/"},
        {"LOCATION:\v http://x/\r\n", "http://x/"},
        {"Location:\fhttp://x/\r\n", "http://x/"},
        {"Location:\rhttp://x/\r\n", "http://x/"},
        {"Location: /a\rb\r\n", "/a"},
        {"Location: //host/path\n", "//host/path"},
        {"Location: \r\n", ""},
        {"Location:", ""},
        {"Location : http://x/\r\n", nullptr},
        {"X-Location: http://x/\r\n", nullptr},
        {"Content-Location: http://x/\r\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<std::string> value = LocationValue(c.line, std::strlen(c.line));
        // An assertion rather than an expectation, since dereferencing an empty optional below
        // would be undefined.
        ASSERT_EQ(value.has_value(), c.value != nullptr);
        if (c.value != nullptr) {
            EXPECT_EQ(*value, c.value);
        }
    }
}

} // namespace

namespace {

// Runs in a process of its own under ctest, before any transfer.
TEST(TransportLifetime, FirstUseIsSharedAndStopUploadsNeedsNoTransport) {
    // Read before the first GetTransport, so the step of one shows that stopping works on the
    // global generation alone.
    const auto before = dataaccess::g_uploadStop.generation.load();
    EXPECT_EQ(StopUploads(), RC_OK);
    EXPECT_EQ(dataaccess::g_uploadStop.generation.load(), before + 1);
    dataaccess::HttpTransport* transport = dataaccess::GetTransport();
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(dataaccess::GetTransport(), transport);
    EXPECT_FALSE(transport->traceEnabled);
    EXPECT_EQ(transport->timeoutSeconds, 30);
    EXPECT_EQ(transport->connectTimeoutSeconds, 20);
    EXPECT_EQ(transport->stallSeconds, 120);
}

} // namespace
