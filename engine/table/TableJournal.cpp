// SPDX-License-Identifier: MIT
// Writes, applies, checkpoints and replays the change records of a table's journal.
#include "table/TableJournal.h"

#include "EngineError.h"
#include "io/Coding.h"
#include "io/DiskFile.h"
#include "io/Hash64.h"
#include "table/JournalFormat.h"
#include "table/JournalFormatV1.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace engine {

namespace {

using namespace journal;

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

// Writes pages into a file, joining pages that follow each other into one write (of at most
// kRunBytes): a batch of appends touches thousands of adjacent pages.
class RunWriter {
public:
    explicit RunWriter(File &file) : m_file(file) {}
    RunWriter(const RunWriter &) = delete;
    RunWriter &operator=(const RunWriter &) = delete;

    void add(uint64_t offset, const uint8_t *bytes, size_t length)
    {
        if (m_length > 0 && (offset != m_offset + m_length || m_length + length > kRunBytes))
            flush();
        if (m_length == 0) {
            m_offset = offset;
            m_first = bytes;
        } else {
            if (m_first) {
                m_run.assign(m_first, m_first + m_length);
                m_first = nullptr;
            }
            m_run.insert(m_run.end(), bytes, bytes + length);
        }
        m_length += length;
    }

    void flush()
    {
        if (m_length == 0)
            return;
        m_file.writeAt(m_offset, m_first ? m_first : m_run.data(), m_length);
        m_length = 0;
        m_first = nullptr;
        m_run.clear();
    }

private:
    static constexpr size_t kRunBytes = size_t(1) << 20;
    File &m_file;
    uint64_t m_offset = 0;
    size_t m_length = 0;
    const uint8_t *m_first = nullptr; // the run's only piece, written from where it lies
    std::vector<uint8_t> m_run;
};

} // namespace

TableJournal::TableJournal(std::string path) : m_path(std::move(path))
{
    // Tells this object's records from those another program (or an earlier run) wrote at the
    // same place of the journal.
    const uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(::getpid()) << 32) ^ reinterpret_cast<uintptr_t>(this);
    m_tagState = fnv(reinterpret_cast<const uint8_t *>(&seed), sizeof seed);
}

