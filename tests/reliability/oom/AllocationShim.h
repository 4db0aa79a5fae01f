// Makes one allocation of the calling thread fail: every malloc, calloc, realloc, aligned
// allocation, strdup and operator new of the process goes through this program's definitions,
// and while a thread is armed its allocations are counted and the chosen one returns null (or
// throws std::bad_alloc). Under AddressSanitizer the memory still comes from its allocator.
#ifndef DATAACCESS_TESTS_OOM_ALLOCATIONSHIM_H
#define DATAACCESS_TESTS_OOM_ALLOCATIONSHIM_H

namespace oomshim {

// From now on counts the calling thread's allocations; number failAt (from 1) fails, 0: none.
void Arm(unsigned long failAt) noexcept;
// Stops counting; the number of allocations counted since Arm.
unsigned long Disarm() noexcept;
// Whether the armed allocation was reached and failed.
bool Injected() noexcept;

} // namespace oomshim

#endif
