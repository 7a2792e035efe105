// SPDX-License-Identifier: MIT
// Test support: the largest single allocation made through operator new while a watch lives, so
// a test can show that reading a hostile file allocates nothing sized by a count the file makes
// up; and allocations made to fail, so a test can show what code does when memory runs out.
// Linking this file (using AllocationWatch or FailingAllocations) replaces the global operator
// new and delete of the test program (and of the libraries it loads) with malloc-based ones that
// keep the figure and fail on request.
#pragma once

#include <cstddef>

namespace testsupport {

class AllocationWatch {
public:
    AllocationWatch();
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch &) = delete;
    AllocationWatch &operator=(const AllocationWatch &) = delete;

    // The largest single allocation since the watch began, in bytes.
    size_t largest() const;
};

// While one lives, the next count allocations through operator new fail with std::bad_alloc
// (the nothrow forms return nullptr); count -1 fails every one.
class FailingAllocations {
public:
    explicit FailingAllocations(long count);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations &) = delete;
    FailingAllocations &operator=(const FailingAllocations &) = delete;
};

} // namespace testsupport
