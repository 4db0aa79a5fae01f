// The entries of a CApiParam: texts ordered by key, compared byte by byte. The comparison is
// transparent, so a key is looked up without making a string of it.
#ifndef DATAACCESS_CALL_PARAMMAP_H
#define DATAACCESS_CALL_PARAMMAP_H

#include "call/ParamKeys.h"

#include <functional>
#include <map>
#include <string>

struct ParamMap {
    std::map<std::string, std::string, std::less<>> entries;
};

class CApiParam;

// Reads a parameter set for a call, in place (a friend of CApiParam).
struct ParamReader {
    static constexpr unsigned kKeys = static_cast<unsigned>(dataaccess::CallKey::Count);
    // The text of every key a call reads, found in one pass over the entries and indexed by
    // CallKey: null where the key is absent. Keys a call does not read are passed over. The
    // texts stay valid while the set lives and is not assigned.
    static void FindCallTexts(const CApiParam& param, const std::string* (&found)[kKeys]) noexcept;
};

#endif
