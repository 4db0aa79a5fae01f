// The target of a redirect, as read from a Location line.
#include "http/RedirectPolicy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

using namespace dataaccess;

// The value libcurl follows, as it copies it from the line: white space of every kind skipped
// before and after; only a line named "Location:" (any case, nothing before the colon) counts.
TEST(LocationValue, AsLibcurlCopiesIt) {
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
        ASSERT_EQ(value.has_value(), c.value != nullptr);
        if (c.value != nullptr) {
            EXPECT_EQ(*value, c.value);
        }
    }
}

} // namespace
