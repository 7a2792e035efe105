// SPDX-License-Identifier: MIT
// Large aligned blocks for the bytes a change or a search fills at once.
#include "io/BulkMemory.h"

#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace engine {

void BulkFree::operator()(uint8_t *p) const noexcept
{
    std::free(p);
}

BulkBlock allocateBulkBlock(bool hugePages)
{
    void *p = std::aligned_alloc(kBulkBlockBytes, kBulkBlockBytes);
    if (!p)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the block works the same, page by page.
    if (hugePages)
        ::madvise(p, kBulkBlockBytes, MADV_HUGEPAGE);
#else
    (void)hugePages;
#endif
    return BulkBlock(static_cast<uint8_t *>(p));
}

} // namespace engine
