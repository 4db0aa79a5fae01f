// The library's action catalogue as the service sees it: which actions a request path belongs to.
#ifndef DATAACCESS_SERVICE_CATALOGUE_H
#define DATAACCESS_SERVICE_CATALOGUE_H

#include <string>
#include <string_view>
#include <vector>

namespace service {

struct CatalogueMatch {
    enum class Kind { None, Exact, Prefix };
    Kind kind = Kind::None;
    std::string path;                  // the catalogue path, e.g. "v3/devices/info"
    std::string rest;                  // what follows it (a "pathparam"); empty when exact
    std::vector<int> actions;          // every action with that path, in action order
    std::vector<int> actionsForMethod; // those of them whose request uses the received method
};

// Matches a request path ("/v3/devices/info", leading slash included, no query) against the
// catalogue: an exact path, or else the longest catalogue path the request path starts with,
// the way the library appends "pathparam" with nothing in between.
CatalogueMatch MatchCatalogue(std::string_view path, std::string_view method);

const char* KindName(CatalogueMatch::Kind kind);

} // namespace service

#endif
