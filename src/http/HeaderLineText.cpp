#include "http/HeaderLineText.h"

#include "http/UrlParts.h"

#include <cstring>
#include <new>

namespace dataaccess {

namespace {

// tchar of RFC 9110: the bytes of a header name.
bool IsTokenChar(char c) noexcept {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

bool NameIs(std::string_view line, std::string_view name) noexcept {
    if (line.size() <= name.size() || line[name.size()] != ':') {
        return false;
    }
    return curl_strnequal(line.data(), name.data(), name.size()) != 0;
}

// Why the line is malformed, or null.
const char* LineFault(std::string_view line) noexcept {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return "has no colon";
    }
    if (colon == 0) {
        return "has no name before its colon";
    }
    if (IsBlank(line[colon - 1])) {
        return "has white space before its colon";
    }
    for (std::size_t i = 0; i < colon; ++i) {
        if (!IsTokenChar(line[i])) {
            return "has a name that is not an HTTP token";
        }
    }
    if (line.find('\r') != std::string_view::npos) {
        return "holds a CR that ends no line";
    }
    if (line.find('\0') != std::string_view::npos) {
        return "holds a zero byte";
    }
    return nullptr;
}

// Scheme, host and port, compared as libcurl compares the host it may send credentials to.
std::string Origin(CURLU* url) {
    return LowerUrlPart(url, CURLUPART_SCHEME) + "://" + LowerUrlPart(url, CURLUPART_HOST) + ':' +
           LowerUrlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

} // namespace

std::vector<std::string_view> SplitLineText(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (lf == std::string_view::npos) {
            break;
        }
        text.remove_prefix(lf + 1);
    }
    return lines;
}

std::string LineTextRefusal(std::string_view text) {
    std::size_t number = 0;
    for (const std::string_view line : SplitLineText(text)) {
        ++number;
        if (const char* fault = LineFault(line)) {
            return "headerlines line " + std::to_string(number) + ' ' + fault;
        }
    }
    return {};
}

HeaderList AppendLineText(HeaderList list, const std::string& text, HeldLines* held) {
    curl_slist* tail = list.get();
    while (tail != nullptr && tail->next != nullptr) {
        tail = tail->next;
    }
    std::string line;
    for (const std::string_view piece : SplitLineText(text)) {
        line.assign(piece);
        const std::size_t colon = line.find(':');
        std::size_t value = colon + 1;
        while (value < line.size() && IsBlank(line[value])) {
            ++value;
        }
        if (value == line.size()) {
            // libcurl sends "Name;" as the empty header "Name:"; "Name:" would remove its own.
            line.resize(colon);
            line.push_back(';');
        }
        curl_slist* grown = curl_slist_append(tail, line.c_str());
        if (grown == nullptr) {
            throw std::bad_alloc(); // a line dropped would send another request than the host's
        }
        if (tail == nullptr) {
            list.reset(grown);
            tail = grown;
        } else {
            tail = tail->next;
        }
        if (held != nullptr && NameIs(piece, "Proxy-Authorization")) {
            held->credentials.push_back(tail);
        }
    }
    return list;
}

void NoteHeldLines(curl_slist* list, HeldLines& held) {
    held.credentials.clear();
    for (curl_slist* node = list; node != nullptr; node = node->next) {
        if (NameIs(node->data, "Proxy-Authorization")) {
            held.credentials.push_back(node);
        }
    }
}

void HoldLinesFor(HeldLines& held, CURLU* current, CURLU* target) {
    if (held.credentials.empty()) {
        return;
    }
    if (held.firstOrigin.empty()) {
        held.firstOrigin = Origin(current);
    }
    if (Origin(target) == held.firstOrigin) {
        return;
    }
    for (curl_slist* node : held.credentials) {
        const std::size_t length = std::strlen(node->data);
        std::memset(node->data, 0, length);
    }
    held.credentials.clear();
}

} // namespace dataaccess
