// The GET that every per-request benchmark makes: SP7_V3_DEVICES_INFO with a query and one header
// line, through the library, and the URL and header line that raw libcurl sends for the same
// request.
#ifndef DATAACCESS_BENCH_DEVICEINFOGET_H
#define DATAACCESS_BENCH_DEVICEINFOGET_H

#include "DataAccess/DataAccess.h"

#include <string>

namespace bench {

extern const char kHeaderLine[];

// The library's parameters of the request: the query, the header line, and "capath" when given.
CApiParam LibraryParams(const std::string& caPath);

// SyncRequest of the action on `base`. Empty when it ended with `expected` (with a body, for
// RC_OK), otherwise what happened.
std::string LibraryGet(const CApiParam& param, const std::string& base, RESULTCODE expected);

// Whether the calling thread's last library call rode a connection kept from an earlier call
// (GetLastCallInfo); false when that is not known.
bool LibraryLastReused();

// The URL the library composes for the action: base, action path, "?" and the query.
std::string RawUrl(const std::string& base);

} // namespace bench

#endif
