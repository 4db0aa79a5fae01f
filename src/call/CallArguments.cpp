#include "call/CallArguments.h"

#include "call/ParamKeys.h"
#include "call/ParamMap.h"
#include "call/CallRecord.h"

#include <cstring>
#include <string>

namespace dataaccess {

namespace {

// A header text or content-type line must not end its line early: a CR or an LF would write
// further header lines or a second request. (Texts of a parameter set hold no zero byte.)
std::optional<std::string_view> RefusedHeaderText(const std::string& text,
                                                  std::string_view refusal) {
    if (std::memchr(text.data(), '\r', text.size()) != nullptr ||
        std::memchr(text.data(), '\n', text.size()) != nullptr) {
        return refusal;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string_view> RefusedArgument(const CallArguments& call) {
    if (call.response == nullptr) {
        return "response is null";
    }
    if (call.responseLen == nullptr) {
        return "responseLen is null";
    }
    if (call.baseUrl == nullptr) {
        return "baseUrl is null";
    }
    if (call.upload && call.filePath == nullptr) {
        return "filePath is null";
    }
    if (call.texts == nullptr) {
        return std::nullopt;
    }
    if (auto refused = RefusedHeaderText(call.texts->Text(CallKey::Header),
                                         "the header text holds a line break")) {
        return refused;
    }
    return RefusedHeaderText(call.texts->Text(CallKey::ContentType),
                             "the contentType text holds a line break");
}

bool RefuseCall(const CallArguments& call) {
    const std::optional<std::string_view> refused = RefusedArgument(call);
    if (refused) {
        RecordRefusal(*refused);
    }
    return refused.has_value();
}

} // namespace dataaccess
