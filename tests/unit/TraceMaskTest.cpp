// The trace's masking of credentials, line by line, in every form libcurl writes them.
#include "http/CredentialLines.h"
#include "http/HeaderLines.h"
#include "trace/TraceMask.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using dataaccess::AppendMaskedLine;

struct Line {
    const char* what;
    bool header;
    std::string line;
    std::string shown;
};

std::string Shown(const Line& l, bool& foldMasked) {
    std::string shown;
    AppendMaskedLine(shown, l.line, l.header, foldMasked);
    return shown;
}

TEST(TraceMask, EveryLineFormShowsNoCredential) {
    const Line lines[] = {
        {"header sent", true, "Authorization: Bearer s3cr3t", "Authorization: ***"},
        {"any case", true, "aUTHORIZATION: Bearer s3cr3t", "aUTHORIZATION: ***"},
        {"no blank after the colon", true, "Cookie:id=s3cr3t", "Cookie: ***"},
        {"blank before the colon", true, "Authorization : Bearer s3cr3t", "Authorization : ***"},
        {"tab before the colon", true, "Proxy-Authorization\t: Basic s3cr3t",
         "Proxy-Authorization\t: ***"},
        {"blank before the name", true, " Cookie: s3cr3t", " Cookie: ***"},
        {"received", true, "Set-Cookie: id=s3cr3t; Path=/", "Set-Cookie: ***"},
        {"HTTP/2 received", true, "set-cookie: id=s3cr3t", "set-cookie: ***"},
        {"empty value", true, "Cookie:", "Cookie: ***"},
        {"other header", true, "X-Cookie: visible", "X-Cookie: visible"},
        {"name inside a value", true, "X-Note: Authorization: visible",
         "X-Note: Authorization: visible"},
        {"request line", true, "GET /cookie:x HTTP/1.1", "GET /cookie:x HTTP/1.1"},
        {"HTTP/2 request header", false, "h2h3 [authorization: Bearer s3cr3t]",
         "h2h3 [authorization: ***]"},
        {"HTTP/2 with a blank before the colon", false, "h2h3 [authorization : Bearer s3cr3t]",
         "h2h3 [authorization : ***]"},
        {"HTTP/2 cookie", false, "h2h3 [cookie: a=s3cr3t]", "h2h3 [cookie: ***]"},
        {"HTTP/2 pseudo header", false, "h2h3 [:path: /v3/devices/info]",
         "h2h3 [:path: /v3/devices/info]"},
        {"HTTP/2 other header", false, "h2h3 [x-plain: visible]", "h2h3 [x-plain: visible]"},
        {"text that names a header", false, "Authorization: visible", "Authorization: visible"},
        {"proxy variable", false,
         "Uses proxy env variable http_proxy == 'http://user:s3cr3t@127.0.0.1:3128'",
         "Uses proxy env variable http_proxy == 'http://user:***@127.0.0.1:3128'"},
        {"proxy variable without scheme", false,
         "Uses proxy env variable ALL_PROXY == 'user:s3cr3t@proxy:3128'",
         "Uses proxy env variable ALL_PROXY == 'user:***@proxy:3128'"},
        {"password with blanks, quotes and @", false,
         "Uses proxy env variable http_proxy == 'http://u:s3 'c@r3t@proxy'",
         "Uses proxy env variable http_proxy == 'http://u:***@proxy'"},
        {"URL in a text", false, "Issue another request to this URL: 'https://u:s3cr3t@h/p'",
         "Issue another request to this URL: 'https://u:***@h/p'"},
        {"unquoted URL", false, "see http://u:s3cr3t@h/ and more", "see http://u:***@h/ and more"},
        {"URL in a header", true, "Location: http://u:s3cr3t@h/", "Location: http://u:***@h/"},
        {"user without password", false, "to http://user@h/", "to http://user@h/"},
        {"no URL", false, "Connected to 127.0.0.1 (127.0.0.1) port 80 (#0)",
         "Connected to 127.0.0.1 (127.0.0.1) port 80 (#0)"},
        {"mail address", true, "From: a@b.example", "From: a@b.example"},
    };
    bool foldMasked = false;
    for (const Line& l : lines) {
        SCOPED_TRACE(l.what);
        foldMasked = false;
        EXPECT_EQ(Shown(l, foldMasked), l.shown);
    }
}

