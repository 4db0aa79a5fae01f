// The catalogue as a host sees it. The exported header gives each action's enumerator and
// number, GetErrorInfo its path; the enumerators' names and the method classes are the tool's
// own table (Catalogue.inc), checked against the exported enumerators when compiled.
#ifndef DATAACCESS_TOOL_CATALOGUE_H
#define DATAACCESS_TOOL_CATALOGUE_H

#include <DataAccess/DataAccess.h>

#include <string>
#include <string_view>

namespace tool {

struct MethodShape {
    const char* methodClass; // e.g. "METHOD_POST_FORM"
    const char* shape;       // the HTTP method and where the "url" value travels
};

constexpr MethodShape kMethodShapes[] = {
    {"METHOD_GET", "GET, query"},     {"METHOD_POST", "POST, body"},
    {"METHOD_POST_FORM", "POST, multipart"}, {"METHOD_PUT", "PUT, query"},
    {"METHOD_DELETE", "DELETE, query"}, {"METHOD_PUT_BODY", "PUT, body"},
    {"METHOD_DELETE_BODY", "DELETE, body"},
};

constexpr const char* ShapeOf(std::string_view methodClass) {
    for (const MethodShape& known : kMethodShapes) {
        if (methodClass == known.methodClass) {
            return known.shape;
        }
    }
    return nullptr;
}

struct ActionName {
    SP7_ACCESS_ACTION action;
    const char* enumerator; // e.g. "SP7_API_USER_LOGIN"
    const char* methodClass;
    const char* shape;
};

// Every action, in action order.
constexpr ActionName kActionNames[] = {
#define TOOL_ACTION(enumerator, methodClass)                                                       \
    {enumerator, #enumerator, #methodClass, ShapeOf(#methodClass)},
#include "Catalogue.inc"
#undef TOOL_ACTION
};

constexpr int kActionCount = static_cast<int>(sizeof(kActionNames) / sizeof(kActionNames[0]));
constexpr int kLastAction = kActionCount - 1;

constexpr bool RowsMatchTheEnumerators() {
    for (int i = 0; i < kActionCount; ++i) {
        if (kActionNames[i].action != i || kActionNames[i].shape == nullptr) {
            return false;
        }
    }
    return true;
}
static_assert(RowsMatchTheEnumerators(), "one row per action, in order, of a known class");

// The action's path as the library reports it (GetErrorInfo); empty outside the catalogue.
std::string ActionPath(int action);

} // namespace tool

#endif
