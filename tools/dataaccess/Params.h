// The -p key=value arguments and the parameter set made of them.
#ifndef DATAACCESS_TOOL_PARAMS_H
#define DATAACCESS_TOOL_PARAMS_H

#include <DataAccess/DataAccess.h>

#include <optional>
#include <string>
#include <vector>

namespace tool {

struct KeyValue {
    std::string key;
    std::string value;
};

// Splits at the first '=', so the value may hold '=' itself; nullopt without '=' or with an
// empty key. An empty value is kept.
std::optional<KeyValue> SplitKeyValue(const std::string& text);

// The reason @p text is not a key=value pair; empty when it is one.
std::string KeyValueProblem(const std::string& text);

// A parameter set holding every pair in order; for a repeated key the library keeps the first.
CApiParam MakeApiParam(const std::vector<std::string>& pairs);

// One warning for each key the library does not read (naming the known key it differs from
// only in case, if any) and for each repetition of a key (the first value stays).
std::vector<std::string> ParamWarnings(const std::vector<std::string>& pairs);

// The first value of @p key among the pairs; empty when it is not given.
std::string FirstValue(const std::vector<std::string>& pairs, const std::string& key);

} // namespace tool

#endif