uint64_t TableJournal::nextRunTag() noexcept
{
    // splitmix64: every run of this object gets another tag, and those of other objects differ
    // by their seeds.
    uint64_t z = (m_tagState += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

namespace {

// Whether h (kRecordHeaderSize bytes) holds the magic of a record whose body checksum is FNV-1a
// (an earlier build's).
bool fnvBody(const uint8_t *h)
{
    return std::memcmp(h + kRecordMagic, kMagicFnvBody, sizeof kMagicFnvBody) == 0;
}

// Whether h (kRecordHeaderSize bytes) is a record header with its checksum right.
bool wholeHeader(const uint8_t *h)
{
    return (std::memcmp(h + kRecordMagic, kMagic, sizeof kMagic) == 0 || fnvBody(h)) &&
        get64(h + kRecordHeaderChecksum) == fnv(h, kRecordHeaderChecksum);
}

// Whether h (v1::kRecordHeaderSize bytes) is a record header of the previous layout with its
// checksum right.
bool wholeHeaderV1(const uint8_t *h)
{
    return std::memcmp(h + v1::kRecordMagic, v1::kMagic, sizeof v1::kMagic) == 0 &&
        get64(h + v1::kRecordHeaderChecksum) == fnv(h, v1::kRecordHeaderChecksum);
}

// Bytes of the record whose header is h: the header and its entries.
uint64_t recordLength(File &journal, uint64_t offset, const uint8_t *h)
{
    uint64_t at = offset + kRecordHeaderSize;
    const uint32_t count = get32(h + kRecordEntryCount);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t entry[kEntryHeaderSize];
        if (journal.readAt(at, entry, sizeof entry) != sizeof entry)
            return 0;
        at += kEntryHeaderSize + get32(entry + kEntryLength);
    }
    return at - offset;
}

const uint8_t kZeroHeader[kRecordHeaderSize] = {};

// Whether the disk has room for the journal to grow to end (the room is set aside then): on a
// nearly full disk a record is written without the zeros after it, which must not cost a change.
bool roomFor(File &journal, uint64_t from, uint64_t end)
{
    try {
        journal.reserve(from, end - from);
        return true;
    } catch (const EngineError &) {
        return false;
    }
}

} // namespace

std::pair<uint64_t, uint64_t> TableJournal::runEnd(File &journal)
{
    uint64_t at = 0;
    uint64_t last = 0;
    uint64_t tag = 0;
    for (uint32_t sequence = 0;; ++sequence) {
        uint8_t h[kRecordHeaderSize];
        if (journal.readAt(at, h, sizeof h) != sizeof h || !wholeHeader(h) || get32(h + kRecordSequence) != sequence ||
            (sequence > 0 && get64(h + kRecordRunTag) != tag))
            return {at, last};
        tag = get64(h + kRecordRunTag);
        const uint64_t length = recordLength(journal, at, h);
        if (length == 0)
            return {at, last};
        last = get64(h + kRecordHeaderChecksum);
        at += length;
    }
}

// The old bytes of a region as the base file holds them (short at its end).
uint64_t TableJournal::oldHashOf(File &base, uint64_t offset, size_t length)
{
    std::vector<uint8_t> old(length);
    const size_t got = base.readAt(offset, old.data(), length);
    return fnv(old.data(), got) + got;
}

void TableJournal::cutTo(File &file, uint64_t size, uint64_t guard)
{
    if (file.size() <= guard) {
        file.truncate(size);
        return;
    }
    // Bytes from guard on are a later record's pages, written straight into the file and synced
    // before that record: what the cut would have left as zeros below them is zeroed instead.
    if (size >= guard)
        return;
    std::vector<uint8_t> zeros(static_cast<size_t>(std::min<uint64_t>(guard - size, kDirectChunk)), 0);
    for (uint64_t at = size; at < guard;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(zeros.size(), guard - at));
        file.writeAt(at, zeros.data(), n);
        at += n;
    }
}

void TableJournal::applyTo(File &file, const FileSizes &sizes, const std::vector<Entry> &entries, uint8_t which,
                           bool headerLast, uint64_t guard)
{
    if (sizes.lowWater < sizes.oldSize && file.size() > sizes.lowWater)
        cutTo(file, sizes.lowWater, guard);
    // Record pages before the header page, so a reader never counts a record not yet written.
    RunWriter writer(file);
    for (int pass = 0; pass < 2; ++pass) {
        for (const Entry &e : entries) {
            if (e.file != which || e.offset >= guard)
                continue;
            const bool isHeader = headerLast && e.offset == 0;
            if ((pass == 0) == isHeader)
                continue;
            writer.add(e.offset, e.bytes, static_cast<size_t>(std::min<uint64_t>(e.length, guard - e.offset)));
        }
        writer.flush();
    }
    const uint64_t size = file.size();
    if (size > sizes.newSize)
        cutTo(file, sizes.newSize, guard);
    else if (size < sizes.newSize)
        file.truncate(sizes.newSize);
}

