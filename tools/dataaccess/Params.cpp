#include "Params.h"

namespace tool {

std::optional<KeyValue> SplitKeyValue(const std::string& text) {
    const std::string::size_type equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        return std::nullopt;
    }
    return KeyValue{text.substr(0, equals), text.substr(equals + 1)};
}

std::string KeyValueProblem(const std::string& text) {
    if (text.find('=') == std::string::npos) {
        return "'" + text + "' is not key=value (no '=')";
    }
    if (text.front() == '=') {
        return "'" + text + "' is not key=value (empty key)";
    }
    return {};
}

CApiParam MakeApiParam(const std::vector<std::string>& pairs) {
    CApiParam param;
    for (const std::string& text : pairs) {
        if (const std::optional<KeyValue> pair = SplitKeyValue(text)) {
            param.AddParam(pair->key.c_str(), pair->value.c_str());
        }
    }
    return param;
}

} // namespace tool
