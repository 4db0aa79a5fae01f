// The "headerlines" text on arbitrary input: LineTextRefusal and, for a text it takes,
// AppendLineText; and PinnedKeyRefusal's digest lists.
#include "FuzzCheck.h"

#include "http/HeaderLineText.h"
#include "tls/PinnedKeys.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// A taken text gives one list entry per line, each a token name, a colon right after it and no
// CR, LF or zero byte: nothing libcurl sends from it can start another line.
void CheckTaken(const std::string& text) {
    dataaccess::HeldLines held;
    const dataaccess::HeaderList list = dataaccess::AppendLineText(nullptr, text, &held);
    std::size_t count = 0;
    for (const curl_slist* entry = list.get(); entry != nullptr; entry = entry->next, ++count) {
        const std::string_view line(entry->data);
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
        const std::size_t end = line.find_first_of(":;");
        FUZZ_CHECK(end != std::string_view::npos && end > 0);
        for (std::size_t i = 0; i < end; ++i) {
            FUZZ_CHECK(IsTokenChar(line[i]));
        }
    }
    FUZZ_CHECK(count == dataaccess::SplitLineText(text).size());
    FUZZ_CHECK(held.credentials.size() <= count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end()); // texts hold none
    const std::string refusal = dataaccess::LineTextRefusal(text);
    if (refusal.empty()) {
        CheckTaken(text);
    } else {
        FUZZ_CHECK(refusal.rfind("headerlines line ", 0) == 0);
    }
    // Digest lists only: a path would have the target read files.
    const std::string pins = "sha256//" + text;
    const std::string verdict = dataaccess::PinnedKeyRefusal(pins);
    FUZZ_CHECK(verdict.empty() || verdict.rfind("pinnedpubkey entry ", 0) == 0);
    return 0;
}
