#include "transport/ForkHandlers.h"

#include "transport/CallRegistry.h"
#include "transport/ForkGeneration.h"
#include "transport/HostBuffer.h"
#include "transport/HttpTransport.h"
#include "transport/TraceHook.h"

#include <pthread.h>

namespace dataaccess {

bool OnFork(void (*prepare)(), void (*inParent)(), void (*inChild)()) noexcept {
    return pthread_atfork(prepare, inParent, inChild) == 0;
}

namespace {

// In the order the library may nest them: the transport's locks (its creation, the pool, the
// trust stores) are never held while the trace hook's is taken, nor the other way round; the
// registry of running calls holds its locks while it takes no other, and the kept buffers' lock
// is never held with another. The child advances the fork generation first, so that everything
// it then unlocks sees itself in a child.
void BeforeFork() {
    LockTransportForFork();
    LockTraceHookForFork();
    LockRegistryForFork();
    LockKeptBuffersForFork();
}
void AfterForkInParent() {
    UnlockKeptBuffersAfterFork();
    UnlockRegistryAfterFork(false);
    UnlockTraceHookAfterFork(false);
    UnlockTransportAfterFork(false);
}
void AfterForkInChild() {
    AdvanceForkGeneration();
    UnlockKeptBuffersAfterFork();
    UnlockRegistryAfterFork(true);
    UnlockTraceHookAfterFork(true);
    UnlockTransportAfterFork(true);
}

// At load, not at the first call: a fork may come before the transport exists, while another
// thread sets the trace hook or creates the transport.
[[maybe_unused]] const bool g_forkHandlers =
    OnFork(BeforeFork, AfterForkInParent, AfterForkInChild);

} // namespace

} // namespace dataaccess
