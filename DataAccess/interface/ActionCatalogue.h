// The built-in catalogue: URL path and method class of every action.
#ifndef DATAACCESS_INTERFACE_ACTIONCATALOGUE_H
#define DATAACCESS_INTERFACE_ACTIONCATALOGUE_H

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

constexpr int kActionCount = 145;

// The action's path; empty for a value outside 0..144.
std::string ActionPath(int action);
// The same path as a static text, for callers that must not allocate.
const char* ActionPathText(int action) noexcept;
// The action's method class; METHOD_GET for a value outside 0..144.
METHOD_CLASS ActionMethodClass(int action);

} // namespace dataaccess

#endif
