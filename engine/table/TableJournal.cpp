// SPDX-License-Identifier: MIT
#include "table/TableJournal.h"

#include "EngineError.h"
#include "dbf/DbfFormat.h"
#include "io/DiskFile.h"

#include <cstring>
#include <vector>

namespace engine {

namespace {

constexpr char kMagic[8] = {'C', 'V', 'J', 'R', 'N', 'L', '0', '1'};
constexpr size_t kJournalHeaderSize = 80;
constexpr size_t kEntryHeaderSize = 24;
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

uint64_t fnv(const uint8_t *p, size_t n, uint64_t h = kFnvOffset)
{
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= kFnvPrime;
    }
    return h;
}

void put64(uint8_t *p, uint64_t v)
{
    dbf::put32(p, static_cast<uint32_t>(v));
    dbf::put32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint64_t get64(const uint8_t *p)
{
    return dbf::get32(p) | (static_cast<uint64_t>(dbf::get32(p + 4)) << 32);
}

} // namespace

// The old bytes of a region as the base file holds them (short at its end).
uint64_t TableJournal::oldHashOf(File &base, uint64_t offset, size_t length)
{
    std::vector<uint8_t> old(length);
    const size_t got = base.readAt(offset, old.data(), length);
    return fnv(old.data(), got) + got;
}

void TableJournal::applyTo(File &file, const FileSizes &sizes, const std::vector<Entry> &entries, uint8_t which,
                           bool headerLast)
{
    if (sizes.lowWater < sizes.oldSize && file.size() > sizes.lowWater)
        file.truncate(sizes.lowWater);
    // Record pages before the header page, so a reader never counts a record not yet written.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Entry &e : entries) {
            if (e.file != which)
                continue;
            const bool isHeader = headerLast && e.offset == 0;
            if ((pass == 0) == isHeader)
                continue;
            file.writeAt(e.offset, e.bytes, e.length);
        }
    }
    if (file.size() != sizes.newSize)
        file.truncate(sizes.newSize);
}

void TableJournal::collect(OverlayFile &overlay, uint8_t which, FileSizes &sizes, std::vector<Entry> &entries)
{
    sizes.oldSize = overlay.oldSize();
    sizes.newSize = overlay.newSize();
    sizes.lowWater = std::min(sizes.oldSize, overlay.lowWater());
    for (const auto &[number, page] : overlay.pages()) {
        const uint64_t offset = number * OverlayFile::kPageSize;
        if (offset >= sizes.newSize)
            continue;
        const size_t length = static_cast<size_t>(std::min<uint64_t>(OverlayFile::kPageSize, sizes.newSize - offset));
        entries.push_back({which, offset, 0, page.data(), length});
    }
}

bool TableJournal::exists() const
{
    return fileExists(m_path);
}

bool TableJournal::write(OverlayFile &dbfOverlay, OverlayFile *mdxOverlay, bool durable)
{
    FileSizes sizes[2];
    std::vector<Entry> entries;
    collect(dbfOverlay, 0, sizes[0], entries);
    if (mdxOverlay)
        collect(*mdxOverlay, 1, sizes[1], entries);
    OverlayFile *overlays[2] = {&dbfOverlay, mdxOverlay};
    if (entries.empty() && sizes[0].oldSize == sizes[0].newSize && (!mdxOverlay || sizes[1].oldSize == sizes[1].newSize))
        return false;

    size_t total = kJournalHeaderSize;
    for (Entry &e : entries) {
        total += kEntryHeaderSize + e.length;
        File &base = overlays[e.file]->base();
        e.oldHash = e.offset < std::min(sizes[e.file].lowWater, sizes[e.file].oldSize)
            ? oldHashOf(base, e.offset, static_cast<size_t>(std::min<uint64_t>(e.length, sizes[e.file].lowWater - e.offset)))
            : 0;
    }
    std::vector<uint8_t> journal(total, 0);
    uint8_t *h = journal.data();
    std::memcpy(h, kMagic, sizeof kMagic);
    dbf::put32(h + 8, static_cast<uint32_t>(entries.size()));
    for (int f = 0; f < 2; ++f) {
        put64(h + 16 + f * 24, sizes[f].oldSize);
        put64(h + 24 + f * 24, sizes[f].newSize);
        put64(h + 32 + f * 24, sizes[f].lowWater);
    }
    size_t pos = kJournalHeaderSize;
    for (Entry &e : entries) {
        uint8_t *p = journal.data() + pos;
        p[0] = e.file;
        dbf::put32(p + 4, static_cast<uint32_t>(e.length));
        put64(p + 8, e.offset);
        put64(p + 16, e.oldHash);
        std::memcpy(p + kEntryHeaderSize, e.bytes, e.length);
        // From here the pages are applied from the journal's copy, which outlives the overlays'.
        e.bytes = p + kEntryHeaderSize;
        pos += kEntryHeaderSize + e.length;
    }
    put64(h + 64, fnv(journal.data() + kJournalHeaderSize, total - kJournalHeaderSize));
    put64(h + 72, fnv(h, 72));

    // Until the journal is whole and durable the table files are not touched; a failure here
    // leaves them as they were.
    m_bytes.clear();
    m_entries.clear();
    try {
        auto file = DiskFile::open(m_path, DiskFile::Mode::CreateTruncate);
        file->writeAt(0, journal.data(), journal.size());
        if (durable) {
            file->sync();
            syncFolder(m_path);
        }
    } catch (...) {
        try {
            removeFile(m_path);
        } catch (...) {
        }
        throw;
    }
    m_bytes = std::move(journal); // the entries' pointers move with the buffer
    m_sizes[0] = sizes[0];
    m_sizes[1] = sizes[1];
    m_entries = std::move(entries);
    return true;
}

