/*
 * Expands the action table into an array indexed by action number and answers path and
 * method-class lookups from it. Compile-time checks tie the row count, the row order and the
 * exported enumerators to the same numbers, so a lookup needs one range test and then a direct
 * index. An unknown number yields an empty path or METHOD_GET instead of an error.
 */
#include "interface/ActionCatalogue.h"

#include "DataAccess/DataAccess.h"

namespace dataaccess {

namespace {

struct ActionRow {
    int number;
    const char* path;
    METHOD_CLASS methodClass;
};

constexpr ActionRow kCatalogue[] = {
#define DA_ACTION(number, name, path, methodClass) {number, path, methodClass},
#include "interface/ActionTable.inc"
#undef DA_ACTION
};

static_assert(sizeof(kCatalogue) / sizeof(kCatalogue[0]) == kActionCount,
              "the catalogue holds one row per action");

// Every row stands at its own number, and the exported enumerators carry those numbers.
constexpr bool RowsInOrder() {
    for (int i = 0; i < kActionCount; ++i) {
        if (kCatalogue[i].number != i) {
            return false;
        }
    }
    return true;
}
static_assert(RowsInOrder(), "catalogue rows are indexed by action");
#define DA_ACTION(number, name, path, methodClass)                                                 \
    static_assert(name == number, #name " keeps its number");
#include "interface/ActionTable.inc"
#undef DA_ACTION

// Both ends are tested because a plain int may be negative: -1 and kActionCount fail, kActionCount
// - 1 passes.
bool InRange(int action) {
    return action >= 0 && action < kActionCount;
}

} // namespace

std::string ActionPath(int action) {
    return ActionPathText(action);
}

const char* ActionPathText(int action) noexcept {
    return InRange(action) ? kCatalogue[action].path : "";
}

METHOD_CLASS ActionMethodClass(int action) {
    return InRange(action) ? kCatalogue[action].methodClass : METHOD_GET;
}

} // namespace dataaccess
