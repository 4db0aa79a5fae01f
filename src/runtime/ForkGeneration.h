// Which process, in a line of forks, the library's state was made in, without asking the kernel:
// the library's fork handler advances the generation in every child, so state stamped with an
// older one belongs to a parent.
#ifndef DATAACCESS_RUNTIME_FORKGENERATION_H
#define DATAACCESS_RUNTIME_FORKGENERATION_H

#include <atomic>

namespace dataaccess {

inline std::atomic<unsigned long>& ForkGenerationCounter() noexcept {
    static std::atomic<unsigned long> generation{0};
    return generation;
}

inline unsigned long ForkGeneration() noexcept {
    return ForkGenerationCounter().load(std::memory_order_relaxed);
}

// In the child of a fork, from the fork handler, before any other of its work.
inline void AdvanceForkGeneration() noexcept {
    ForkGenerationCounter().fetch_add(1, std::memory_order_relaxed);
}

} // namespace dataaccess

#endif
