// The entries of a CApiParam: texts ordered by key, compared byte by byte. The comparison is
// transparent, so a key is looked up without making a string of it.
#ifndef DATAACCESS_INTERFACE_PARAMMAP_H
#define DATAACCESS_INTERFACE_PARAMMAP_H

#include <functional>
#include <map>
#include <string>

struct ParamMap {
    std::map<std::string, std::string, std::less<>> entries;
};

class CApiParam;

// Reads the keys of a parameter set that have no getter of their own.
struct ParamReader {
    // The value stored under key, or null when there is none.
    static const std::string* Find(const CApiParam& param, const char* key);
    // The value stored under key, or an empty text when there is none; no copy is made. It stays
    // valid while the parameter set lives and is not assigned (adding keys keeps it).
    static const std::string& Text(const CApiParam& param, const char* key);
};

#endif
