#include "runtime/ReceiveBlocks.h"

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

static_assert(kReceiveBlockSlots == 64, "the slots are the bits of one 64-bit word");

// A slot: the block rounded up to whole pages, so that slots share no page.
constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kSlotBytes = (kReceiveBlockBytes + kPageBytes - 1) / kPageBytes * kPageBytes;
constexpr std::size_t kRegionBytes = kSlotBytes * kReceiveBlockSlots;

// One malloc'd region, never freed: its size puts it in a mapping of its own, whose pages become
// resident only when written. Under AddressSanitizer a slot is addressable only while taken.
std::atomic<char*> g_region{nullptr};
// Bit i set: slot i is taken. Bit i of g_ever: slot i was taken once.
std::atomic<std::uint64_t> g_taken{0};
std::atomic<std::uint64_t> g_ever{0};

char* Region() noexcept {
    char* region = g_region.load(std::memory_order_acquire);
    if (region != nullptr) {
        return region;
    }
    auto* reserved = static_cast<char*>(std::malloc(kRegionBytes));
    if (reserved == nullptr) {
        return nullptr;
    }
    DATAACCESS_POISON(reserved, kRegionBytes);
    if (!g_region.compare_exchange_strong(region, reserved, std::memory_order_acq_rel)) {
        DATAACCESS_UNPOISON(reserved, kRegionBytes);
        std::free(reserved); // another thread reserved it first
        return region;
    }
    return reserved;
}

std::size_t Count(std::uint64_t bits) noexcept {
    std::size_t count = 0;
    for (; bits != 0; bits &= bits - 1) {
        ++count;
    }
    return count;
}

} // namespace

void* TakeReceiveBlock(std::size_t size) noexcept {
    if (size != kReceiveBlockBytes) {
        return nullptr;
    }
    std::uint64_t taken = g_taken.load(std::memory_order_relaxed);
    std::uint64_t slot = 0;
    do {
        if (taken == ~std::uint64_t{0}) {
            return nullptr;
        }
        slot = ~taken & (taken + 1); // the lowest free slot's bit
    } while (!g_taken.compare_exchange_weak(taken, taken | slot, std::memory_order_acquire,
                                            std::memory_order_relaxed));
    char* region = Region();
    if (region == nullptr) {
        g_taken.fetch_and(~slot, std::memory_order_release);
        return nullptr;
    }
    g_ever.fetch_or(slot, std::memory_order_relaxed);
    std::size_t index = 0;
    while ((slot >> index) != 1) {
        ++index;
    }
    char* block = region + index * kSlotBytes;
    DATAACCESS_UNPOISON(block, kReceiveBlockBytes);
    return block;
}

bool IsReceiveBlock(const void* block) noexcept {
    const auto start = reinterpret_cast<std::uintptr_t>(g_region.load(std::memory_order_acquire));
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    return start != 0 && address >= start && address < start + kRegionBytes &&
           (address - start) % kSlotBytes == 0;
}

bool GiveReceiveBlockBack(void* block) noexcept {
    if (!IsReceiveBlock(block)) {
        return false;
    }
    const auto offset = static_cast<char*>(block) - g_region.load(std::memory_order_relaxed);
    DATAACCESS_POISON(block, kSlotBytes);
    g_taken.fetch_and(~(std::uint64_t{1} << (static_cast<std::size_t>(offset) / kSlotBytes)),
                      std::memory_order_release);
    return true;
}

void ReleaseReceiveBlocks() noexcept {
    std::uint64_t none = 0;
    // Every slot marked taken: nothing can be taken while, or after, the region goes.
    if (!g_taken.compare_exchange_strong(none, ~std::uint64_t{0}, std::memory_order_acq_rel)) {
        return; // a block is still held
    }
    if (char* region = g_region.exchange(nullptr, std::memory_order_acq_rel)) {
        DATAACCESS_UNPOISON(region, kRegionBytes);
        std::free(region);
    }
}

std::size_t ReceiveBlocksTaken() noexcept {
    return Count(g_taken.load(std::memory_order_relaxed));
}

std::size_t ReceiveBlocksEverTaken() noexcept {
    return Count(g_ever.load(std::memory_order_relaxed));
}

} // namespace dataaccess
