// SPDX-License-Identifier: MIT
// Test support: the largest single allocation made through operator new while a watch lives, so
// a test can show that reading a hostile file allocates nothing sized by a count the file makes
// up. Linking this file (using AllocationWatch) replaces the global operator new and delete of
// the test program with malloc-based ones that keep the figure.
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

} // namespace testsupport
