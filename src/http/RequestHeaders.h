// The header list of a transfer as its shape says: the lines of "header", then those of
// "headerlines" (their Proxy-Authorization lines noted as held), then the shape's own lines.
#ifndef DATAACCESS_HTTP_REQUESTHEADERS_H
#define DATAACCESS_HTTP_REQUESTHEADERS_H

#include "http/CurlHandles.h"

namespace dataaccess {

struct Transfer;

// Throws std::bad_alloc when libcurl cannot append a line (out of memory), the list freed.
HeaderList RequestHeaders(Transfer& transfer);

} // namespace dataaccess

#endif
