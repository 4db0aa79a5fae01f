#include "runtime/HttpTransport.h"

#include "platform/Process.h"
#include "call/CallRecord.h"
#include "runtime/CurlMemory.h"
#include "runtime/BufferSlots.h"
#include "tls/TlsStartup.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace dataaccess {

TransportSettings ProcessSettings() {
    TransportSettings settings;
    const char* noReuse = std::getenv("DATAACCESS_NO_CONNECTION_REUSE");
    settings.keepConnections =
        noReuse == nullptr || *noReuse == '\0' || std::strcmp(noReuse, "0") == 0;
    return settings;
}

HttpTransport::HttpTransport(const TransportSettings& settings)
    : traceEnabled(settings.traceEnabled), timeoutSeconds(settings.timeoutSeconds),
      responseLimit(settings.responseLimit), connectTimeoutSeconds(settings.connectTimeoutSeconds),
      stallSeconds(settings.stallSeconds), pool(settings.keepConnections) {}

void HttpTransport::Quiesce() noexcept {
    pool.Close();
    trustCache.Close();
}

namespace {

// The transport lives from the first call until the library is finalised; it is never destroyed
// by the exit handlers, so that a host's own exit handlers may still call the library.
std::mutex g_creation;
std::atomic<HttpTransport*> g_transport{nullptr};
bool g_finalised = false; // guarded by g_creation

// At exit, before OpenSSL cleans up: close the kept TLS connections and drop the parsed stores
// while OpenSSL still works. Also run when the library is unloaded.
void QuiesceAtExit() {
    if (HttpTransport* transport = g_transport.load()) {
        transport->Quiesce();
    }
    EndThreadResponseHeads(); // the exiting thread's end: its key destructor does not run
}

// Runs when the library is unloaded and, at process exit, after every exit handler: the last
// call of the library has been made, and libcurl's global state is cleaned up with the
// transport. The buffers kept for reuse are freed; buffers the host releases later are freed
// at once.
__attribute__((destructor)) void FinaliseTransport() {
    HttpTransport* transport = nullptr;
    {
        const std::lock_guard<std::mutex> lock(g_creation);
        g_finalised = true;
        transport = g_transport.exchange(nullptr);
    }
    if (MayReleaseAtUnload()) {
        delete transport;
        ReleaseBufferSlots(); // libcurl's buffers, when it holds none
    }
    ReleaseKeptBuffers(); // memory only
    ReleaseResponseHeads();
}

} // namespace

CurlGlobal::CurlGlobal() noexcept {
    started = PrepareTlsLibrary() ? StartCurlWithNotedMemory(CURL_GLOBAL_ALL) : CURLE_FAILED_INIT;
}

HttpTransport* GetTransport(bool* startFailed) {
    if (HttpTransport* transport = g_transport.load(std::memory_order_acquire)) {
        return transport;
    }
    const std::lock_guard<std::mutex> lock(g_creation);
    if (g_finalised) {
        return nullptr;
    }
    HttpTransport* transport = g_transport.load();
    if (transport == nullptr && !PrepareTlsLibrary()) {
        // Nothing of libcurl is touched while its TLS library has not started.
        if (startFailed != nullptr) {
            *startFailed = true;
        }
        return nullptr;
    }
    if (transport == nullptr) {
        transport = new HttpTransport(ProcessSettings());
        if (!transport->Started()) {
            // Nothing is kept of a failed start-up: the next call starts afresh.
            delete transport;
            if (startFailed != nullptr) {
                *startFailed = true;
            }
            return nullptr;
        }
        // Registered after libcurl (and with it OpenSSL) was initialised, so it runs first.
        AtProcessExit(QuiesceAtExit);
        g_transport.store(transport, std::memory_order_release);
    }
    return transport;
}

// fork(): the child starts with an empty pool and no parse in progress, whatever other threads
// of the parent were doing; the transport is never half made.
void LockTransportForFork() noexcept {
    g_creation.lock();
    if (HttpTransport* transport = g_transport.load()) {
        transport->pool.LockForFork();
        transport->trustCache.LockForFork();
    }
}

void UnlockTransportAfterFork(bool inChild) noexcept {
    if (HttpTransport* transport = g_transport.load()) {
        transport->trustCache.UnlockAfterFork(inChild);
        transport->pool.UnlockAfterFork(inChild);
    }
    g_creation.unlock();
}

} // namespace dataaccess
