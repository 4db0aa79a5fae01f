#include "buffers/LiveBlocks.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace dataaccess {

namespace {

// A power of two. Few enough that fork(), which holds every lock of the library, holds fewer
// than ThreadSanitizer can track at once (64).
constexpr std::size_t kShards = 16;
constexpr std::size_t kFirstSlots = 64;

// Spreads addresses (aligned, close together) over shards and slots.
std::uint64_t Mixed(std::uintptr_t key) noexcept {
    auto x = static_cast<std::uint64_t>(key);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// An open-addressing table of addresses (linear probing, 0: an empty slot), at most half full;
// it doubles when it would be fuller and halves (down to its static slots) when it is less than
// an eighth full, so it follows the number of buffers held. Each table is on cache lines of its
// own, so that threads on different shards do not slow each other.
struct alignas(64) Shard {
    std::mutex mutex;
    std::uintptr_t first[kFirstSlots] = {};
    std::uintptr_t* slots = first;
    std::size_t capacity = kFirstSlots; // a power of two
    std::size_t count = 0;

    std::size_t Home(std::uintptr_t key) const noexcept {
        return static_cast<std::size_t>(Mixed(key) / kShards) & (capacity - 1);
    }

    // The slot holding key, or the empty slot where its probe ends.
    std::size_t Find(std::uintptr_t key) const noexcept {
        std::size_t at = Home(key);
        while (slots[at] != 0 && slots[at] != key) {
            at = (at + 1) & (capacity - 1);
        }
        return at;
    }

    // Moves the entries to a table of `size` slots, the static ones or new ones; false, the
    // table as it was, when new ones cannot be had.
    bool Rehash(std::size_t size) noexcept {
        std::uintptr_t* fresh = first;
        if (size != kFirstSlots) {
            fresh = static_cast<std::uintptr_t*>(std::calloc(size, sizeof(std::uintptr_t)));
            if (fresh == nullptr) {
                return false;
            }
        } else {
            std::fill(first, first + kFirstSlots, 0); // unused since the table grew
        }
        std::uintptr_t* old = slots;
        const std::size_t oldCapacity = capacity;
        slots = fresh;
        capacity = size;
        for (std::size_t i = 0; i < oldCapacity; ++i) {
            if (old[i] != 0) {
                slots[Find(old[i])] = old[i];
            }
        }
        if (old != first) {
            std::free(static_cast<void*>(old));
        }
        return true;
    }

    bool Insert(std::uintptr_t key) noexcept {
        if ((count + 1) * 2 > capacity && !Rehash(capacity * 2)) {
            return false;
        }
        const std::size_t at = Find(key);
        if (slots[at] == 0) {
            slots[at] = key;
            ++count;
        }
        return true;
    }

    bool Erase(std::uintptr_t key) noexcept {
        std::size_t hole = Find(key);
        if (slots[hole] == 0) {
            return false;
        }
        // Moves back every later entry of the run whose probe passes the hole, so that no
        // lookup stops early at it.
        std::size_t next = hole;
        for (;;) {
            next = (next + 1) & (capacity - 1);
            const std::uintptr_t moved = slots[next];
            if (moved == 0) {
                break;
            }
            const std::size_t home = Home(moved);
            const bool passesHole =
                hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
            if (passesHole) {
                slots[hole] = moved;
                hole = next;
            }
        }
        slots[hole] = 0;
        --count;
        if (capacity > kFirstSlots && count * 8 < capacity) {
            Rehash(capacity / 2); // when that cannot be done, the larger table serves on
        }
        return true;
    }
};

// Made once in static storage and never destroyed, so that a release from a host's last exit
// handler still finds its buffer.
Shard* Shards() noexcept {
    alignas(Shard) static unsigned char storage[kShards * sizeof(Shard)];
    static Shard* const shards = [] {
        auto* made = reinterpret_cast<Shard*>(storage);
        for (std::size_t i = 0; i < kShards; ++i) {
            new (&made[i]) Shard;
        }
        return made;
    }();
    return shards;
}

Shard& ShardOf(std::uintptr_t key) noexcept {
    return Shards()[Mixed(key) % kShards];
}

// What the tables hold for a buffer: its address inverted, which points nowhere, so that a
// leak checker still finds a buffer the host never released lost rather than reachable from
// here. Never 0, the empty slot.
std::uintptr_t KeyOf(std::uintptr_t buffer) noexcept {
    return ~buffer;
}

} // namespace

bool AdmitBlock(std::uintptr_t buffer) noexcept {
    const std::uintptr_t key = KeyOf(buffer);
    Shard& shard = ShardOf(key);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    return shard.Insert(key);
}

bool RetireBlock(std::uintptr_t buffer) noexcept {
    const std::uintptr_t key = KeyOf(buffer);
    Shard& shard = ShardOf(key);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    return shard.Erase(key);
}

std::size_t LiveBlockCount() noexcept {
    std::size_t count = 0;
    for (std::size_t i = 0; i < kShards; ++i) {
        Shard& shard = Shards()[i];
        const std::lock_guard<std::mutex> lock(shard.mutex);
        count += shard.count;
    }
    return count;
}

void LockLiveBlocksForFork() noexcept {
    for (std::size_t i = 0; i < kShards; ++i) {
        Shards()[i].mutex.lock();
    }
}

void UnlockLiveBlocksAfterFork() noexcept {
    for (std::size_t i = kShards; i > 0; --i) {
        Shards()[i - 1].mutex.unlock();
    }
}

} // namespace dataaccess
