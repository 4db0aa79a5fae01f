#include "Params.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>

namespace tool {

std::optional<KeyValue> SplitKeyValue(const std::string& text) {
    const std::string::size_type equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        return std::nullopt;
    }
    // "url=a=b" gives the value "a=b"; for "url=" the second substr starts at the end of the text,
    // which is allowed and gives an empty value.
    return KeyValue{text.substr(0, equals), text.substr(equals + 1)};
}

std::string KeyValueProblem(const std::string& text) {
    if (text.find('=') == std::string::npos) {
        return "'" + text + "' is not key=value (no '=')";
    }
    // front() is valid here, as a text that contains '=' cannot be empty.
    if (text.front() == '=') {
        return "'" + text + "' is not key=value (empty key)";
    }
    return {};
}

namespace {

constexpr long long kMaxMilliseconds = 2147483647;

} // namespace

std::string SecondsProblem(const std::string& text) {
    const std::string problem = "'" + text +
                                "' is not a time in seconds: use a number more than 0 and at "
                                "most 2147483.647, e.g. 2.5";
    // strtod skips leading white space, so " 2.5" would pass if it were not refused here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        return problem;
    }
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // An end before the last character means trailing text, as in "2.5s". The finite test turns
    // away "inf" and "nan", which strtod accepts.
    if (end != text.c_str() + text.size() || !std::isfinite(seconds) || seconds <= 0 ||
        std::llround(seconds * 1000) > kMaxMilliseconds) {
        return problem;
    }
    return {};
}

long long Milliseconds(double seconds) {
    // 2.5 becomes 2500; 0.0001 rounds to 0 and is raised to 1, so a positive bound does not go out
    // as 0.
    return std::max(1LL, std::llround(seconds * 1000));
}

std::vector<std::string> ToolPairs(const std::string& tag, double maxTime, double connectTimeout) {
    std::vector<std::string> pairs{std::string(kCallTagKey) + "=" + tag};
    if (maxTime > 0) {
        pairs.push_back(std::string(kTimeoutMsKey) + "=" + std::to_string(Milliseconds(maxTime)));
    }
    if (connectTimeout > 0) {
        pairs.push_back(std::string(kConnectTimeoutMsKey) + "=" +
                        std::to_string(Milliseconds(connectTimeout)));
    }
    return pairs;
}

CApiParam MakeApiParam(const std::vector<std::string>& pairs) {
    CApiParam param;
    for (const std::string& text : pairs) {
        // A text that is not a pair is skipped without a message.
        if (const std::optional<KeyValue> pair = SplitKeyValue(text)) {
            param.AddParam(pair->key.c_str(), pair->value.c_str());
        }
    }
    return param;
}

namespace {

bool SameLetters(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string KnownKeys() {
    std::string list;
    for (const LibraryKey& known : kLibraryKeys) {
        list += (list.empty() ? "" : ", ") + std::string(known.key);
    }
    return list;
}

} // namespace

const LibraryKey* FindLibraryKey(const std::string& key) {
    for (const LibraryKey& known : kLibraryKeys) {
        if (key == known.key) {
            return &known;
        }
    }
    return nullptr;
}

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
        if (FindLibraryKey(key) != nullptr) {
            continue;
        }
        const auto* const end = std::end(kLibraryKeys);
        const auto* const near =
            std::find_if(std::begin(kLibraryKeys), end,
                         [&key](const LibraryKey& known) { return SameLetters(key, known.key); });
        warnings.push_back("parameter '" + key + "' is not read by the library" +
                           (near != end ? " (did you mean '" + std::string(near->key) + "'?)"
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
