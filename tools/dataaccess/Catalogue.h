// The catalogue as a host sees it. The exported header gives each action's enumerator and
// number, GetErrorInfo its path; the enumerators' names and the method classes come from the
// rows the build writes from the catalogue's one table (catalogue/actions.txt), in action order.
#ifndef DATAACCESS_TOOL_CATALOGUE_H
#define DATAACCESS_TOOL_CATALOGUE_H

#include <DataAccess/DataAccess.h>

#include <string>

namespace tool {

enum MethodClass {
#define DA_METHOD_CLASS(name, httpMethod, shape, infoName) name,
#include "CatalogueClasses.inc"
#undef DA_METHOD_CLASS
};

struct MethodShape {
    const char* name;  // e.g. "METHOD_POST_FORM"
    const char* shape; // the HTTP method and where the "url" value travels
};

// Indexed by MethodClass.
constexpr MethodShape kMethodShapes[] = {
#define DA_METHOD_CLASS(name, httpMethod, shape, infoName) {#name, shape},
#include "CatalogueClasses.inc"
#undef DA_METHOD_CLASS
};

struct ActionName {
    SP7_ACCESS_ACTION action;
    const char* enumerator; // e.g. "SP7_API_USER_LOGIN"
    MethodClass methodClass;
};

// Every action, in action order.
constexpr ActionName kActionNames[] = {
#define DA_ACTION(number, enumerator, path, methodClass) {enumerator, #enumerator, methodClass},
#include "CatalogueActions.inc"
#undef DA_ACTION
};

constexpr int kActionCount = static_cast<int>(sizeof(kActionNames) / sizeof(kActionNames[0]));
constexpr int kLastAction = kActionCount - 1;

// The action's path as the library reports it (GetErrorInfo); empty outside the catalogue.
std::string ActionPath(int action);

} // namespace tool

#endif
