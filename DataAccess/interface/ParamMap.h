// The entries of a CApiParam: texts ordered by key, compared byte by byte.
#ifndef DATAACCESS_INTERFACE_PARAMMAP_H
#define DATAACCESS_INTERFACE_PARAMMAP_H

#include <map>
#include <string>

struct ParamMap {
    std::map<std::string, std::string> entries;
};

#endif
