// Option groups that several routines set the same way.
#ifndef DATAACCESS_TRANSPORT_COMMONOPTIONS_H
#define DATAACCESS_TRANSPORT_COMMONOPTIONS_H

#include "transport/Callbacks.h"
#include "transport/ResponseText.h"

#include <curl/curl.h>

#include <string>

namespace dataaccess {

// Sets CURLOPT_VERBOSE and the trace callback when tracing is on.
void ApplyTrace(CURL* easy, bool traceEnabled);

// Collects the reply body into the response text, watches whether the reply head ended, and
// keeps libcurl from using signals inside a multi-threaded host.
void ApplyReceiving(CURL* easy, ResponseText& response, HeadState& head);

// DNS servers and proxy, each only when given. DNS servers are refused by a libcurl without a
// resolver that supports them; the transfer goes ahead without.
void ApplyRouting(CURL* easy, const std::string& dnsServers, const std::string& proxy);

} // namespace dataaccess

#endif
