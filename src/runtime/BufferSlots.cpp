#include "runtime/BufferSlots.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define DATAACCESS_POISON(block, size) ASAN_POISON_MEMORY_REGION(block, size)
#define DATAACCESS_UNPOISON(block, size) ASAN_UNPOISON_MEMORY_REGION(block, size)
#else
#define DATAACCESS_POISON(block, size) ((void)(block), (void)(size))
#define DATAACCESS_UNPOISON(block, size) ((void)(block), (void)(size))
#endif

namespace dataaccess {

namespace {

static_assert(kBufferSlots == 64, "the slots of a size are the bits of one 64-bit word");

constexpr std::size_t kPageBytes = 4096;
constexpr std::uint64_t kAllTaken = ~std::uint64_t{0};

// The slots of one size. A slot is the block rounded up to whole pages, so that slots share no
// page. The region is one malloc'd block: its size puts it in a mapping of its own, whose pages
// become resident only when written. Under AddressSanitizer a block is addressable only while
// its slot is taken.
struct Slots {
    explicit constexpr Slots(std::size_t bytes)
        : blockBytes(bytes), slotBytes((bytes + kPageBytes - 1) / kPageBytes * kPageBytes) {}

    const std::size_t blockBytes;
    const std::size_t slotBytes;
    std::atomic<char*> region{nullptr};
    std::atomic<std::uint64_t> taken{0}; // bit i: slot i is taken
    std::atomic<std::uint64_t> ever{0};  // bit i: slot i was taken once

    std::size_t RegionBytes() const noexcept { return slotBytes * kBufferSlots; }

    char* Region() noexcept {
        char* existing = region.load(std::memory_order_acquire);
        if (existing != nullptr) {
            return existing;
        }
        auto* reserved = static_cast<char*>(std::malloc(RegionBytes()));
        if (reserved == nullptr) {
            return nullptr;
        }
        DATAACCESS_POISON(reserved, RegionBytes());
        if (!region.compare_exchange_strong(existing, reserved, std::memory_order_acq_rel)) {
            DATAACCESS_UNPOISON(reserved, RegionBytes());
            std::free(reserved); // another thread reserved it first
            return existing;
        }
        return reserved;
    }

    // The slot's index of block, or kBufferSlots when block is none of this region's.
    std::size_t IndexOf(const void* block) const noexcept {
        const auto start = reinterpret_cast<std::uintptr_t>(region.load(std::memory_order_acquire));
        const auto address = reinterpret_cast<std::uintptr_t>(block);
        if (start == 0 || address < start || address >= start + RegionBytes() ||
            (address - start) % slotBytes != 0) {
            return kBufferSlots;
        }
        return (address - start) / slotBytes;
    }
};

Slots g_slots[] = {Slots(static_cast<std::size_t>(kReceiveBufferBytes) + 1),
                   Slots(static_cast<std::size_t>(kUploadFileBufferBytes)),
                   Slots(static_cast<std::size_t>(kUploadDefaultBufferBytes))};

Slots* SlotsOfSize(std::size_t size) noexcept {
    for (Slots& slots : g_slots) {
        if (slots.blockBytes == size) {
            return &slots;
        }
    }
    return nullptr;
}

std::size_t Count(std::uint64_t bits) noexcept {
    std::size_t count = 0;
    for (; bits != 0; bits &= bits - 1) {
        ++count;
    }
    return count;
}

} // namespace

void* TakeBufferSlot(std::size_t size) noexcept {
    Slots* slots = SlotsOfSize(size);
    if (slots == nullptr) {
        return nullptr;
    }
    std::uint64_t taken = slots->taken.load(std::memory_order_relaxed);
    std::uint64_t slot = 0;
    do {
        if (taken == kAllTaken) {
            return nullptr;
        }
        slot = ~taken & (taken + 1); // the lowest free slot's bit
    } while (!slots->taken.compare_exchange_weak(taken, taken | slot, std::memory_order_acquire,
                                                 std::memory_order_relaxed));
    char* region = slots->Region();
    if (region == nullptr) {
        slots->taken.fetch_and(~slot, std::memory_order_release);
        return nullptr;
    }
    slots->ever.fetch_or(slot, std::memory_order_relaxed);
    std::size_t index = 0;
    while ((slot >> index) != 1) {
        ++index;
    }
    char* block = region + index * slots->slotBytes;
    DATAACCESS_UNPOISON(block, slots->blockBytes);
    return block;
}

std::size_t BufferSlotBytes(const void* block) noexcept {
    for (const Slots& slots : g_slots) {
        if (slots.IndexOf(block) != kBufferSlots) {
            return slots.blockBytes;
        }
    }
    return 0;
}

bool GiveBufferSlotBack(void* block) noexcept {
    for (Slots& slots : g_slots) {
        const std::size_t index = slots.IndexOf(block);
        if (index != kBufferSlots) {
            DATAACCESS_POISON(block, slots.slotBytes);
            slots.taken.fetch_and(~(std::uint64_t{1} << index), std::memory_order_release);
            return true;
        }
    }
    return false;
}

void ReleaseBufferSlots() noexcept {
    for (Slots& slots : g_slots) {
        std::uint64_t none = 0;
        // Every slot marked taken: nothing can be taken while, or after, the region goes.
        if (!slots.taken.compare_exchange_strong(none, kAllTaken, std::memory_order_acq_rel)) {
            continue; // a block is still held
        }
        if (char* region = slots.region.exchange(nullptr, std::memory_order_acq_rel)) {
            DATAACCESS_UNPOISON(region, slots.RegionBytes());
            std::free(region);
        }
    }
}

std::size_t BufferSlotsTaken(std::size_t size) noexcept {
    const Slots* slots = SlotsOfSize(size);
    return slots != nullptr ? Count(slots->taken.load(std::memory_order_relaxed)) : 0;
}

std::size_t BufferSlotsEverTaken(std::size_t size) noexcept {
    const Slots* slots = SlotsOfSize(size);
    return slots != nullptr ? Count(slots->ever.load(std::memory_order_relaxed)) : 0;
}

} // namespace dataaccess
