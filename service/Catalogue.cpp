#include "Catalogue.h"

#include <array>

namespace service {
namespace {

// The library's method classes, numbered as in its catalogue.
enum MethodClassNumber {
    METHOD_GET,
    METHOD_POST,
    METHOD_POST_FORM,
    METHOD_PUT,
    METHOD_DELETE,
    METHOD_PUT_BODY,
    METHOD_DELETE_BODY
};

struct Row {
    int number;
    std::string_view path;
    MethodClassNumber methodClass;
};

#define DA_ACTION(number, enumerator, path, methodClass) {number, path, methodClass},
constexpr std::array<Row, 145> kRows{{
#include "DataAccess/interface/ActionTable.inc"
}};
#undef DA_ACTION

constexpr bool NumberedInOrder() {
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (kRows[i].number != static_cast<int>(i)) {
            return false;
        }
    }
    return true;
}
static_assert(NumberedInOrder(), "every action once, in order");

// The HTTP method a request of the method class goes out with.
std::string_view HttpMethod(MethodClassNumber methodClass) {
    switch (methodClass) {
    case METHOD_GET:
        return "GET";
    case METHOD_POST:
    case METHOD_POST_FORM:
        return "POST";
    case METHOD_PUT:
    case METHOD_PUT_BODY:
        return "PUT";
    case METHOD_DELETE:
    case METHOD_DELETE_BODY:
        return "DELETE";
    }
    return "";
}

} // namespace

CatalogueMatch MatchCatalogue(std::string_view path, std::string_view method) {
    CatalogueMatch match;
    if (path.empty() || path.front() != '/') {
        return match;
    }
    path.remove_prefix(1);
    std::string_view best;
    for (const Row& row : kRows) {
        const bool starts = path.substr(0, row.path.size()) == row.path;
        if (starts && row.path.size() > best.size()) {
            best = row.path;
        }
    }
    if (best.empty()) {
        return match;
    }
    match.kind =
        best.size() == path.size() ? CatalogueMatch::Kind::Exact : CatalogueMatch::Kind::Prefix;
    match.path = std::string(best);
    match.rest = std::string(path.substr(best.size()));
    for (const Row& row : kRows) {
        if (row.path == best) {
            match.actions.push_back(row.number);
            if (HttpMethod(row.methodClass) == method) {
                match.actionsForMethod.push_back(row.number);
            }
        }
    }
    return match;
}

const char* KindName(CatalogueMatch::Kind kind) {
    switch (kind) {
    case CatalogueMatch::Kind::Exact:
        return "exact";
    case CatalogueMatch::Kind::Prefix:
        return "prefix";
    case CatalogueMatch::Kind::None:
        break;
    }
    return "none";
}

} // namespace service
