#include "transport/HttpTransport.h"

namespace dataaccess {

HttpTransport::HttpTransport(const TransportSettings& settings)
    : traceEnabled(settings.traceEnabled), timeoutSeconds(settings.timeoutSeconds),
      responseLimit(settings.responseLimit) {}

HttpTransport& GetTransport() {
    // Constructed once, also under concurrent first calls; destroyed when the library is
    // unloaded or the process ends, which cleans up libcurl's global state.
    static HttpTransport transport;
    return transport;
}

} // namespace dataaccess