// A credential line with blanks around its name goes out without them; every other line as
// written, blanks and all.
TEST(CredentialLines, BlanksAroundACredentialsNameAreDropped) {
    const struct {
        const char* line;
        const char* sent;
    } cases[] = {
        {"Authorization : Bearer a", "Authorization: Bearer a"},
        {"authorization\t: Bearer a", "authorization: Bearer a"},
        {"Cookie : a=1", "Cookie: a=1"},
        {" \tCOOKIE \t:a=1 ", "COOKIE:a=1 "},
        {"Proxy-Authorization  : Basic a", "Proxy-Authorization: Basic a"},
        {" Authorization: x", "Authorization: x"},
        {"Set-Cookie : s=1", "Set-Cookie: s=1"},
        {"Authorization: Bearer a", "Authorization: Bearer a"},
        {"Authorization:", "Authorization:"},
        {"X-Auth : a", "X-Auth : a"},
        {"Author ization : a", "Author ization : a"},
        {"Cookies : a", "Cookies : a"},
        {"Authorization ;", "Authorization ;"},
        {" : a", " : a"},
        {"X-Note: Authorization : a", "X-Note: Authorization : a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string header = std::string("X-Before: 1&") + c.line + "&X-After: 2";
        dataaccess::HeaderList list = dataaccess::AppendHeaderLines(nullptr, header);
        list = dataaccess::AppendLine(std::move(list), c.line);
        std::vector<std::string> lines;
        for (const curl_slist* entry = list.get(); entry != nullptr; entry = entry->next) {
            lines.emplace_back(entry->data);
        }
        EXPECT_EQ(lines, (std::vector<std::string>{"X-Before: 1", c.sent, "X-After: 2", c.sent}));
        std::string tidied = "untouched";
        EXPECT_EQ(dataaccess::TidyCredentialLine(c.line, tidied), std::string(c.line) != c.sent);
        EXPECT_EQ(tidied, std::string(c.line) != c.sent ? c.sent : "untouched");
    }
    // The whole text a single credential line.
    const dataaccess::HeaderList alone = dataaccess::AppendHeaderLines(nullptr, "Cookie\t: a=1");
    ASSERT_NE(alone, nullptr);
    EXPECT_STREQ(alone->data, "Cookie: a=1");
    EXPECT_EQ(alone->next, nullptr);
}

TEST(TraceMask, FoldedLinesOfAMaskedHeaderStayMasked) {
    const Line head[] = {
        {"", true, "Set-Cookie: a=1;", "Set-Cookie: ***"},
        {"", true, "  s3cr3t=2", "***"},
        {"", true, "\tmore=3", "***"},
        {"", true, "X-Plain: visible", "X-Plain: visible"},
        {"", true, "  folded-visible", "  folded-visible"},
    };
    bool foldMasked = false;
    for (const Line& l : head) {
        EXPECT_EQ(Shown(l, foldMasked), l.shown);
    }
}

// A Turkish locale, made with localedef (Debian's locales package holds its source): there
// tolower('I') is the dotless i, so "AUTHORIZATION" reads as no name of a credential unless
// letters are compared in ASCII.
TEST(TraceMask, NamesCompareInAsciiWhateverTheLocale) {
    const std::string dir = testing::TempDir() + "trace-mask-locale";
    const std::string make = "mkdir -p '" + dir + "' && localedef -i tr_TR -f ISO-8859-9 '" + dir +
                             "/tr_TR.ISO-8859-9' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << "localedef: scripts/deps installs locales";
    ASSERT_EQ(setenv("LOCPATH", dir.c_str(), 1), 0);
    ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.ISO-8859-9"), nullptr);
    ASSERT_NE(std::tolower('I'), 'i') << "the locale lowers I to the dotless i";
    bool foldMasked = false;
    EXPECT_EQ(Shown({"", true, "AUTHORIZATION: s3cr3t", ""}, foldMasked), "AUTHORIZATION: ***");
    EXPECT_EQ(Shown({"", true, "SET-COOKIE: s3cr3t", ""}, foldMasked), "SET-COOKIE: ***");
    // Letters beyond ASCII spell none of these names.
    EXPECT_EQ(Shown({"", true,
                     "Cook\xfd"
                     "e: visible",
                     ""},
                    foldMasked),
              "Cook\xfd"
              "e: visible");
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

} // namespace