void TableJournal::collect(OverlayFile &overlay, uint8_t which, FileSizes &sizes, std::vector<Entry> &entries,
                           std::vector<Entry> &direct)
{
    sizes.oldSize = overlay.oldSize();
    sizes.newSize = overlay.newSize();
    sizes.lowWater = std::min(sizes.oldSize, overlay.lowWater());
    // Pages wholly past the old end of a file the change did not cut hold no old bytes: many of
    // them go straight into the file instead of the journal.
    const bool mayGoDirect = sizes.lowWater == sizes.oldSize;
    std::vector<Entry> fresh;
    uint64_t freshBytes = 0;
    for (const auto &[number, page] : overlay.pages()) {
        const uint64_t offset = number * OverlayFile::kPageSize;
        if (offset >= sizes.newSize)
            continue;
        const size_t length = static_cast<size_t>(std::min<uint64_t>(OverlayFile::kPageSize, sizes.newSize - offset));
        const Entry e{which, offset, 0, page.data(), length};
        if (mayGoDirect && offset >= sizes.oldSize) {
            fresh.push_back(e);
            freshBytes += length;
        } else {
            entries.push_back(e);
        }
    }
    // The tail lies wholly past the old end (it starts at the page after it).
    const size_t tailSize = overlay.tailSize();
    const uint64_t tailStart = overlay.tailStart();
    const bool goDirect = mayGoDirect && freshBytes + tailSize >= kDirectBytes;
    std::vector<Entry> &into = goDirect ? direct : entries;
    into.insert(into.end(), fresh.begin(), fresh.end());
    // In the journal every entry is one page at most, as recovery checks them page by page.
    const size_t piece = goDirect ? kDirectChunk : OverlayFile::kPageSize;
    for (size_t at = 0; at < tailSize;) {
        size_t run = 0;
        const uint8_t *bytes = overlay.tailRun(at, run);
        run = std::min(run, piece);
        into.push_back({which, tailStart + at, 0, bytes, run});
        at += run;
    }
}

bool TableJournal::exists() const
{
    return fileExists(m_path);
}

void TableJournal::forget() noexcept
{
    m_end = 0;
    m_lastOffset = 0;
    m_sequence = 0;
    m_lastHeader.clear();
    m_suspect = false;
}

DiskFile *TableJournal::file(bool create, bool *created)
{
    const std::optional<DiskFile::Identity> named = identityOf(m_path);
    if (created)
        *created = !named;
    if (m_file && named && *named == m_fileIdentity)
        return m_file.get();
    m_file.reset();
    if (!named && !create)
        return nullptr;
    std::unique_ptr<DiskFile> opened =
        DiskFile::open(m_path, create ? DiskFile::Mode::OpenOrCreate : DiskFile::Mode::ReadWrite);
    m_fileIdentity = opened->identity();
    m_file = std::move(opened);
    return m_file.get();
}

bool TableJournal::pending()
{
    if (m_suspect)
        return true;
    try {
        const std::optional<DiskFile::Identity> named = identityOf(m_path);
        if (!named) {
            // Never written, or another program finished it (syncing the files) and removed it.
            forget();
            return false;
        }
        // The file this object keeps open when the name still leads to it, else the one there
        // now, for reading only (also in a folder this program may not write).
        std::unique_ptr<DiskFile> other;
        File *file = m_file.get();
        if (!m_file || *named != m_fileIdentity) {
            other = DiskFile::open(m_path, DiskFile::Mode::ReadOnly);
            file = other.get();
        }
        uint8_t h[kRecordHeaderSize];
        const size_t got = file->readAt(m_lastOffset, h, sizeof h);
        const bool read = got == sizeof h;
        // With no run of its own, this object owes nothing unless a run starts at offset 0
        // (another program's, written after this one's checkpoint), or a record of the previous
        // layout lies there (a crash of a build before the runs left it). Otherwise the header
        // of its last record must be where it wrote it: another program that found this run
        // recovered it and removed the file, and one that wrote after it began its own file.
        if (m_end == 0)
            return (read && wholeHeader(h)) || (got >= v1::kRecordHeaderSize && wholeHeaderV1(h));
        return !read || std::memcmp(h, m_lastHeader.data(), sizeof h) != 0;
    } catch (const EngineError &) {
        return true;
    }
}

