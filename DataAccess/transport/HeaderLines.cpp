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

HeaderList AppendLine(HeaderList list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown != nullptr) {
        list.release();
        list.reset(grown);
    }
    return list;
}

HeaderList AppendHeaderLines(HeaderList list, const std::string& headerText) {
    for (const std::string_view piece : SplitHeaderLines(headerText)) {
        curl_slist* grown = curl_slist_append(list.get(), std::string(piece).c_str());
        if (grown == nullptr) {
            break;
        }
        list.release();
        list.reset(grown);
    }
    return list;
}

} // namespace dataaccess
