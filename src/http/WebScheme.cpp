#include "http/WebScheme.h"

#include "call/CallRecord.h"
#include "http/CurlHandles.h"
#include "net/Routing.h"

#include <cstddef>

namespace dataaccess {

namespace {

// libcurl reads no longer scheme.
constexpr std::size_t kLongestScheme = 40;

bool IsAlpha(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsSchemeCharacter(char c) noexcept {
    return IsAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

char AsciiLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The length of the scheme libcurl sees at the start of a transfer's URL, where it guesses a
// missing one: a letter, then letters, digits, "+", "-" or ".", then a colon and a slash. 0
// when there is none.
std::size_t SchemeLength(const std::string& url) noexcept {
    if (url.empty() || !IsAlpha(url[0])) {
        return 0;
    }
    std::size_t end = 1;
    while (end < kLongestScheme && end < url.size() && IsSchemeCharacter(url[end])) {
        ++end;
    }
    return end + 1 < url.size() && url[end] == ':' && url[end + 1] == '/' ? end : 0;
}

// The scheme libcurl guesses for a URL without one, as it parses a transfer's URL; empty when
// it cannot parse it.
std::string GuessedScheme(const std::string& url) {
    const UrlHandle parsed = ParseUrl(url.c_str());
    char* scheme = nullptr;
    if (!parsed || curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        return {};
    }
    const CurlText owned(scheme);
    return scheme;
}

bool IsWebScheme(const std::string& lower) noexcept {
    return lower == "http" || lower == "https";
}

} // namespace

bool HasWebScheme(const std::string& url) noexcept {
    return curl_strnequal(url.c_str(), "http://", 7) != 0 ||
           curl_strnequal(url.c_str(), "https://", 8) != 0;
}

std::string ForeignSchemeRefusal(const std::string& url, bool defaultHttps) {
    if (HasWebScheme(url)) {
        return {};
    }
    const std::size_t length = SchemeLength(url);
    if (length == 0) {
        if (defaultHttps) {
            return {}; // libcurl puts "https://" in front
        }
        const std::string guessed = GuessedScheme(url);
        if (guessed.empty() || IsWebScheme(guessed)) {
            return {};
        }
        return "the scheme \"" + guessed +
               "\" that libcurl guesses from the host name is neither http nor https";
    }
    const std::string written = url.substr(0, length);
    std::string lower = written;
    for (char& c : lower) {
        c = AsciiLower(c);
    }
    if (IsWebScheme(lower)) {
        return {};
    }
    std::string named = "\"" + written + "\"";
    if (lower != written) {
        named += " (" + lower + ")";
    }
    return "the scheme " + named + " is neither http nor https";
}

bool RefuseForeignScheme(const std::string& url, bool defaultHttps) {
    const std::string refusal = ForeignSchemeRefusal(url, defaultHttps);
    if (refusal.empty()) {
        return false;
    }
    RecordRefusal(refusal);
    return true;
}

void LimitToWebSchemes(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
}

} // namespace dataaccess
