#include "AllocationShim.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

// The allocator underneath: AddressSanitizer's interceptors (its malloc and friends are weak
// aliases of them, so the definitions below take their place) or glibc's own entry points.
extern "C" {
#if defined(__SANITIZE_ADDRESS__) || defined(OOM_SHIM_UNDER_ASAN)
void* __interceptor_malloc(std::size_t size);
void* __interceptor_calloc(std::size_t count, std::size_t size);
void* __interceptor_realloc(void* block, std::size_t size);
void* __interceptor_memalign(std::size_t alignment, std::size_t size);
#define REAL_MALLOC __interceptor_malloc
#define REAL_CALLOC __interceptor_calloc
#define REAL_REALLOC __interceptor_realloc
#define REAL_MEMALIGN __interceptor_memalign
#else
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
#define REAL_MALLOC __libc_malloc
#define REAL_CALLOC __libc_calloc
#define REAL_REALLOC __libc_realloc
#define REAL_MEMALIGN __libc_memalign
#endif
}

namespace {

// Set by the first Arm: before it, allocations are not looked at, as the loader allocates
// before the thread-locals below can be reached.
bool g_used = false;
// Plain thread-locals: no constructor.
__thread bool t_armed = false;
__thread unsigned long t_count = 0;
__thread unsigned long t_failAt = 0;
__thread bool t_injected = false;

// Whether this allocation is the one that fails.
bool Fails() noexcept {
    if (!g_used || !t_armed) {
        return false;
    }
    if (++t_count == t_failAt) {
        t_injected = true;
        return true;
    }
    return false;
}

} // namespace

namespace oomshim {

void Arm(unsigned long failAt) noexcept {
    g_used = true;
    t_count = 0;
    t_failAt = failAt;
    t_injected = false;
    t_armed = true;
}

unsigned long Disarm() noexcept {
    t_armed = false;
    return t_count;
}

bool Injected() noexcept {
    return t_injected;
}

} // namespace oomshim

extern "C" {

void* malloc(std::size_t size) {
    if (Fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return REAL_MALLOC(size);
}

void* calloc(std::size_t count, std::size_t size) {
    if (Fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return REAL_CALLOC(count, size);
}

void* realloc(void* block, std::size_t size) {
    if (Fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return REAL_REALLOC(block, size);
}

void* reallocarray(void* block, std::size_t count, std::size_t size) {
    if (size != 0 && count > static_cast<std::size_t>(-1) / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, count * size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    if (Fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return REAL_MEMALIGN(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* block = memalign(alignment, size);
    if (block == nullptr) {
        return ENOMEM;
    }
    *out = block;
    return 0;
}

char* strdup(const char* text) {
    const std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(malloc(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length + 1);
    }
    return copy;
}

char* strndup(const char* text, std::size_t most) {
    const std::size_t length = strnlen(text, most);
    auto* copy = static_cast<char*>(malloc(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

} // extern "C"

// operator new and delete on the functions above, so that the library's C++ allocations are
// counted too (AddressSanitizer's own operator new would bypass them).
void* operator new(std::size_t size) {
    void* block = malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    void* block = memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
