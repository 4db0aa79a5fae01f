// The refusal of URLs whose scheme is neither http nor https.
#include "http/WebScheme.h"

#include <gtest/gtest.h>

namespace {

using namespace dataaccess;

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

} // namespace
