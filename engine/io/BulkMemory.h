// SPDX-License-Identifier: MIT
// Memory for bulk bytes a change or a search fills at once (a batch's added records, a search's
// kept matches): blocks of 2 MiB, not cleared, as every byte is written before it is read. (Huge
// pages behind them, asked for with madvise, were measured and gave nothing on the benchmarks.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace engine {

using BulkBlock = std::unique_ptr<uint8_t[]>;

constexpr size_t kBulkBlockBytes = size_t(2) << 20;

// A block of kBulkBlockBytes, not cleared. Throws std::bad_alloc.
inline BulkBlock allocateBulkBlock()
{
    return std::make_unique_for_overwrite<uint8_t[]>(kBulkBlockBytes);
}

} // namespace engine
