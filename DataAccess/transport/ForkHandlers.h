// fork(): every lock of the library is taken before the process forks and released after it in
// parent and child, so that a child may call the library whatever other threads of the parent
// were doing. The handlers are registered when the library is loaded.
#ifndef DATAACCESS_TRANSPORT_FORKHANDLERS_H
#define DATAACCESS_TRANSPORT_FORKHANDLERS_H

namespace dataaccess {

// The platform's registration of handlers run around every fork() of the process; false where
// it has none (a platform without fork needs none).
bool OnFork(void (*prepare)(), void (*inParent)(), void (*inChild)()) noexcept;

} // namespace dataaccess

#endif