bool TableJournal::write(OverlayFile &dbfOverlay, OverlayFile *mdxOverlay, bool durable)
{
    FileSizes sizes[2];
    std::vector<Entry> entries;
    std::vector<Entry> direct;
    collect(dbfOverlay, kFileDbf, sizes[0], entries, direct);
    if (mdxOverlay)
        collect(*mdxOverlay, kFileMdx, sizes[1], entries, direct);
    OverlayFile *overlays[2] = {&dbfOverlay, mdxOverlay};
    if (entries.empty() && direct.empty() && sizes[0].oldSize == sizes[0].newSize &&
        (!mdxOverlay || sizes[1].oldSize == sizes[1].newSize))
        return false;

    // Where each file's pages written straight into it begin: marked in the record by an entry
    // of no bytes, so that replaying the records before it leaves those pages alone.
    uint64_t directFrom[2] = {UINT64_MAX, UINT64_MAX};
    for (const Entry &e : direct)
        directFrom[e.file] = std::min(directFrom[e.file], e.offset);
    const size_t markers = (directFrom[0] != UINT64_MAX ? 1 : 0) + (directFrom[1] != UINT64_MAX ? 1 : 0);

    size_t total = kRecordHeaderSize + markers * kEntryHeaderSize;
    for (Entry &e : entries) {
        total += kEntryHeaderSize + e.length;
        File &base = overlays[e.file]->base();
        e.oldHash = e.offset < std::min(sizes[e.file].lowWater, sizes[e.file].oldSize)
            ? oldHashOf(base, e.offset, static_cast<size_t>(std::min<uint64_t>(e.length, sizes[e.file].lowWater - e.offset)))
            : 0;
    }
    // A run goes on only in the file that holds its records: when the name leads to no file or
    // another one now (another program recovered the journal and removed it), a new run begins.
    if (m_end > 0 && (!m_file || identityOf(m_path) != std::optional<DiskFile::Identity>(m_fileIdentity)))
        forget();
    if (m_end == 0) {
        m_runTag = nextRunTag();
        m_sequence = 0;
    }
    std::vector<uint8_t> journal(total, 0);
    uint8_t *h = journal.data();
    std::memcpy(h + kRecordMagic, kMagic, sizeof kMagic);
    put32(h + kRecordEntryCount, static_cast<uint32_t>(entries.size() + markers));
    put32(h + kRecordSequence, m_sequence);
    put64(h + kRecordRunTag, m_runTag);
    for (int f = 0; f < 2; ++f) {
        put64(h + sizeOffset(f, kSizesOld), sizes[f].oldSize);
        put64(h + sizeOffset(f, kSizesNew), sizes[f].newSize);
        put64(h + sizeOffset(f, kSizesLowWater), sizes[f].lowWater);
    }
    size_t pos = kRecordHeaderSize;
    for (Entry &e : entries) {
        uint8_t *p = journal.data() + pos;
        p[kEntryFile] = e.file;
        put32(p + kEntryLength, static_cast<uint32_t>(e.length));
        put64(p + kEntryOffset, e.offset);
        put64(p + kEntryOldChecksum, e.oldHash);
        std::memcpy(p + kEntryHeaderSize, e.bytes, e.length);
        // From here the pages are applied from the journal's copy, which outlives the overlays'.
        e.bytes = p + kEntryHeaderSize;
        pos += kEntryHeaderSize + e.length;
    }
    for (uint8_t f = 0; f < 2; ++f) {
        if (directFrom[f] == UINT64_MAX)
            continue;
        uint8_t *p = journal.data() + pos;
        p[kEntryFile] = f;
        p[kEntryFlags] = kEntryDirect;
        put64(p + kEntryOffset, directFrom[f]);
        pos += kEntryHeaderSize;
    }
    // The body holds every page the journal takes in (up to kDirectBytes of new ones): summed
    // by words, not bytes.
    put64(h + kRecordBodyChecksum, hash64(journal.data() + kRecordHeaderSize, total - kRecordHeaderSize));
    put64(h + kRecordHeaderChecksum, fnv(h, kRecordHeaderChecksum));

    m_bytes.clear();
    m_entries.clear();
    File *bases[2] = {&dbfOverlay.base(), mdxOverlay ? &mdxOverlay->base() : nullptr};
    bool grew[2] = {false, false};
    bool reserved[2] = {false, false};
    // Until the record is whole and durable no old byte of the table files changes; a failure
    // leaves them as they were (bytes written past their ends are cut off again, room set aside
    // given back).
    auto cutBack = [&] {
        for (int f = 0; f < 2; ++f) {
            if (!grew[f] && !reserved[f])
                continue;
            try {
                bases[f]->truncate(sizes[f].oldSize);
            } catch (...) {
            }
        }
    };
    // The room the files grow by is set aside before anything else: a change the journal has
    // decided must never fail to reach the files for want of space (the journal would hold it
    // while the disk stays full, and the table could not be opened meanwhile).
    for (int f = 0; f < 2; ++f) {
        if (!bases[f] || sizes[f].newSize <= sizes[f].oldSize)
            continue;
        reserved[f] = true;
        try {
            bases[f]->reserve(sizes[f].oldSize, sizes[f].newSize - sizes[f].oldSize);
        } catch (...) {
            cutBack();
            throw;
        }
    }
    if (!direct.empty()) {
        // The new pages go straight into the files, durable before the record that counts them.
        // Older records stay in the journal: replaying them leaves the pages past the record's
        // marker alone (applyTo's guard).
        try {
            for (uint8_t f = 0; f < 2; ++f) {
                if (!bases[f])
                    continue;
                RunWriter writer(*bases[f]);
                for (const Entry &e : direct) {
                    if (e.file != f)
                        continue;
                    grew[f] = true;
                    writer.add(e.offset, e.bytes, e.length);
                }
                writer.flush();
            }
            if (durable)
                for (int f = 0; f < 2; ++f)
                    if (grew[f])
                        bases[f]->sync();
        } catch (...) {
            cutBack();
            throw;
        }
    }

    bool created = false;
    try {
        DiskFile *file = this->file(true, &created);
        const uint64_t end = m_end + journal.size();
        const uint64_t grownEnd = (end + kGrowBytes - 1) / kGrowBytes * kGrowBytes;
        // A new journal file takes its first record alone: a table that makes one change and
        // closes (the table tool) then writes and syncs no step of zeros it never uses.
        if (created || end <= file->size() || !roomFor(*file, m_end, grownEnd)) {
            file->writeAt(m_end, journal.data(), journal.size());
        } else {
            // The file grows by a step of zeros past the record, written with it, so that the
            // records after it overwrite bytes the file has and their syncs write no new size.
            std::vector<uint8_t> grown(journal);
            grown.resize(static_cast<size_t>(grownEnd - m_end), 0);
            file->writeAt(m_end, grown.data(), grown.size());
        }
        if (durable) {
            file->sync();
            if (created)
                syncFolder(m_path); // the journal's name must survive a power cut too
        }
    } catch (...) {
        try {
            if (m_end == 0 || created) {
                m_file.reset();
                removeFile(m_path);
            } else if (DiskFile *file = this->file(false)) {
                file->writeAt(m_end, kZeroHeader, sizeof kZeroHeader);
            }
        } catch (...) {
            m_suspect = true; // the next look recovers whatever the journal holds
        }
        cutBack();
        // The records before this one are in the files already: a checkpoint gives their room
        // in the journal back, which a smaller change may need when the disk is full.
        if (m_end > 0 && !m_suspect) {
            try {
                checkpoint(*bases[0], bases[1], durable);
            } catch (...) {
            }
        }
        throw;
    }
    m_lastOffset = m_end;
    m_lastHeader.assign(journal.begin(), journal.begin() + kRecordHeaderSize);
    ++m_sequence;
    m_end += journal.size();
    m_bytes = std::move(journal); // the entries' pointers move with the buffer
    m_sizes[0] = sizes[0];
    m_sizes[1] = sizes[1];
    m_entries = std::move(entries);
    return true;
}

