#include "Params.h"

#include <DataAccess/interface/ParamKeys.h>

#include <algorithm>
#include <cctype>
#include <set>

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

namespace {

bool SameLetters(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string KnownKeys() {
    std::string list;
    for (const char* key : dataaccess::kParamKeys) {
        list += (list.empty() ? "" : ", ") + std::string(key);
    }
    return list;
}

} // namespace

std::vector<std::string> ParamWarnings(const std::vector<std::string>& pairs) {
    std::vector<std::string> warnings;
    std::set<std::string> seen;
    for (const std::string& text : pairs) {
        const std::optional<KeyValue> pair = SplitKeyValue(text);
        if (!pair) {
            continue;
        }
        const std::string& key = pair->key;
        if (!seen.insert(key).second) {
            warnings.push_back("parameter '" + key +
                               "' is given again: the library keeps the first value");
            continue;
        }
        const auto* const end = std::end(dataaccess::kParamKeys);
        if (std::find_if(std::begin(dataaccess::kParamKeys), end,
                         [&key](const char* known) { return key == known; }) != end) {
            continue;
        }
        const auto* const near =
            std::find_if(std::begin(dataaccess::kParamKeys), end,
                         [&key](const char* known) { return SameLetters(key, known); });
        warnings.push_back("parameter '" + key + "' is not read by the library" +
                           (near != end ? " (did you mean '" + std::string(*near) + "'?)"
                                        : " (it reads " + KnownKeys() + ")"));
    }
    return warnings;
}

std::string FirstValue(const std::vector<std::string>& pairs, const std::string& key) {
    for (const std::string& text : pairs) {
        const std::optional<KeyValue> pair = SplitKeyValue(text);
        if (pair && pair->key == key) {
            return pair->value;
        }
    }
    return {};
}

} // namespace tool
