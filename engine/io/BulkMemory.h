// SPDX-License-Identifier: MIT
// Memory for bulk bytes a change or a search fills at once (a batch's added records, a search's
// kept matches): blocks of whole 2 MiB, aligned so that the kernel may back them with huge
// pages. Filling fresh memory costs a page fault per page; with huge pages that is one fault
// per 2 MiB instead of 512.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace engine {

struct BulkFree {
    void operator()(uint8_t *p) const noexcept;
};
using BulkBlock = std::unique_ptr<uint8_t[], BulkFree>;

constexpr size_t kBulkBlockBytes = size_t(2) << 20;

// A block of kBulkBlockBytes, not cleared; with hugePages, advised to be backed by huge pages.
// Without, the kernel backs only the pages written, one by one: the choice for a block that may
// take a few pages only (the first block of a change's tail, most often one index node), where a
// huge page would be cleared whole at the first byte. Throws std::bad_alloc.
BulkBlock allocateBulkBlock(bool hugePages = true);

} // namespace engine
