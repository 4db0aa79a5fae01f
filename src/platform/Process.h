// What the transport does at the process's start-up, fork and exit, and when the library is
// unloaded, where systems differ. One implementation per system (posix/, windows/).
#ifndef DATAACCESS_PLATFORM_PROCESS_H
#define DATAACCESS_PLATFORM_PROCESS_H

#include <cstdint>

namespace dataaccess {

// The options of OpenSSL's start-up on this system (OPENSSL_init_ssl), before libcurl's global
// initialisation (tls/TlsStartup.h).
std::uint64_t TlsLibraryOptions() noexcept;
// Registers handlers run around every fork() of the process; false where processes do not fork
// (and need none) or the registration failed.
bool WatchForks(void (*prepare)(), void (*parent)(), void (*child)()) noexcept;
// Registers a handler run at process exit, before the TLS library cleans up (none where exit
// handlers of a library run while it is being unloaded).
void AtProcessExit(void (*handler)()) noexcept;
// Whether libcurl may be released when the library is unloaded; where not, the memory is left
// to the end of the process.
bool MayReleaseAtUnload() noexcept;

} // namespace dataaccess

#endif
