// libcurl's receive buffers, kept for the next transfer. libcurl allocates a transfer's receive
// buffer (the size set by CURLOPT_BUFFERSIZE, plus one) when it connects and frees it when the
// transfer is done. From malloc, a block of 1 MiB came and went with every transfer: first as a
// mapping of its own, and once malloc's mmap threshold had risen past it, carved from the
// threads' arenas, which held ever more free memory in long runs. Here blocks of that size come
// from one region of kReceiveBlockSlots slots, reserved at the first such block and never given
// back: a freed block's slot is taken again by the next transfer (the lowest free slot first, so
// a few slots stay in use and only the pages that bytes reached are resident). When every slot
// is taken, a block comes from malloc as before.
//
// Resident memory of the region: at most kReceiveBlockSlots blocks (64 MiB), in practice the
// largest number of transfers that ran at once times the largest read each received.
#ifndef DATAACCESS_RUNTIME_RECEIVEBLOCKS_H
#define DATAACCESS_RUNTIME_RECEIVEBLOCKS_H

#include <cstddef>

namespace dataaccess {

// The receive buffer every transfer sets (CURLOPT_BUFFERSIZE), and the block libcurl asks for.
constexpr long kReceiveBufferBytes = 1024 * 1024;
constexpr std::size_t kReceiveBlockBytes = static_cast<std::size_t>(kReceiveBufferBytes) + 1;
// The ceiling: blocks kept at most, whatever the number of transfers.
constexpr std::size_t kReceiveBlockSlots = 64;

// A free slot's block when size is kReceiveBlockBytes; nullptr when it is another size, every
// slot is taken, or the region could not be reserved (then malloc serves the block).
void* TakeReceiveBlock(std::size_t size) noexcept;
// Whether block is one of TakeReceiveBlock's.
bool IsReceiveBlock(const void* block) noexcept;
// Frees the slot when block is one of TakeReceiveBlock's; false for any other pointer.
bool GiveReceiveBlockBack(void* block) noexcept;

// Frees the region when no slot is taken (the library's unload, after libcurl's clean-up);
// blocks come from malloc afterwards.
void ReleaseReceiveBlocks() noexcept;

// Slots taken now, and slots ever taken (each holds the pages its transfers reached).
std::size_t ReceiveBlocksTaken() noexcept;
std::size_t ReceiveBlocksEverTaken() noexcept;

} // namespace dataaccess

#endif