void TableJournal::apply(File &dbfFile, File *mdxFile)
{
    applyTo(dbfFile, m_sizes[0], m_entries, kFileDbf, true);
    if (mdxFile)
        applyTo(*mdxFile, m_sizes[1], m_entries, kFileMdx, false);
}

void TableJournal::checkpoint(File &dbfFile, File *mdxFile, bool durable)
{
    if (m_end == 0)
        return;
    // The files first: only once they hold every change durably may the journal forget them.
    if (durable) {
        dbfFile.sync();
        if (mdxFile)
            mdxFile->sync();
    }
    // The run ends durably before the next one's first record overwrites any of its records.
    if (DiskFile *file = this->file(false)) {
        file->writeAt(0, kZeroHeader, sizeof kZeroHeader);
        if (durable)
            file->sync();
    }
    forget();
}

void TableJournal::close(File &dbfFile, File *mdxFile, bool durable)
{
    if (pending())
        return; // records of another program, or to recover: the next opening finishes them
    if (m_end > 0 && durable) {
        dbfFile.sync();
        if (mdxFile)
            mdxFile->sync();
    }
    if (exists())
        remove();
}

void TableJournal::remove()
{
    m_file.reset();
    removeFile(m_path);
    m_entries.clear();
    m_bytes.clear();
    forget();
}

