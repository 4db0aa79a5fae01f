#include "interface/CallArguments.h"

#include "interface/ParamKeys.h"
#include "interface/ParamMap.h"
#include "transport/CallRecord.h"

#include <string>

namespace dataaccess {

namespace {

// A header text or content-type line must not end its line early: a CR or an LF would write
// further header lines or a second request. (Texts of a parameter set hold no zero byte.)
std::optional<std::string_view> RefusedHeaderText(const std::string& text,
                                                  std::string_view refusal) {
    if (text.find_first_of("\r\n") != std::string::npos) {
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
    if (call.param == nullptr) {
        return std::nullopt;
    }
    if (auto refused = RefusedHeaderText(ParamReader::Text(*call.param, kHeaderKey),
                                         "the header text holds a line break")) {
        return refused;
    }
    return RefusedHeaderText(ParamReader::Text(*call.param, kContentTypeKey),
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
