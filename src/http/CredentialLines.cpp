#include "http/CredentialLines.h"

namespace dataaccess {

namespace {

// Header names whose values are credentials, in lower case.
constexpr std::string_view kCredentialNames[] = {"authorization", "proxy-authorization", "cookie",
                                                 "set-cookie"};

bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

char AsciiLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view Trimmed(std::string_view text) noexcept {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

bool IsCredentialName(std::string_view name) noexcept {
    name = Trimmed(name);
    for (const std::string_view credential : kCredentialNames) {
        if (name.size() != credential.size()) {
            continue;
        }
        std::size_t i = 0;
        while (i < name.size() && AsciiLower(name[i]) == credential[i]) {
            ++i;
        }
        if (i == name.size()) {
            return true;
        }
    }
    return false;
}

bool TidyCredentialLine(std::string_view line, std::string& tidied) {
    const std::size_t colon = line.find(':');
    // Almost every line has no blank at either end of its name: one look at two bytes.
    if (colon == std::string_view::npos || colon == 0 ||
        (!IsBlank(line.front()) && !IsBlank(line[colon - 1]))) {
        return false;
    }
    const std::string_view name = Trimmed(line.substr(0, colon));
    if (name.empty() || !IsCredentialName(name)) {
        return false;
    }
    tidied.assign(name).append(line.substr(colon));
    return true;
}

} // namespace dataaccess
