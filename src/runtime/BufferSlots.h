// libcurl's transfer buffers, kept for the next transfer. libcurl allocates a transfer's receive
// buffer (the size CURLOPT_BUFFERSIZE sets, plus one) when it connects and frees it when the
// transfer is done, and an upload buffer (CURLOPT_UPLOAD_BUFFERSIZE) when it first sends a body,
// freed when the size is set again or the handle goes. From malloc, blocks of 1 MiB and 256 KiB
// that came and went with every transfer were carved from the threads' arenas once malloc's mmap
// threshold had risen past them, and the arenas held ever more memory in long runs.
//
// Here each of the three sizes the library sets (kReceiveBufferBytes + 1, kUploadFileBufferBytes,
// kUploadDefaultBufferBytes) has one region of kBufferSlots slots, reserved at its first block and
// kept: a freed block's slot is taken again by the next transfer, the lowest free slot first, so a
// few slots stay in use and only the pages that bytes reached are resident. When every slot of a
// size is taken, a block comes from malloc as before.
//
// The ceiling: kBufferSlots blocks of each size, 64 MiB of receive buffers, 16 MiB and 4 MiB of
// upload buffers; in practice the largest number of transfers that ran at once (receive), or of
// pooled handles that kept one (upload) plus running uploads, times the bytes each slot received.
// In the child of a fork, the slots of transfers that the parent's other threads were running
// stay taken (those transfers never end there); with all taken, malloc serves.
#ifndef DATAACCESS_RUNTIME_BUFFERSLOTS_H
#define DATAACCESS_RUNTIME_BUFFERSLOTS_H

#include "runtime/Tunables.h"

#include <cstddef>

namespace dataaccess {

// A free slot's block when size is one of the three; nullptr when it is another size, every
// slot of that size is taken, or the region could not be reserved (then malloc serves it).
void* TakeBufferSlot(std::size_t size) noexcept;
// The size of the block when it is one of TakeBufferSlot's, else 0.
std::size_t BufferSlotBytes(const void* block) noexcept;
// Frees the slot when block is one of TakeBufferSlot's; false for any other pointer.
bool GiveBufferSlotBack(void* block) noexcept;

// Frees the regions when no slot is taken (the library's unload, after libcurl's clean-up);
// blocks come from malloc afterwards. Regions with a taken slot stay.
void ReleaseBufferSlots() noexcept;

// Of the slots of blocks of size bytes: those taken now, and those ever taken (each holds the
// pages its transfers reached).
std::size_t BufferSlotsTaken(std::size_t size) noexcept;
std::size_t BufferSlotsEverTaken(std::size_t size) noexcept;

} // namespace dataaccess

#endif
