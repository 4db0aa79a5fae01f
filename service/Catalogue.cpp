#include "Catalogue.h"

#include "call/ActionCatalogue.h"

namespace service {

CatalogueMatch MatchCatalogue(std::string_view path, std::string_view method) {
    CatalogueMatch match;
    if (path.empty() || path.front() != '/') {
        return match;
    }
    path.remove_prefix(1);
    std::string_view best;
    for (const dataaccess::ActionRow& row : dataaccess::kActions) {
        const std::string_view rowPath = row.path;
        // Only a strictly longer match replaces the best one, so an empty row path never counts
        // and "v3/devices/C123" can settle on "v3/devices/".
        if (path.substr(0, rowPath.size()) == rowPath && rowPath.size() > best.size()) {
            best = rowPath;
        }
    }
    if (best.empty()) {
        return match;
    }
    match.kind =
        best.size() == path.size() ? CatalogueMatch::Kind::Exact : CatalogueMatch::Kind::Prefix;
    match.path = std::string(best);
    match.rest = std::string(path.substr(best.size()));
    for (const dataaccess::ActionRow& row : dataaccess::kActions) {
        if (row.path == best) {
            match.actions.push_back(row.number);
            if (dataaccess::NamesOf(row.methodClass).httpMethod == method) {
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
