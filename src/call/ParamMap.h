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

// The texts of a parameter set that a call reads, found in one pass over its entries and read in
// place: they stay valid while the set lives and is not assigned.
struct CallTexts {
    const std::string* found[static_cast<unsigned>(dataaccess::CallKey::Count)] = {};

    // The text stored under the key, or null when there is none.
    const std::string* Find(dataaccess::CallKey key) const noexcept {
        return found[static_cast<unsigned>(key)];
    }
    // The text stored under the key, or an empty text when there is none.
    const std::string& Text(dataaccess::CallKey key) const noexcept;
};

// Reads a parameter set for a call, in place (a friend of CApiParam).
struct ParamReader {
    // Every text a call reads; keys it does not read are passed over.
    static void ReadCallTexts(const CApiParam& param, CallTexts& texts) noexcept;
};

#endif
