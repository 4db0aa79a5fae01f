// The buffers the host holds right now: every buffer is entered when it is handed to the host
// and taken out when the host releases it, so that a release can tell a buffer of the library's
// that the host still holds from any other pointer (one released already, one the library never
// handed out, one into the middle of a body) without reading a byte of the memory it points to,
// whose contents a server may have chosen. Pointers are kept in hash tables apart from the
// buffers, sharded by address so that threads releasing at once rarely meet on a lock; each
// table starts in static storage and grows and shrinks with the number of buffers the host
// holds (8 bytes a slot, 16 to 64 a buffer held; none beyond the static tables for up to about
// 500 buffers).
#ifndef DATAACCESS_BUFFERS_LIVEBLOCKS_H
#define DATAACCESS_BUFFERS_LIVEBLOCKS_H

#include <cstddef>
#include <cstdint>

namespace dataaccess {

// Buffers go by their address only: nothing here reads the memory they point to.

// Enters a buffer handed to the host. False when its table could not grow (out of memory): the
// buffer is then not to be handed out.
bool AdmitBlock(std::uintptr_t buffer) noexcept;

// Takes a buffer released by the host out; true when it was there (handed out and not released
// since), false for every other pointer, which is then to be left alone.
bool RetireBlock(std::uintptr_t buffer) noexcept;

// Buffers the host holds right now.
std::size_t LiveBlockCount() noexcept;

// Around fork(): every table's lock is held across it.
void LockLiveBlocksForFork() noexcept;
void UnlockLiveBlocksAfterFork() noexcept;

} // namespace dataaccess

#endif
