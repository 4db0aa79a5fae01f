#include "Catalogue.h"

#include <DataAccess/DataAccess.h>

#include <cstring>

namespace tool {

// The header's enumerators and the catalogue's numbers must agree row by row.
#define DA_ACTION(number, enumerator, path, methodClass)                                           \
    static_assert((enumerator) == (number), #enumerator " does not match its catalogue row");
#include "DataAccess/interface/ActionTable.inc"
#undef DA_ACTION

namespace {

#define DA_ACTION(number, enumerator, path, methodClass) {number, #enumerator, #methodClass},
constexpr std::array<CatalogueRow, kActionCount> kRows{{
#include "DataAccess/interface/ActionTable.inc"
}};
#undef DA_ACTION

constexpr bool NumberedInOrder() {
    for (int i = 0; i < kActionCount; ++i) {
        if (kRows[static_cast<std::size_t>(i)].number != i) {
            return false;
        }
    }
    return true;
}
static_assert(NumberedInOrder(), "the catalogue must list every action once, in order");

struct Shape {
    const char* methodClass;
    const char* shape;
};

// Where the "url" parameter goes for each method class.
constexpr Shape kShapes[] = {
    {"METHOD_GET", "GET, query"},
    {"METHOD_POST", "POST, body"},
    {"METHOD_POST_FORM", "POST, multipart"},
    {"METHOD_PUT", "PUT, query"},
    {"METHOD_DELETE", "DELETE, query"},
    {"METHOD_PUT_BODY", "PUT, body"},
    {"METHOD_DELETE_BODY", "DELETE, body"},
};

} // namespace

const std::array<CatalogueRow, kActionCount>& CatalogueRows() {
    return kRows;
}

const char* HttpShape(const char* methodClass) {
    for (const Shape& entry : kShapes) {
        if (std::strcmp(entry.methodClass, methodClass) == 0) {
            return entry.shape;
        }
    }
    return methodClass;
}

} // namespace tool
