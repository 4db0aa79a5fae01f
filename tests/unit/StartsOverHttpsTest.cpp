// The scheme a transfer starts over, as the redirect policy reads it.
#include "http/RedirectPolicy.h"

#include <gtest/gtest.h>

namespace {

using namespace dataaccess;

// The scheme libcurl starts a transfer over, read without parsing the whole URL.
TEST(StartsOverHttps, AsLibcurlReadsTheScheme) {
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

} // namespace
