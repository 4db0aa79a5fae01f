#include "http/HeaderLines.h"

#include "http/CredentialLines.h"

#include <new>

namespace dataaccess {

namespace {

// Calls visit with each line of a header text, the pieces between "&" left to right up to the
// first empty one, while it returns true.
template <typename Visit> void ForEachHeaderLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view piece = text.substr(0, amp);
        if (piece.empty() || !visit(piece) || amp == std::string_view::npos) {
            return;
        }
        text.remove_prefix(amp + 1);
    }
}

// Appends one line.
void Append(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        throw std::bad_alloc(); // a line dropped would send another request than the host's
    }
    static_cast<void>(list.release()); // the head stays the same list, now owned by grown
    list.reset(grown);
}

} // namespace

std::vector<std::string_view> SplitHeaderLines(std::string_view headerText) {
    std::vector<std::string_view> lines;
    ForEachHeaderLine(headerText, [&](std::string_view piece) {
        lines.push_back(piece);
        return true;
    });
    return lines;
}

HeaderList AppendLine(HeaderList list, const std::string& line) {
    std::string tidied;
    Append(list, TidyCredentialLine(line, tidied) ? tidied : line);
    return list;
}

HeaderList AppendHeaderLines(HeaderList list, const std::string& headerText) {
    // Appended at the tail: curl_slist_append walks the list it is given to its end.
    curl_slist* tail = list.get();
    while (tail != nullptr && tail->next != nullptr) {
        tail = tail->next;
    }
    std::string copy; // a piece zero-terminated (or tidied), unless it is the whole text
    ForEachHeaderLine(headerText, [&](std::string_view piece) {
        const char* line = nullptr;
        if (TidyCredentialLine(piece, copy)) {
            line = copy.c_str();
        } else if (piece.size() == headerText.size()) {
            line = headerText.c_str();
        } else {
            line = copy.assign(piece).c_str();
        }
        curl_slist* grown = curl_slist_append(tail, line);
        if (grown == nullptr) {
            throw std::bad_alloc(); // as in Append
        }
        if (tail == nullptr) {
            list.reset(grown);
            tail = grown;
        } else {
            tail = tail->next;
        }
        return true;
    });
    return list;
}

} // namespace dataaccess
