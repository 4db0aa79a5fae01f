// SplitHeaderLines and AppendHeaderLines on arbitrary header texts.
#include "FuzzCheck.h"

#include "http/CredentialLines.h"
#include "http/HeaderLines.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kExistingLine = "X-Existing: 1";

// The lines of a list, in order.
std::vector<std::string> ListLines(const curl_slist* list) {
    std::vector<std::string> lines;
    for (; list != nullptr; list = list->next) {
        FUZZ_CHECK(list->data != nullptr);
        lines.emplace_back(list->data);
    }
    return lines;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A piece as it goes out: a credential line with blanks around its name without them, every
// other line as written. The tidied form is the piece with the blanks at both ends of its name
// removed, the name a credential's, and the piece had such blanks.
std::string Sent(std::string_view piece) {
    std::string tidied;
    if (!dataaccess::TidyCredentialLine(piece, tidied)) {
        return std::string(piece);
    }
    const std::size_t colon = piece.find(':');
    FUZZ_CHECK(colon != std::string_view::npos);
    std::string_view name = piece.substr(0, colon);
    FUZZ_CHECK(IsBlank(name.front()) || IsBlank(name.back()));
    while (!name.empty() && IsBlank(name.front())) {
        name.remove_prefix(1);
    }
    while (!name.empty() && IsBlank(name.back())) {
        name.remove_suffix(1);
    }
    FUZZ_CHECK(dataaccess::IsCredentialName(name));
    FUZZ_CHECK(tidied == std::string(name) + std::string(piece.substr(colon)));
    return tidied;
}

void CheckSplit(std::string_view text, const std::vector<std::string_view>& lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        FUZZ_CHECK(!line.empty());
        FUZZ_CHECK(line.find('&') == std::string_view::npos);
        // Lines are views of the text itself.
        FUZZ_CHECK(line.data() >= text.data() &&
                   line.data() + line.size() <= text.data() + text.size());
        if (i > 0) {
            joined += '&';
        }
        joined.append(line);
    }
    FUZZ_CHECK(text.substr(0, joined.size()) == joined);

    if (!text.empty() && text.front() != '&') {
        FUZZ_CHECK(!lines.empty());
        FUZZ_CHECK(lines.front() == text.substr(0, text.find('&')));
    }

    // The split ends at the end of the text or at the first empty piece, nowhere else.
    if (lines.empty()) {
        FUZZ_CHECK(text.empty() || text.front() == '&');
    } else if (joined.size() < text.size()) {
        const std::string_view rest = text.substr(joined.size());
        FUZZ_CHECK(rest.front() == '&');
        FUZZ_CHECK(rest.size() == 1 || rest[1] == '&');
    }
}

// Appends the text's lines after an existing line and checks the list holds exactly the
// existing line followed by the split's lines as sent, each as libcurl sees it (up to a zero
// byte).
void CheckAppend(const std::string& text) {
    dataaccess::HeaderList list(curl_slist_append(nullptr, kExistingLine));
    if (!list) {
        return; // out of memory before the code under test ran
    }
    list = dataaccess::AppendHeaderLines(std::move(list), text);
    const std::vector<std::string> got = ListLines(list.get());

    std::vector<std::string> expected{kExistingLine};
    for (const std::string_view line : dataaccess::SplitHeaderLines(text)) {
        const std::string sent = Sent(line);
        expected.emplace_back(sent.substr(0, sent.find('\0')));
    }
    FUZZ_CHECK(got == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckSplit(text, dataaccess::SplitHeaderLines(text));

    // Header texts reach the library as C strings: there, the list's lines are exactly the
    // split's lines as sent.
    const std::string hostText(text.substr(0, text.find('\0')));
    {
        dataaccess::HeaderList list = dataaccess::AppendHeaderLines(nullptr, hostText);
        const std::vector<std::string> got = ListLines(list.get());
        const std::vector<std::string_view> lines = dataaccess::SplitHeaderLines(hostText);
        FUZZ_CHECK(got.size() == lines.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            FUZZ_CHECK(got[i] == Sent(lines[i]));
        }
    }
    CheckAppend(std::string(text));
    return 0;
}
