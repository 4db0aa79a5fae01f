#include "trace/TraceMask.h"

#include "http/CredentialLines.h"

namespace dataaccess {

namespace {

constexpr std::string_view kMask = "***";

// libcurl's text line for each header of an HTTP/2 request: "h2h3 [name: value]".
constexpr std::string_view kH2Header = "h2h3 [";

bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

// Past the colon of "name: value" when the name (blanks around it ignored, any case) is a
// credential's; 0 otherwise.
std::size_t SecretValueStart(std::string_view field) noexcept {
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || !IsCredentialName(field.substr(0, colon))) {
        return 0;
    }
    return colon + 1;
}

bool EndsToken(char c) noexcept {
    return IsBlank(c) || c == '\'' || c == '"' || c == '<' || c == '>';
}

// A URL's user information, "scheme://user:password@host" or, as proxies are also written,
// "user:password@host": everything from the first colon after the scheme to the last "@".
void AppendToken(std::string& shown, std::string_view token) {
    const std::size_t scheme = token.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t at = token.rfind('@');
    const std::size_t colon = token.find(':', start);
    if (at == std::string_view::npos || at < start || colon == std::string_view::npos ||
        colon > at) {
        shown.append(token);
        return;
    }
    shown.append(token.substr(0, colon + 1));
    shown.append(kMask);
    shown.append(token.substr(at));
}

// The line with every password of a URL in it masked. What stands between a line's first and
// last single quote (libcurl's quoting of URLs and proxy variables) is one token, blanks and all.
void AppendWithoutPasswords(std::string& shown, std::string_view line) {
    const std::size_t firstQuote = line.find('\'');
    const std::size_t lastQuote = line.rfind('\'');
    std::size_t i = 0;
    while (i < line.size()) {
        if (EndsToken(line[i])) {
            shown.push_back(line[i++]);
            continue;
        }
        std::size_t end = i;
        if (firstQuote != std::string_view::npos && i == firstQuote + 1 && lastQuote > i) {
            end = lastQuote;
        } else {
            while (end < line.size() && !EndsToken(line[end])) {
                ++end;
            }
        }
        AppendToken(shown, line.substr(i, end - i));
        i = end;
    }
}

} // namespace

void AppendMaskedLine(std::string& shown, std::string_view line, bool header, bool& foldMasked) {
    if (header) {
        if (const std::size_t value = SecretValueStart(line)) {
            shown.append(line.substr(0, value)).append(" ").append(kMask);
            foldMasked = true;
            return;
        }
        if (foldMasked && !line.empty() && IsBlank(line.front())) {
            shown.append(kMask); // a folded line goes on with the value above
            return;
        }
        foldMasked = false;
    } else if (line.substr(0, kH2Header.size()) == kH2Header) {
        if (const std::size_t value = SecretValueStart(line.substr(kH2Header.size()))) {
            shown.append(line.substr(0, kH2Header.size() + value)).append(" ").append(kMask);
            shown.push_back(']');
            return;
        }
    }
    AppendWithoutPasswords(shown, line);
}

} // namespace dataaccess