bool TableJournal::recover(File &dbfFile, File *mdxFile, bool durable)
{
    std::vector<uint8_t> journal;
    std::vector<Record> records;
    switch (load(dbfFile, mdxFile, journal, records)) {
    case Loaded::None:
        forget();
        return false;
    case Loaded::Unusable:
        remove();
        return false;
    case Loaded::Records:
        break;
    }
    replayRecords(dbfFile, mdxFile, records);
    if (durable) {
        dbfFile.sync();
        if (mdxFile)
            mdxFile->sync();
    }
    remove();
    return true;
}

bool TableJournal::replay(File &dbfFile, File *mdxFile)
{
    std::vector<uint8_t> journal;
    std::vector<Record> records;
    if (load(dbfFile, mdxFile, journal, records) != Loaded::Records)
        return false;
    replayRecords(dbfFile, mdxFile, records);
    return true;
}

std::string TableJournal::stamp() const
{
    struct stat st {};
    if (::stat(m_path.c_str(), &st) != 0)
        return {};
    // The file is written in place, its size kept: where its run ends tells one record from
    // the next even within one tick of the clock that stamps the file.
    std::pair<uint64_t, uint64_t> end{0, 0};
    try {
        auto file = DiskFile::open(m_path, DiskFile::Mode::ReadOnly);
        end = runEnd(*file);
    } catch (const EngineError &) {
    }
    return std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) +
        '.' + std::to_string(st.st_mtim.tv_nsec) + ':' + std::to_string(end.first) + ':' + std::to_string(end.second);
}

void TableJournal::replayRecords(File &dbfFile, File *mdxFile, const std::vector<Record> &records)
{
    // Each record's guard: the lowest point from which a later record wrote pages straight into
    // the file; the record neither writes nor cuts there.
    std::vector<std::array<uint64_t, 2>> guards(records.size());
    uint64_t guard[2] = {UINT64_MAX, UINT64_MAX};
    for (size_t i = records.size(); i-- > 0;) {
        guards[i] = {guard[0], guard[1]};
        for (int f = 0; f < 2; ++f)
            guard[f] = std::min(guard[f], records[i].directFrom[f]);
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const Record &r = records[i];
        applyTo(dbfFile, r.sizes[0], r.entries, kFileDbf, true, guards[i][0]);
        if (mdxFile)
            applyTo(*mdxFile, r.sizes[1], r.entries, kFileMdx, false, guards[i][1]);
    }
}

