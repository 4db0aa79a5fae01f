// The built-in catalogue: URL path and method class of every action, and the names of the
// method classes, expanded from the rows the build writes from the catalogue's one table
// (catalogue/actions.txt); the generator checks the table, so the rows are complete and in
// order. The library and the local service read this table. Header-only, so that programs
// which link only the shared library can include it too.
#ifndef DATAACCESS_CALL_ACTIONCATALOGUE_H
#define DATAACCESS_CALL_ACTIONCATALOGUE_H

#include "DataAccess/DataAccess.h"

#include <string>

namespace dataaccess {

enum METHOD_CLASS {
#define DA_METHOD_CLASS(name, httpMethod, shape, infoName) name,
#include "CatalogueClasses.inc"
#undef DA_METHOD_CLASS
};

struct MethodClassNames {
    METHOD_CLASS methodClass;
    const char* name;       // the enumerator, e.g. "METHOD_POST_FORM"
    const char* httpMethod; // the request line's method, e.g. "POST"
    const char* shape;      // where the "url" value travels, e.g. "POST, multipart"
    const char* infoName;   // the method name GetErrorInfo reports: "get", "post", "postbody"
};

// Indexed by METHOD_CLASS.
constexpr MethodClassNames kMethodClasses[] = {
#define DA_METHOD_CLASS(name, httpMethod, shape, infoName)                                         \
    {name, #name, httpMethod, shape, infoName},
#include "CatalogueClasses.inc"
#undef DA_METHOD_CLASS
};

constexpr const MethodClassNames& NamesOf(METHOD_CLASS methodClass) {
    return kMethodClasses[methodClass];
}

struct ActionRow {
    int number;
    const char* enumerator; // e.g. "SP7_API_USER_LOGIN"
    const char* path;       // follows the base address, e.g. "api/user/login"
    METHOD_CLASS methodClass;
};

// Every action, in action order.
constexpr ActionRow kActions[] = {
#define DA_ACTION(number, enumerator, path, methodClass) {number, #enumerator, path, methodClass},
#include "CatalogueActions.inc"
#undef DA_ACTION
};

constexpr int kActionCount = static_cast<int>(sizeof(kActions) / sizeof(kActions[0]));

constexpr bool InCatalogue(int action) {
    return action >= 0 && action < kActionCount;
}

// The same path as a static text, for callers that must not allocate; empty for a value
// outside the catalogue.
constexpr const char* ActionPathText(int action) noexcept {
    return InCatalogue(action) ? kActions[action].path : "";
}

// The action's path; empty for a value outside the catalogue.
inline std::string ActionPath(int action) {
    return ActionPathText(action);
}

// The action's method class; METHOD_GET for a value outside the catalogue.
constexpr METHOD_CLASS ActionMethodClass(int action) {
    return InCatalogue(action) ? kActions[action].methodClass : METHOD_GET;
}

} // namespace dataaccess

#endif
