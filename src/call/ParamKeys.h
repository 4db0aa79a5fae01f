// The keys of a CApiParam that the library reads, expanded from the rows the build writes from
// the keys' one table (catalogue/keys.txt). Keys are compared byte by byte.
#ifndef DATAACCESS_CALL_PARAMKEYS_H
#define DATAACCESS_CALL_PARAMKEYS_H

namespace dataaccess {

// Every key a call reads, in table order; Count is their number.
enum class CallKey {
#define DA_PARAM_KEY(name, key, requests, formPosts, uploads, uploadGets, since, replaces, option, \
                     meaning)                                                                      \
    name,
#include "ParamKeyRows.inc"
#undef DA_PARAM_KEY
    Count
};

// The text of each key, indexed by CallKey.
constexpr const char* kEveryCallKey[] = {
#define DA_PARAM_KEY(name, key, requests, formPosts, uploads, uploadGets, since, replaces, option, \
                     meaning)                                                                      \
    key,
#include "ParamKeyRows.inc"
#undef DA_PARAM_KEY
};

// One constant per key, e.g. kUrlKey = "url", for the getters and the refusals naming a key.
#define DA_PARAM_KEY(name, key, requests, formPosts, uploads, uploadGets, since, replaces, option, \
                     meaning)                                                                      \
    constexpr const char* k##name##Key = key;
#include "ParamKeyRows.inc"
#undef DA_PARAM_KEY

} // namespace dataaccess

#endif