bool TableJournal::readRecord(const std::vector<uint8_t> &journal, size_t start, const RecordLayout &layout,
                              bool withMdx, Record &record, size_t &end)
{
    const uint8_t *h = journal.data() + start;
    for (int f = 0; f < 2; ++f) {
        const uint8_t *sizes = h + layout.sizes + static_cast<size_t>(f) * kFileSizesLength;
        record.sizes[f].oldSize = get64(sizes + kSizesOld);
        record.sizes[f].newSize = get64(sizes + kSizesNew);
        record.sizes[f].lowWater = get64(sizes + kSizesLowWater);
    }
    const uint32_t count = get32(h + layout.entryCount);
    size_t pos = start + layout.headerSize;
    for (uint32_t i = 0; i < count; ++i) {
        if (pos + kEntryHeaderSize > journal.size())
            return false;
        const uint8_t *p = journal.data() + pos;
        Entry e{p[kEntryFile], get64(p + kEntryOffset), get64(p + kEntryOldChecksum), p + kEntryHeaderSize,
                get32(p + kEntryLength)};
        const uint8_t flags = layout.entryFlags ? p[kEntryFlags] : 0;
        if (e.file > kFileMdx || e.length > OverlayFile::kPageSize || pos + kEntryHeaderSize + e.length > journal.size() ||
            (e.file == kFileMdx && !withMdx) || (flags & ~kEntryDirect) != 0 || (flags != 0 && e.length != 0))
            return false;
        if (flags == kEntryDirect)
            record.directFrom[e.file] = std::min(record.directFrom[e.file], e.offset);
        else
            record.entries.push_back(e);
        pos += kEntryHeaderSize + e.length;
    }
    const size_t bodySize = pos - start - layout.headerSize;
    const uint64_t sum =
        layout.fnvBody ? fnv(h + layout.headerSize, bodySize) : hash64(h + layout.headerSize, bodySize);
    if (get64(h + layout.bodyChecksum) != sum)
        return false;
    end = pos;
    return true;
}

void TableJournal::readRun(const std::vector<uint8_t> &journal, bool withMdx, std::vector<Record> &records)
{
    // The complete records of the run that starts at offset 0, in order; the first incomplete or
    // damaged one, or one of another run, ends it.
    constexpr RecordLayout layout{kRecordHeaderSize, kRecordEntryCount, kRecordSizes, kRecordBodyChecksum, true, false};
    constexpr RecordLayout fnvLayout{kRecordHeaderSize, kRecordEntryCount, kRecordSizes, kRecordBodyChecksum, true, true};
    size_t start = 0;
    uint64_t runTag = 0;
    while (start + kRecordHeaderSize <= journal.size()) {
        const uint8_t *h = journal.data() + start;
        if (!wholeHeader(h) || get32(h + kRecordSequence) != records.size() ||
            (!records.empty() && get64(h + kRecordRunTag) != runTag))
            break;
        runTag = get64(h + kRecordRunTag);
        Record record;
        if (!readRecord(journal, start, fnvBody(h) ? fnvLayout : layout, withMdx, record, start))
            break;
        records.push_back(std::move(record));
    }
}

void TableJournal::readRecordsV1(const std::vector<uint8_t> &journal, bool withMdx, std::vector<Record> &records)
{
    // The complete records from offset 0, in order; the first incomplete or damaged one ends
    // the journal. The writer's tags are not read: the file held only the records since the last
    // checkpoint, which emptied it.
    constexpr RecordLayout layout{v1::kRecordHeaderSize, v1::kRecordEntryCount, v1::kRecordSizes,
                                  v1::kRecordBodyChecksum, false, true};
    size_t start = 0;
    while (start + v1::kRecordHeaderSize <= journal.size()) {
        if (!wholeHeaderV1(journal.data() + start))
            break;
        Record record;
        if (!readRecord(journal, start, layout, withMdx, record, start))
            break;
        records.push_back(std::move(record));
    }
}