void TableJournal::apply(File &dbfFile, File *mdxFile, bool durable)
{
    applyTo(dbfFile, m_sizes[0], m_entries, 0, true);
    if (mdxFile)
        applyTo(*mdxFile, m_sizes[1], m_entries, 1, false);
    if (durable) {
        dbfFile.sync();
        if (mdxFile)
            mdxFile->sync();
    }
}

void TableJournal::remove()
{
    removeFile(m_path);
    m_entries.clear();
    m_bytes.clear();
}

void TableJournal::commit(OverlayFile &dbfOverlay, OverlayFile *mdxOverlay, bool durable)
{
    bool written = false;
    try {
        written = write(dbfOverlay, mdxOverlay, durable);
    } catch (...) {
        dbfOverlay.end();
        if (mdxOverlay)
            mdxOverlay->end();
        throw;
    }
    dbfOverlay.end();
    if (mdxOverlay)
        mdxOverlay->end();
    if (!written)
        return;
    // From here the change is decided: a failure leaves the journal for the next look to finish.
    apply(dbfOverlay.base(), mdxOverlay ? &mdxOverlay->base() : nullptr, durable);
    remove();
}

bool TableJournal::recover(File &dbfFile, File *mdxFile, bool durable)
{
    if (!exists())
        return false;
    std::vector<uint8_t> journal;
    {
        std::unique_ptr<DiskFile> file;
        try {
            file = DiskFile::open(m_path, DiskFile::Mode::ReadOnly);
        } catch (const EngineError &e) {
            if (e.code() == CVE_E_NOT_FOUND)
                return false; // finished and removed by its own program meanwhile
            throw;
        }
        const uint64_t size = file->size();
        // A journal is never larger than the files it describes plus its bookkeeping.
        const uint64_t limit = dbfFile.size() + (mdxFile ? mdxFile->size() : 0) + (uint64_t(1) << 30);
        if (size > limit) {
            removeFile(m_path);
            return false;
        }
        journal.resize(static_cast<size_t>(size));
        if (file->readAt(0, journal.data(), journal.size()) != journal.size())
            journal.clear();
    }

    auto discard = [this] {
        removeFile(m_path);
        return false;
    };
    if (journal.size() < kJournalHeaderSize || std::memcmp(journal.data(), kMagic, sizeof kMagic) != 0)
        return discard();
    const uint8_t *h = journal.data();
    if (get64(h + 72) != fnv(h, 72) || get64(h + 64) != fnv(h + kJournalHeaderSize, journal.size() - kJournalHeaderSize))
        return discard();

    FileSizes sizes[2];
    for (int f = 0; f < 2; ++f) {
        sizes[f].oldSize = get64(h + 16 + f * 24);
        sizes[f].newSize = get64(h + 24 + f * 24);
        sizes[f].lowWater = get64(h + 32 + f * 24);
    }
    const uint32_t count = dbf::get32(h + 8);
    std::vector<Entry> entries;
    size_t pos = kJournalHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        if (pos + kEntryHeaderSize > journal.size())
            return discard();
        const uint8_t *p = journal.data() + pos;
        Entry e{p[0], get64(p + 8), get64(p + 16), p + kEntryHeaderSize, dbf::get32(p + 4)};
        if (e.file > 1 || e.length > OverlayFile::kPageSize || pos + kEntryHeaderSize + e.length > journal.size())
            return discard();
        if (e.file == 1 && !mdxFile)
            return discard();
        entries.push_back(e);
        pos += kEntryHeaderSize + e.length;
    }

    // Every page the change overwrote must still hold its old or its new bytes.
    File *files[2] = {&dbfFile, mdxFile};
    for (int f = 0; f < 2; ++f) {
        if (!files[f])
            continue;
        const uint64_t size = files[f]->size();
        const uint64_t lowest = std::min(sizes[f].lowWater, sizes[f].newSize);
        const uint64_t highest = std::max(sizes[f].oldSize, sizes[f].newSize);
        if (size < lowest || size > highest)
            return discard();
    }
    for (const Entry &e : entries) {
        const FileSizes &s = sizes[e.file];
        if (e.offset >= std::min(s.lowWater, s.oldSize))
            continue;
        const size_t oldLength = static_cast<size_t>(std::min<uint64_t>(e.length, s.lowWater - e.offset));
        std::vector<uint8_t> now(e.length);
        const size_t got = files[e.file]->readAt(e.offset, now.data(), e.length);
        const bool isNew = got == e.length && std::memcmp(now.data(), e.bytes, e.length) == 0;
        const bool isOld = oldHashOf(*files[e.file], e.offset, oldLength) == e.oldHash;
        if (!isNew && !isOld)
            return discard();
    }

    applyTo(dbfFile, sizes[0], entries, 0, true);
    if (mdxFile)
        applyTo(*mdxFile, sizes[1], entries, 1, false);
    if (durable) {
        dbfFile.sync();
        if (mdxFile)
            mdxFile->sync();
    }
    remove();
    return true;
}

} // namespace engine
