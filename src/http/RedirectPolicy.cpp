#include "http/RedirectPolicy.h"

#include "call/CallBounds.h"
#include "http/CurlHandles.h"
#include "http/HeaderLineText.h"
#include "net/Routing.h"
#include "http/WebScheme.h"

#include <algorithm>

namespace dataaccess {

namespace {

constexpr char kLocationName[] = "Location:";
constexpr std::size_t kLocationNameLength = sizeof kLocationName - 1;

// White space as libcurl skips it around a header value.
bool IsSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool SchemeIs(CURLU* url, const char* scheme) noexcept {
    char* text = nullptr;
    if (curl_url_get(url, CURLUPART_SCHEME, &text, 0) != CURLUE_OK) {
        return false;
    }
    const CurlText owned(text);
    return curl_strequal(text, scheme) != 0;
}

// The target as libcurl follows it: the value resolved against the URL of the reply, with the
// flags libcurl uses (spaces and non-ASCII bytes percent-encoded). Null when it does not parse.
UrlHandle ResolveTarget(CURLU* current, const std::string& location) {
    UrlHandle target(curl_url_dup(current));
    if (!target || curl_url_set(target.get(), CURLUPART_URL, location.c_str(),
                                CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
        return nullptr;
    }
    return target;
}

// What a look-up for a redirect may take: libcurl's connect bound for the next hop, within
// what is left of the call.
long HopLookupMs(const Deadline* deadline) {
    if (deadline == nullptr) {
        return 0;
    }
    const long connect = static_cast<long>(deadline->bounds.connect.count());
    const long total = deadline->TotalLeftMs();
    return total > 0 ? std::min(connect, total) : connect;
}

Refusal PinTarget(RedirectCheck& check, CURLU* target) {
    if (check.pins == nullptr || !PinsNames(*check.pins)) {
        return Refusal::None; // nothing is pinned: libcurl or the proxy resolves
    }
    const std::string host = NameToLookUp(target);
    if (host.empty()) {
        return Refusal::None;
    }
    check.pinFailure = PinHost(*check.pins, host, HopLookupMs(check.deadline), check.detail);
    if (check.pinFailure == CURLE_OUT_OF_MEMORY) {
        return Refusal::OutOfMemory;
    }
    return check.pinFailure == CURLE_OK ? Refusal::None : Refusal::Unresolved;
}

Refusal Judge(RedirectCheck& check, CURL* easy, const std::string& location) {
    char* currentText = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &currentText) != CURLE_OK ||
        currentText == nullptr) {
        return Refusal::Unreadable;
    }
    const UrlHandle current = ParseUrl(currentText);
    const UrlHandle target = current ? ResolveTarget(current.get(), location) : nullptr;
    if (!target) {
        return Refusal::Unreadable;
    }
    const bool toHttps = SchemeIs(target.get(), "https");
    if (!toHttps && SchemeIs(current.get(), "https")) {
        return Refusal::LeavesHttps;
    }
    if (!toHttps && !SchemeIs(target.get(), "http")) {
        return Refusal::NotHttp;
    }
    if (check.held != nullptr) {
        HoldLinesFor(*check.held, current.get(), target.get());
    }
    return PinTarget(check, target.get());
}

} // namespace

bool StartsOverHttps(const std::string& url, bool defaultHttps) {
    // The scheme as libcurl reads it, without parsing the whole URL on every call: letters,
    // digits, "+", "-" and "." before a colon that a slash follows. Without one, the default
    // applies, or libcurl's guess from the host name, which is never https. A URL libcurl cannot
    // parse fails its transfer whatever is answered here.
    const auto schemeCharacter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '-' || c == '.';
    };
    std::size_t end = 0;
    while (end < url.size() && schemeCharacter(url[end])) {
        ++end;
    }
    if (end > 0 && end + 1 < url.size() && url[end] == ':' && url[end + 1] == '/') {
        return end == 5 && curl_strnequal(url.c_str(), "https", 5) != 0;
    }
    return defaultHttps;
}

void ApplyRedirectPolicy(CURL* easy, bool follows, bool fromHttps) {
    LimitToWebSchemes(easy);
    if (!follows) {
        return;
    }
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTREDIR, CURL_REDIR_POST_ALL);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, fromHttps ? "https" : "http,https");
}

std::optional<std::string> LocationValue(const char* line, std::size_t length) {
    // The first letter checked here spares the comparison for almost every other line.
    if (length < kLocationNameLength || (line[0] != 'L' && line[0] != 'l') ||
        curl_strnequal(line, kLocationName, kLocationNameLength) == 0) {
        return std::nullopt;
    }
    // As libcurl copies a header value: from the first non-space after the colon up to the
    // first CR (or else LF), trailing white space dropped.
    const char* end = line + length;
    const char* start = line + kLocationNameLength;
    while (start < end && IsSpace(*start)) {
        ++start;
    }
    const char* stop = std::find(start, end, '\r');
    if (stop == end) {
        stop = std::find(start, end, '\n');
    }
    while (stop > start && IsSpace(stop[-1])) {
        --stop;
    }
    return std::string(start, stop);
}

bool IsRedirectStatus(long status) noexcept {
    return status >= 300 && status < 400;
}

bool JudgeRedirect(RedirectCheck& check, CURL* easy, long status,
                   const std::optional<std::string>& location) noexcept {
    if (!IsRedirectStatus(status) || !location || location->empty()) {
        return true; // libcurl follows nothing
    }
    try {
        check.refused = Judge(check, easy, *location);
    } catch (...) {
        check.refused = Refusal::OutOfMemory;
    }
    return check.refused == Refusal::None;
}

CURLcode RedirectVerdict(const RedirectCheck& check, std::string& detail) {
    switch (check.refused) {
    case Refusal::None:
        return CURLE_OK;
    case Refusal::LeavesHttps:
        detail = "refused a redirect from https to a plain-text or other scheme";
        return CURLE_UNSUPPORTED_PROTOCOL;
    case Refusal::NotHttp:
        detail = "refused a redirect to a scheme other than http and https";
        return CURLE_UNSUPPORTED_PROTOCOL;
    case Refusal::Unreadable:
        detail = "refused a redirect whose target is no URL";
        return CURLE_URL_MALFORMAT;
    case Refusal::Unresolved:
        detail = "redirect: " + check.detail;
        return check.pinFailure;
    case Refusal::OutOfMemory:
        break;
    }
    detail = "out of memory while judging a redirect";
    return CURLE_OUT_OF_MEMORY;
}

} // namespace dataaccess
