// SPDX-License-Identifier: MIT
// A File over another that, during a change, keeps every write in memory instead of writing it:
// later reads see the new bytes, the file itself is untouched until the table's journal applies
// them. Bytes of the base file's pages are kept as whole 512-byte pages; bytes past the base
// file's last page (records and index blocks a change adds) are kept as a tail in large blocks,
// so a batch adding many records costs a copy per record rather than a page lookup per page.
// A change may stream its tail: once the tail holds more than kStreamWindow past a full block,
// that block is written into the base file past its end (where nothing reads, and whatever is
// written there is cut away when the change does not go through) and its memory is used again,
// so a huge batch keeps a few blocks in memory instead of all its bytes. Those bytes are what the
// journal would write straight into the file at the commit (TableJournal.h), only sooner.
// Outside a change every call passes straight through.
#pragma once

#include "io/BulkMemory.h"
#include "io/File.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace engine {

class OverlayFile final : public File {
public:
    static constexpr size_t kPageSize = 512;
    using Page = std::array<uint8_t, kPageSize>;

    explicit OverlayFile(std::unique_ptr<File> base);

    File &base() noexcept { return *m_base; }

    // Starts keeping writes in memory; with stream, a long tail goes into the base file as it
    // grows (a change of this program's own, never a replay for a reader).
    void begin(bool stream = false);
    bool active() const noexcept { return m_active; }
    // Ends the change: the kept pages are dropped (after they were applied, or to undo). Tail
    // bytes streamed into the base file are cut away again unless keepStreamed() came first.
    void end() noexcept;
    // The change is decided (its journal record is durable): the streamed bytes stay.
    void keepStreamed() noexcept { m_keepStreamed = true; }
    // Within a change: marks the state to go back to; rollback() undoes every write and cut made
    // since (a step of a batch that failed), keeping what came before the mark.
    void mark();
    void rollback() noexcept;

    // The pages of the base file written since begin(), by page number (all below tailStart()),
    // and the file's size after the change.
    const std::map<uint64_t, Page> &pages() const noexcept { return m_pages; }
    // The bytes from tailStart() (the base file's size at begin() rounded up to a whole page) to
    // the change's end of file, when it ends past tailStart(): tailSize() of them (0 otherwise).
    // tailRun(at) is where tail byte `at` is kept and how many bytes follow it there (at least
    // up to the next multiple of kTailRun or the tail's end).
    uint64_t tailStart() const noexcept { return m_tailStart; }
    size_t tailSize() const noexcept { return m_tailSize; }
    static constexpr size_t kTailRun = kBulkBlockBytes;
    // The first streamedSize() bytes of the tail are in the base file already (written, not
    // synced), in whole kTailRun blocks; tailRun() serves only the bytes after them.
    size_t streamedSize() const noexcept { return std::min(m_streamed, m_tailSize); }
    const uint8_t *tailRun(size_t at, size_t &length) const noexcept;
    // Whether a streamed byte could not be put back by a rollback (the base file refused the
    // write): the change must not be written.
    bool streamBroken() const noexcept { return m_streamBroken; }
    // How much of the tail past its last full block stays in memory before that block is
    // streamed.
    static constexpr size_t kStreamWindow = size_t(4) << 20;
    uint64_t newSize() const noexcept { return m_size; }
    uint64_t oldSize() const noexcept { return m_baseSize; }
    // The lowest size the change cut the file to (the old size when it cut nothing).
    uint64_t lowWater() const noexcept { return m_lowWater; }

    size_t readAt(uint64_t offset, void *buffer, size_t n) override;
    void writeAt(uint64_t offset, const void *buffer, size_t n) override;
    uint64_t size() override;
    void truncate(uint64_t size) override;
    void sync() override;
    bool tryLock(uint64_t offset, uint64_t length, bool exclusive) override;
    void unlock(uint64_t offset, uint64_t length) override;
    bool lockedElsewhere(uint64_t offset, uint64_t length) override;
    bool readOnly() const override { return m_base->readOnly(); }
    const std::string &name() const override { return m_base->name(); }

private:
    Page &page(uint64_t number);
    // Keeps the page's content as it was at the mark, before its first change since.
    void remember(uint64_t number);
    void readBase(uint64_t offset, uint8_t *out, size_t n);
    // Grows or shrinks the tail to match m_size (new bytes zero).
    void fitTail();
    void resizeTail(size_t size);
    // Blocks enough for a tail of size bytes (the size itself unchanged).
    void reserveTail(size_t size);
    void copyIntoTail(size_t at, const uint8_t *bytes, size_t n);
    void copyFromTail(size_t at, uint8_t *out, size_t n);
    void zeroTail(size_t at, size_t n);
    // Writes full blocks past the window into the base file (with streaming on and the change
    // cutting nothing of the base file).
    void streamTail();
    BulkBlock takeBlock();
    // Calls visit(run, k, done) for each piece of tail bytes [at, at + n) that one block holds, in
    // order: k bytes at run, done bytes of the range before them.
    // Bytes below m_streamed are not in blocks: callers take those from the base file first.
    template <typename Visit> void eachTailRun(size_t at, size_t n, Visit visit) const
    {
        for (size_t done = 0; done < n;) {
            const size_t within = (at + done) % kTailRun;
            const size_t k = std::min(n - done, kTailRun - within);
            visit(m_tailBlocks[(at + done) / kTailRun].get() + within, k, done);
            done += k;
        }
    }
    // Keeps bytes [offset, offset + n) of the tail as they are now, to be put back by rollback();
    // only the part below the size at the mark (what was there at the mark) is kept.
    void rememberTail(uint64_t offset, uint64_t n);

    std::unique_ptr<File> m_base;
    bool m_active = false;
    std::map<uint64_t, Page> m_pages;
    uint64_t m_baseSize = 0; // size of the base file at begin()
    uint64_t m_size = 0;     // size as the change sees it
    uint64_t m_lowWater = 0; // bytes of the base file from here on were cut away by the change
    uint64_t m_tailStart = 0;
    std::vector<BulkBlock> m_tailBlocks; // kept from change to change, up to kKeptTailBytes
    size_t m_tailSize = 0;
    // Streaming: tail bytes below m_streamed are in the base file (their blocks empty, the
    // memory in m_spareBlocks for the blocks to come).
    bool m_stream = false;
    size_t m_streamed = 0;
    bool m_wroteBase = false;
    bool m_keepStreamed = false;
    bool m_streamBroken = false;
    std::vector<BulkBlock> m_spareBlocks;
    // Since mark(): each touched page as it was then (kept false: the page was not kept), and
    // the sizes then. A change of a batch touches a few pages, so the list is kept (capacity
    // and all) from mark to mark and searched in order; a change that touches many also gets
    // a set of their numbers.
    struct Undo {
        uint64_t number;
        bool kept;
        Page page;
    };
    static constexpr size_t kUndoScan = 32;
    static constexpr size_t kKeptTailBytes = size_t(64) << 20;
    bool m_marked = false;
    std::vector<Undo> m_undo; // the first m_undoCount entries are this step's
    size_t m_undoCount = 0;
    std::unordered_set<uint64_t> m_undoPages; // filled once m_undo passes kUndoScan entries
    uint64_t m_markSize = 0;
    uint64_t m_markLowWater = 0;
    // Since mark(): tail bytes overwritten or cut away below the size at the mark, as (offset,
    // length) with their old bytes one after the other in m_tailUndoBytes.
    std::vector<std::pair<uint64_t, uint64_t>> m_tailUndo;
    std::vector<uint8_t> m_tailUndoBytes;
};

} // namespace engine
