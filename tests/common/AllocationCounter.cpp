/*
 * Defines the C allocation functions over glibc's own __libc_ entry points, so each allocating
 * call passes through count() before it is forwarded. One call adds one to a process-wide atomic
 * and to a counter of the calling thread, whatever its size. Frees are forwarded uncounted, so the
 * totals only grow and say nothing about live memory.
 */
#include "tests/common/AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<std::uint64_t> g_processAllocations{0};
thread_local std::uint64_t t_threadAllocations = 0;   // constant-initialised: reading it never allocates

void count() noexcept {
    // Relaxed order is enough: the total must lose no increment, but publishes no other data.
    g_processAllocations.fetch_add(1, std::memory_order_relaxed);
    ++t_threadAllocations;
}

}  // namespace

namespace quorvin::testing {

std::uint64_t processAllocations() noexcept { return g_processAllocations.load(std::memory_order_relaxed); }
std::uint64_t threadAllocations() noexcept { return t_threadAllocations; }

}  // namespace quorvin::testing

extern "C" {
void* malloc(std::size_t size) {
    count();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    // Resizing in place counts too, as does a request that then fails.
    count();
    return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    count();
    void* p = __libc_memalign(alignment, size);
    // The error is the return value, and *out stays untouched.
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) { __libc_free(p); }
}
