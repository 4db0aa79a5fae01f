// The entries of a CApiParam: texts ordered by key, compared byte by byte.
#ifndef DATAACCESS_INTERFACE_PARAMMAP_H
#define DATAACCESS_INTERFACE_PARAMMAP_H

#include <map>
#include <string>

struct ParamMap {
    std::map<std::string, std::string> entries;
};

class CApiParam;

// Reads the keys of a parameter set that have no getter of their own.
struct ParamReader {
    // The value stored under key, or null when there is none.
    static const std::string* Find(const CApiParam& param, const char* key);
};

#endif
