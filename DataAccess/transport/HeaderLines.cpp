#include "transport/HeaderLines.h"

namespace dataaccess {

std::vector<std::string_view> SplitHeaderLines(std::string_view headerText) {
    std::vector<std::string_view> lines;
    if (headerText.empty()) {
        return lines;
    }
    std::string_view rest = headerText;
    for (;;) {
        const std::size_t amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        if (piece.empty()) {
            break;
        }
        lines.push_back(piece);
        if (amp == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(amp + 1);
    }
    return lines;
}

namespace {

// Appends one line; false, with the list unchanged, when libcurl cannot take it.
bool Append(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        return false;
    }
    static_cast<void>(list.release()); // the head stays the same list, now owned by grown
    list.reset(grown);
    return true;
}

} // namespace

HeaderList AppendLine(HeaderList list, const std::string& line) {
    Append(list, line);
    return list;
}

HeaderList AppendHeaderLines(HeaderList list, const std::string& headerText) {
    // Appended at the tail: curl_slist_append walks the list it is given to its end.
    curl_slist* tail = list.get();
    while (tail != nullptr && tail->next != nullptr) {
        tail = tail->next;
    }
    // The pieces SplitHeaderLines gives, read in place: a text of one line is handed over as it
    // is, other pieces through one buffer.
    std::string piece;
    std::size_t start = 0;
    while (start < headerText.size()) {
        const std::size_t amp = headerText.find('&', start);
        const std::size_t end = amp == std::string::npos ? headerText.size() : amp;
        if (end == start) {
            break;
        }
        const char* line = headerText.c_str();
        if (start != 0 || end != headerText.size()) {
            piece.assign(headerText, start, end - start);
            line = piece.c_str();
        }
        curl_slist* grown = curl_slist_append(tail, line);
        if (grown == nullptr) {
            break;
        }
        if (tail == nullptr) {
            list.reset(grown);
            tail = grown;
        } else {
            tail = tail->next;
        }
        if (amp == std::string::npos) {
            break;
        }
        start = amp + 1;
    }
    return list;
}

} // namespace dataaccess
