// The action catalogue as the tool shows it: the library's own rows, from its data file.
#ifndef DATAACCESS_TOOL_CATALOGUE_H
#define DATAACCESS_TOOL_CATALOGUE_H

#include <array>

namespace tool {

constexpr int kActionCount = 145;
constexpr int kLastAction = kActionCount - 1;

struct CatalogueRow {
    int number;
    const char* enumerator;  // e.g. "SP7_API_USER_LOGIN"
    const char* methodClass; // e.g. "METHOD_POST"
};

// Every action, in action order.
const std::array<CatalogueRow, kActionCount>& CatalogueRows();

// How the action travels, for readers: "POST, body", "PUT, query", ...
const char* HttpShape(const char* methodClass);

} // namespace tool

#endif
