// The system's own list of trusted root certificates, where it keeps one apart from files: on
// Windows the certificate store's ROOT list. Linux has none (its trust is libcurl's default
// bundle file). One implementation per system (posix/, windows/).
#ifndef DATAACCESS_PLATFORM_SYSTEMROOTS_H
#define DATAACCESS_PLATFORM_SYSTEMROOTS_H

#include <string>
#include <vector>

namespace dataaccess {

// Whether the system keeps such a list.
bool HasSystemRootList() noexcept;
// The DER encodings of the list's certificates that may vouch for servers, read as the list is
// now; false when it cannot be read.
bool ReadSystemRootList(std::vector<std::string>& certificates);
// Whether the system announced a change of the list since the last call (false where it
// announces none).
bool SystemRootListChanged() noexcept;
// Has the system build the chain of a server's certificate (DER: the server's own first, then
// the others it sent) for its side effects alone: on Windows this fetches a root the system
// trusts but has not downloaded yet into the list. Its verdict is not used.
void BuildChainThroughSystem(const std::vector<std::string>& chain) noexcept;

} // namespace dataaccess

#endif