TableJournal::Loaded TableJournal::load(File &dbfFile, File *mdxFile, std::vector<uint8_t> &journal,
                                        std::vector<Record> &records)
{
    if (!exists())
        return Loaded::None;
    {
        std::unique_ptr<DiskFile> file;
        try {
            file = DiskFile::open(m_path, DiskFile::Mode::ReadOnly);
        } catch (const EngineError &e) {
            if (e.code() == CVE_E_NOT_FOUND)
                return Loaded::None; // finished and removed by its own program meanwhile
            throw;
        }
        const uint64_t size = file->size();
        // A journal is never larger than the files it describes plus its bookkeeping.
        const uint64_t limit = dbfFile.size() + (mdxFile ? mdxFile->size() : 0) + (uint64_t(1) << 30);
        if (size > limit)
            return Loaded::Unusable;
        journal.resize(static_cast<size_t>(size));
        if (file->readAt(0, journal.data(), journal.size()) != journal.size())
            journal.clear();
    }

    auto discard = [] { return Loaded::Unusable; };

    const bool previousLayout = journal.size() >= v1::kRecordHeaderSize && wholeHeaderV1(journal.data());
    if (previousLayout)
        readRecordsV1(journal, mdxFile != nullptr, records);
    else
        readRun(journal, mdxFile != nullptr, records);
    if (records.empty())
        return discard();

    // Every page the records overwrote must still hold its oldest old bytes or the new bytes of
    // one of the records (the files may hold any state between the first and the last).
    File *files[2] = {&dbfFile, mdxFile};
    for (int f = 0; f < 2; ++f) {
        if (!files[f])
            continue;
        uint64_t lowest = UINT64_MAX;
        uint64_t highest = 0;
        for (const Record &r : records) {
            lowest = std::min({lowest, r.sizes[f].lowWater, r.sizes[f].newSize});
            highest = std::max({highest, r.sizes[f].oldSize, r.sizes[f].newSize});
        }
        // A file may reach past every record's size: the pages of a change that went straight
        // into it before the change's own record was whole (replaying cuts them away). The
        // previous layout's writer emptied the journal before it wrote such pages, so there a
        // larger file was put in place since.
        const uint64_t size = files[f]->size();
        if (size < lowest || (previousLayout && size > highest))
            return discard();
    }
    struct Version {
        uint64_t hash;
        size_t length;
    };
    struct PageVersions {
        bool constrained = false;
        uint64_t oldHash = 0;
        size_t oldLength = 0;
        size_t length = 0;
        std::vector<Version> versions;
    };
    // Bytes at or past a point a record cut its file to may be anything in between (cut away,
    // zeros, a later record's): pages that reach there are not checked.
    uint64_t cut[2] = {UINT64_MAX, UINT64_MAX};
    for (const Record &r : records)
        for (int f = 0; f < 2; ++f)
            if (r.sizes[f].lowWater < r.sizes[f].oldSize)
                cut[f] = std::min(cut[f], r.sizes[f].lowWater);
    std::map<std::pair<uint8_t, uint64_t>, PageVersions> pages;
    for (const Record &r : records) {
        for (const Entry &e : r.entries) {
            auto [it, first] = pages.try_emplace({e.file, e.offset});
            PageVersions &v = it->second;
            const FileSizes &s = r.sizes[e.file];
            if (first && e.offset < std::min(s.lowWater, s.oldSize)) {
                v.constrained = true;
                v.oldHash = e.oldHash;
                v.oldLength = static_cast<size_t>(std::min<uint64_t>(e.length, s.lowWater - e.offset));
            }
            v.length = std::max(v.length, e.length);
            v.versions.push_back({fnv(e.bytes, e.length) + e.length, e.length});
        }
    }
    for (const auto &[where, v] : pages) {
        // A page past the file's end before the first record touched it may hold anything.
        if (!v.constrained || where.second + OverlayFile::kPageSize > cut[where.first])
            continue;
        File &file = *files[where.first];
        std::vector<uint8_t> now(v.length);
        const size_t got = file.readAt(where.second, now.data(), v.length);
        bool known = oldHashOf(file, where.second, v.oldLength) == v.oldHash;
        for (size_t k = 0; !known && k < v.versions.size(); ++k)
            known = v.versions[k].length <= got &&
                fnv(now.data(), v.versions[k].length) + v.versions[k].length == v.versions[k].hash;
        if (!known)
            return discard();
    }
    return Loaded::Records;
}

} // namespace engine
