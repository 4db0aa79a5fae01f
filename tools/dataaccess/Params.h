// The -p key=value arguments and the parameter set made of them.
#ifndef DATAACCESS_TOOL_PARAMS_H
#define DATAACCESS_TOOL_PARAMS_H

#include <DataAccess/DataAccess.h>

#include <optional>
#include <string>
#include <vector>

namespace tool {

// A key of a CApiParam that the library reads (DataAccess.h tells what each does), from the rows
// the build writes from the keys' one table (catalogue/keys.txt).
struct LibraryKey {
    const char* key;
    bool readBy[4];       // by each CallKind (IgnoredKeys.h): requests, form posts, uploads, and
                          // an upload's plain GET
    const char* replaces; // the key whose meaning it has for the kinds that read it; "": none
    const char* option;   // the tool's option that sets it, e.g. "--max-time"; "": none
    const char* meaning;  // a few words, for the help
};

// Every key the library reads, in table order.
constexpr LibraryKey kLibraryKeys[] = {
#define DA_PARAM_KEY(name, key, requests, formPosts, uploads, uploadGets, since, replaces, option, \
                     meaning)                                                                      \
    {key, {requests, formPosts, uploads, uploadGets}, replaces, option, meaning},
#include "ParamKeyRows.inc"
#undef DA_PARAM_KEY
};

// One constant per key, e.g. kPathParamKey = "pathparam".
#define DA_PARAM_KEY(name, key, requests, formPosts, uploads, uploadGets, since, replaces, option, \
                     meaning)                                                                      \
    constexpr const char* k##name##Key = key;
#include "ParamKeyRows.inc"
#undef DA_PARAM_KEY

// The known key of that text; null for a key the library does not read.
const LibraryKey* FindLibraryKey(const std::string& key);

struct KeyValue {
    std::string key;
    std::string value;
};

// Splits at the first '=', so the value may hold '=' itself; nullopt without '=' or with an
// empty key. An empty value is kept.
std::optional<KeyValue> SplitKeyValue(const std::string& text);

// The reason @p text is not a key=value pair; empty when it is one.
std::string KeyValueProblem(const std::string& text);

// The reason @p text is not a bound in seconds (a decimal number, fractions allowed, more than
// 0 and at most 2147483.647); empty when it is one.
std::string SecondsProblem(const std::string& text);

// A bound in seconds as the library's milliseconds, at least 1.
long long Milliseconds(double seconds);

// The pairs the tool adds before the command line's: the call's tag, and the bounds given in
// seconds (0: none), as "timeoutMs" and "connectTimeoutMs".
std::vector<std::string> ToolPairs(const std::string& tag, double maxTime, double connectTimeout);

// A parameter set holding every pair in order; for a repeated key the library keeps the first.
CApiParam MakeApiParam(const std::vector<std::string>& pairs);

// One warning for each key the library does not read (naming the known key it differs from
// only in case, if any) and for each repetition of a key (the first value stays).
std::vector<std::string> ParamWarnings(const std::vector<std::string>& pairs);

// The first value of @p key among the pairs; empty when it is not given.
std::string FirstValue(const std::vector<std::string>& pairs, const std::string& key);

} // namespace tool

#endif
