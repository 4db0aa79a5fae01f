#include "transport/HttpTransport.h"

namespace dataaccess {

HttpTransport::HttpTransport(const TransportSettings& settings)
    : traceEnabled(settings.traceEnabled), timeoutSeconds(settings.timeoutSeconds),
      responseLimit(settings.responseLimit) {}

namespace {

// The one transport once it is complete, for callers that must not create it.
std::atomic<HttpTransport*> g_existing{nullptr};

struct Publication {
    explicit Publication(HttpTransport* transport) noexcept { g_existing.store(transport); }
    ~Publication() { g_existing.store(nullptr); }
    Publication(const Publication&) = delete;
    Publication& operator=(const Publication&) = delete;
};

} // namespace

HttpTransport& GetTransport() {
    // Constructed once, also under concurrent first calls; destroyed when the library is
    // unloaded or the process ends, which cleans up libcurl's global state.
    static HttpTransport transport;
    static const Publication publication(&transport); // withdrawn before the transport goes
    return transport;
}

HttpTransport* ExistingTransport() noexcept {
    return g_existing.load();
}

} // namespace dataaccess
