// fork(): every lock of the library is taken before the process forks and released after it in
// parent and child, so that a child may call the library whatever other threads of the parent
// were doing. The handlers are registered when the library is loaded.
#include "platform/Process.h"
#include "call/CallRegistry.h"
#include "runtime/ForkGeneration.h"
#include "buffers/HostBuffer.h"
#include "runtime/HttpTransport.h"
#include "trace/TraceHook.h"

namespace dataaccess {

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
    WatchForks(BeforeFork, AfterForkInParent, AfterForkInChild);

} // namespace

} // namespace dataaccess
