/*
 * Takes multipart bodies apart by plain text search, without decoding anything. MultipartBoundary
 * gets the boundary from the Content-Type value, and ParseMultipart uses it to cut the body into
 * raw parts, which ParsePart splits into header lines and data. One malformed part makes the whole
 * parse fail. NormaliseBoundary works apart from these, on the unparsed body.
 */
#include "testsupport/Multipart.h"

namespace testsupport {

namespace {

// The value of a parameter such as name="x" inside a header value.
std::optional<std::string> Parameter(std::string_view value, std::string_view key) {
    const std::string quoted = std::string(key) + "=\"";
    std::size_t at = 0;
    while ((at = value.find(quoted, at)) != std::string_view::npos) {
        // Keeps a key from matching the tail of a longer one. Looking for name in `filename="x";
        // name="f"`, the first hit follows an 'e', so the search resumes at the quote closing x
        // and then finds f.
        const bool atStart = at == 0 || value[at - 1] == ' ' || value[at - 1] == ';';
        const std::size_t begin = at + quoted.size();
        const std::size_t end = value.find('"', begin);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        if (atStart) {
            return std::string(value.substr(begin, end - begin));
        }
        at = end;
    }
    return std::nullopt;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i])) {
            return false;
        }
    }
    return true;
}

std::optional<MimePart> ParsePart(std::string_view raw) {
    MimePart part;
    // The first blank line ends the head; later ones belong to the data.
    const std::size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view head = raw.substr(0, headEnd);
    part.data = std::string(raw.substr(headEnd + 4));
    while (!head.empty()) {
        const std::size_t eol = head.find("\r\n");
        const std::string_view line = head.substr(0, eol);
        part.headerLines.emplace_back(line);
        if (StartsWithNoCase(line, "content-disposition:")) {
            // A missing name becomes an empty string, while a missing filename stays nullopt and
            // so differs from an empty one.
            part.name = Parameter(line, "name").value_or("");
            part.fileName = Parameter(line, "filename");
        } else if (StartsWithNoCase(line, "content-type:")) {
            std::string_view value = line.substr(13);
            while (!value.empty() && value.front() == ' ') {
                value.remove_prefix(1);
            }
            part.contentType = std::string(value);
        }
        // The last header line has no CRLF left, since the head was cut just before the blank
        // line.
        if (eol == std::string_view::npos) {
            break;
        }
        head.remove_prefix(eol + 2);
    }
    return part;
}

} // namespace

std::optional<std::string> MultipartBoundary(std::string_view contentType) {
    if (!StartsWithNoCase(contentType, "multipart/")) {
        return std::nullopt;
    }
    const std::size_t at = contentType.find("boundary=");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view value = contentType.substr(at + 9);
    // A quoted value runs to its closing quote and may hold a semicolon; an unquoted one ends at
    // the next semicolon or the end of the text.
    if (!value.empty() && value.front() == '"') {
        value.remove_prefix(1);
        return std::string(value.substr(0, value.find('"')));
    }
    return std::string(value.substr(0, value.find(';')));
}

std::optional<std::vector<MimePart>> ParseMultipart(std::string_view boundary,
                                                    std::string_view body) {
    const std::string first = "--" + std::string(boundary);
    // The CRLF before a later boundary belongs to the delimiter, so it is left out of the part's
    // data.
    const std::string delimiter = "\r\n" + first;
    if (body.substr(0, first.size()) != first) {
        return std::nullopt;
    }
    std::vector<MimePart> parts;
    std::size_t at = first.size();
    // On each pass `at` stands just past a boundary: "--" there ends the body, CRLF opens a part.
    // With boundary B and body "--B\r\nH: 1\r\n\r\nx\r\n--B--", `at` is 3 and `next` 14, so the
    // part is the 9 bytes from 5; `at` then becomes 19, where the closing dashes are found. A body
    // of just "--B--" gives an empty list, not nullopt.
    for (;;) {
        const std::string_view after = body.substr(at);
        if (after.substr(0, 2) == "--") {
            const std::string_view tail = after.substr(2);
            if (tail.empty() || tail == "\r\n") {
                return parts;
            }
            return std::nullopt;
        }
        if (after.substr(0, 2) != "\r\n") {
            return std::nullopt;
        }
        const std::size_t next = body.find(delimiter, at + 2);
        if (next == std::string_view::npos) {
            return std::nullopt;
        }
        auto part = ParsePart(body.substr(at + 2, next - at - 2));
        if (!part) {
            return std::nullopt;
        }
        parts.push_back(std::move(*part));
        at = next + delimiter.size();
    }
}

std::string NormaliseBoundary(std::string_view body, std::string_view boundary) {
    std::string out;
    // An empty boundary would match at every position without advancing, and the loop would never
    // end.
    if (boundary.empty()) {
        return std::string(body);
    }
    std::size_t at = 0;
    for (;;) {
        const std::size_t found = body.find(boundary, at);
        if (found == std::string_view::npos) {
            out.append(body.substr(at));
            return out;
        }
        out.append(body.substr(at, found - at));
        out.append("BOUNDARY");
        // Continues after the match in the source, so inserted text is never searched again.
        at = found + boundary.size();
    }
}

} // namespace testsupport
