#include "http/FormText.h"

#include "http/CurlHandles.h"

#include <climits>
#include <new>

namespace dataaccess {

namespace {

bool Decode(std::string_view value, std::string& decoded, bool& cutAtZero) {
    if (value.empty()) {
        decoded.clear(); // libcurl would take a length of 0 as "up to the zero byte"
        return true;
    }
    if (value.size() > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    int length = 0;
    const CurlText text(
        curl_easy_unescape(nullptr, value.data(), static_cast<int>(value.size()), &length));
    if (!text) {
        throw std::bad_alloc(); // a field dropped would send another form than the host's
    }
    decoded.assign(text.get()); // stops at the first zero byte of the decoded text
    cutAtZero = decoded.size() != static_cast<std::size_t>(length);
    return true;
}

} // namespace

std::vector<FormField> SplitFormText(std::string_view formText) {
    std::vector<FormField> fields;
    std::string_view rest = formText;
    for (;;) {
        const std::size_t amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            const std::string_view name = piece.substr(0, eq);
            const std::string_view value =
                eq == std::string_view::npos ? piece : piece.substr(eq + 1);
            FormField field{std::string(name), std::string(), name == "filePath"};
            if (!name.empty() && Decode(value, field.value, field.cutAtZero)) {
                fields.push_back(std::move(field));
            }
        }
        if (amp == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(amp + 1);
    }
    return fields;
}

} // namespace dataaccess
