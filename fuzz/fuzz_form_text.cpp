// SplitFormText on arbitrary form texts, against a reference split and decoder.
#include "FuzzCheck.h"

#include "http/FormText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Splits each input with SplitFormText and aborts when the result breaks a property or differs
// from a simple second implementation. Properties that need no reference are checked first, then
// ReferenceSplit cuts the same text into names and raw values, and ReferenceDecode gives the value
// each field must have. HexValue's -1 for a character that is no hex digit is what makes the
// decoder leave a malformed escape as it stands.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "%" and two hex digits become that byte, every other byte (including "+") stays; the result
// ends at its first zero byte.
std::string ReferenceDecode(std::string_view raw) {
    std::string decoded;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Both digits must lie inside the text: "%41" becomes 4 * 16 + 1 = 65, "A", while a
        // trailing "%4" is kept as it is.
        if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 &&
            HexValue(raw[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
            // Skips the digits, so decoded bytes are not read again: "%2541" gives "%41".
            i += 2;
        } else {
            decoded += raw[i];
        }
    }
    return decoded.substr(0, decoded.find('\0'));
}

// Both views point into the fuzz input and are valid only as long as it is.
struct ReferenceField {
    std::string_view name;
    std::string_view rawValue;
};

// Every piece between "&" with a non-empty name, in order.
std::vector<ReferenceField> ReferenceSplit(std::string_view text) {
    std::vector<ReferenceField> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t amp = text.find('&', start);
        const std::string_view piece = text.substr(
            start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        const std::size_t eq = piece.find('=');
        const std::string_view name = piece.substr(0, eq);
        if (!name.empty()) {
            // Only the first "=" separates: "a=b=c" gives "a" and "b=c". Without one the whole
            // piece serves as both name and raw value.
            fields.push_back({name, eq == std::string_view::npos ? piece : piece.substr(eq + 1)});
        }
        if (amp == std::string_view::npos) {
            return fields;
        }
        // At most the text's size, which substr still accepts, so a trailing "&" just yields an
        // empty last piece.
        start = amp + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<dataaccess::FormField> fields = dataaccess::SplitFormText(text);

    const auto ampersands = static_cast<std::size_t>(std::count(text.begin(), text.end(), '&'));
    FUZZ_CHECK(fields.size() <= ampersands + 1);

    for (const dataaccess::FormField& field : fields) {
        FUZZ_CHECK(!field.name.empty());
        FUZZ_CHECK(field.name.find('&') == std::string::npos);
        FUZZ_CHECK(field.name.find('=') == std::string::npos);
        // Names are not decoded, so each must occur literally in the input.
        FUZZ_CHECK(text.find(field.name) != std::string_view::npos);
        FUZZ_CHECK(field.value.find('\0') == std::string::npos);
        FUZZ_CHECK(field.isFile == (field.name == "filePath"));
    }

    // Without an allocation failure in libcurl, every piece with a name is a field.
    const std::vector<ReferenceField> expected = ReferenceSplit(text);
    // Has to come before the loop, which indexes expected by the positions of fields.
    FUZZ_CHECK(fields.size() == expected.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        FUZZ_CHECK(fields[i].name == expected[i].name);
        FUZZ_CHECK(fields[i].value.size() <= expected[i].rawValue.size());
        FUZZ_CHECK(fields[i].value == ReferenceDecode(expected[i].rawValue));
    }
    return 0;
}
