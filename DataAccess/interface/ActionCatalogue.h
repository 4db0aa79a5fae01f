// The built-in catalogue: URL path and method class of every action, and the names of the
// method classes. The rows of ActionTable.inc are expanded here once; the library, the example
// tool and the local service all read this table. Header-only, so that programs which link only
// the shared library can include it too.
#ifndef DATAACCESS_INTERFACE_ACTIONCATALOGUE_H
#define DATAACCESS_INTERFACE_ACTIONCATALOGUE_H

#include "DataAccess/DataAccess.h"

#include <cstddef>
#include <string>

namespace dataaccess {

enum METHOD_CLASS {
    METHOD_GET = 0,
    METHOD_POST = 1,
    METHOD_POST_FORM = 2,
    METHOD_PUT = 3,
    METHOD_DELETE = 4,
    METHOD_PUT_BODY = 5,
    METHOD_DELETE_BODY = 6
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
    {METHOD_GET, "METHOD_GET", "GET", "GET, query", "get"},
    {METHOD_POST, "METHOD_POST", "POST", "POST, body", "post"},
    {METHOD_POST_FORM, "METHOD_POST_FORM", "POST", "POST, multipart", "postbody"},
    {METHOD_PUT, "METHOD_PUT", "PUT", "PUT, query", "get"},
    {METHOD_DELETE, "METHOD_DELETE", "DELETE", "DELETE, query", "get"},
    {METHOD_PUT_BODY, "METHOD_PUT_BODY", "PUT", "PUT, body", "get"},
    {METHOD_DELETE_BODY, "METHOD_DELETE_BODY", "DELETE", "DELETE, body", "get"},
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
#include "ActionTable.inc"
#undef DA_ACTION
};

constexpr int kActionCount = static_cast<int>(sizeof(kActions) / sizeof(kActions[0]));
constexpr int kLastAction = kActionCount - 1;

namespace catalogue_checks {

constexpr bool MethodClassesInOrder() {
    for (std::size_t i = 0; i < sizeof(kMethodClasses) / sizeof(kMethodClasses[0]); ++i) {
        if (kMethodClasses[i].methodClass != static_cast<int>(i)) {
            return false;
        }
    }
    return true;
}
static_assert(MethodClassesInOrder(), "method-class names are indexed by class");

constexpr bool RowsInOrder() {
    for (int i = 0; i < kActionCount; ++i) {
        if (kActions[i].number != i) {
            return false;
        }
    }
    return true;
}
static_assert(RowsInOrder(), "catalogue rows are indexed by action");

// The exported enumerators carry the numbers of their rows.
#define DA_ACTION(number, enumerator, path, methodClass)                                           \
    static_assert((enumerator) == (number), #enumerator " keeps its number");
#include "ActionTable.inc"
#undef DA_ACTION

} // namespace catalogue_checks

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
