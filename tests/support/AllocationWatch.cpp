// SPDX-License-Identifier: MIT
// The replaced operator new and delete behind AllocationWatch and FailingAllocations.
#include "support/AllocationWatch.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Replaces the program's global operator new and delete so that tests can measure allocations or
// make them fail. The new operators go through allocate(), which asks failing() first, then
// records the size while a watch lives, then calls malloc. The watch and failure objects only set
// the atomics here, so their effect is process-wide.
std::atomic<int> g_watches{0};
std::atomic<size_t> g_largest{0};
std::atomic<long> g_failures{0}; // allocations still to fail: 0 none, -1 every one

// Whether this allocation is one to fail.
bool failing()
{
    long left = g_failures.load();
    // A count of 2 fails two allocations (2 to 1, then 1 to 0) and lets the third through; a
    // negative count is not decremented. A failed exchange reloads left and the loop looks again.
    while (left != 0)
        if (left < 0 || g_failures.compare_exchange_weak(left, left - 1))
            return true;
    return false;
}

void *allocate(size_t n)
{
    if (failing())
        return nullptr;
    if (g_watches.load(std::memory_order_relaxed) > 0) {
        size_t seen = g_largest.load(std::memory_order_relaxed);
        while (n > seen && !g_largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
        }
    }
    // malloc(0) may return null, which operator new would take for a failure, so a request for
    // zero bytes asks for one.
    return std::malloc(n == 0 ? 1 : n);
}

} // namespace

namespace testsupport {

AllocationWatch::AllocationWatch()
{
    g_largest = 0;
    ++g_watches;
}

AllocationWatch::~AllocationWatch()
{
    --g_watches;
}

size_t AllocationWatch::largest() const
{
    return g_largest;
}

FailingAllocations::FailingAllocations(long count)
{
    g_failures = count;
}

FailingAllocations::~FailingAllocations()
{
    g_failures = 0;
}

} // namespace testsupport

void *operator new(size_t n)
{
    if (void *p = allocate(n))
        return p;
    throw std::bad_alloc();
}

void *operator new[](size_t n)
{
    if (void *p = allocate(n))
        return p;
    throw std::bad_alloc();
}

void *operator new(size_t n, const std::nothrow_t &) noexcept
{
    return allocate(n);
}

void *operator new[](size_t n, const std::nothrow_t &) noexcept
{
    return allocate(n);
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete[](void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, size_t) noexcept
{
    std::free(p);
}

void operator delete[](void *p, size_t) noexcept
{
    std::free(p);
}
