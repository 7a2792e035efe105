// SPDX-License-Identifier: MIT
// The redo journal that makes each change of a table atomic and durable. Beside the table as
// "<table file name>-journal": a run of change records, one written per change, present from a
// table's first change until the table is closed (or after a crash).
//
// Each change record is a header (the files' old and new sizes, the run's tag and the record's
// sequence number, checksums) followed by page entries (a page's offset, the checksum of its old
// bytes, its new bytes); JournalFormat.h lays them out byte by byte (and JournalFormatV1.h the
// previous layout, whose records recovery replays too).
//
// A change is decided once its record is complete and durable: the record is written and the
// journal synced (one sync; the folder too when the journal file is new) before the first byte
// of a table file changes, so an incomplete record (the last one, cut by a crash) means the
// files are untouched by it. Applying writes the record's pages into the files (the DBF's
// record pages, then its header page, then the MDX pages; adjacent pages in one write) without
// syncing them: the journal keeps every change since the last checkpoint, so a power cut that
// loses those writes is repaired by replaying it. A checkpoint syncs both files and only then
// ends the run; it runs when the run grows past kCheckpointBytes and when the table is closed
// (the journal is removed then).
//
// The journal file is kept from run to run and written in place, so that the sync of a record
// writes its bytes only, not a new file size: a run starts at offset 0, each record goes where
// the one before it ended, and the file grows only when a record reaches past its end, by a
// zero-filled step of kGrowBytes (the first record of a new journal file is written alone, so a
// table that makes one change and closes syncs no zeros). Rules of order:
//  (a) A record counts only as part of the run that starts at offset 0: the record there has
//      sequence number 0, and each later one the run's tag and the next number. Bytes past the
//      run's last record (zeros, or records of earlier runs, which carry other tags) end it.
//  (b) A checkpoint syncs both files, then overwrites the header of the record at offset 0 with
//      zeros and syncs the journal, and only then may a new run's first record go to offset 0.
//      So a crash while that record is written finds no run of the old one's records (whose
//      replay of a part, cut where the new record ends, would take the files back).
//  (c) A record that fails to be written gets its header overwritten with zeros (the journal
//      file is removed when it was the run's first), so a change reported failed never counts.
//
// Before the record is written, the room the files grow by is set aside (fallocate, keeping
// their sizes), so a decided change never meets a full disk when it is applied.
//
// Pages a change adds wholly beyond a file's old end go into its record like any other while they
// are up to kDirectBytes (a search's batch of appended results): the one sync of the journal then
// decides the change, and the files get theirs at the next checkpoint. They cost writing them
// twice (into the journal, then into the file) and a checkpoint (three syncs) once a run holds
// kCheckpointBytes, which is eight times kDirectBytes: a change of that size pays at most an
// eighth of a checkpoint, where writing its pages straight in costs a whole sync more.
//
// Past kDirectBytes (e.g. a large batch of appends) the new pages are not copied into the
// journal: they are written into the file and synced before the record, which then holds only
// the pages that overwrite old bytes, the new sizes and a marker of where the pages written
// straight in begin: two syncs, the file's and the journal's, since a sync of the journal makes
// no other file's pages durable. A crash before the record is durable leaves only bytes past the
// files' ends, which nothing reads and which replaying the records before it cuts away. The
// records before it stay in the journal (no checkpoint first): when they are replayed, nothing at
// or past the marker of a later record is written or cut (a cut below it writes zeros up to it
// instead), so those pages keep the bytes written there.
//
// Recovery (at opening, and before a change or a look at the files when the journal holds
// records this object cannot vouch for) replays every complete record of the run in order and
// syncs the files, then removes the journal; replaying records the files already hold is
// harmless. Before anything is written, every page the records overwrote must hold its oldest
// old bytes or the new bytes of one of the records; otherwise the files were replaced since and
// the journal is discarded.
#pragma once

#include "io/DiskFile.h"
#include "table/OverlayFile.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace engine {

class TableJournal {
public:
    // Size of a run past which a change also checkpoints.
    static constexpr uint64_t kCheckpointBytes = uint64_t(4) << 20;
    // The step, in zeros, by which the journal file grows when a record reaches past its end.
    static constexpr uint64_t kGrowBytes = uint64_t(256) << 10;
    // New pages beyond a file's end from which a change writes them straight into the file
    // (two syncs) instead of into its record (one sync).
    static constexpr uint64_t kDirectBytes = uint64_t(512) << 10;
    // The most those pages are written in at once.
    static constexpr size_t kDirectChunk = size_t(1) << 20;

    explicit TableJournal(std::string path);

    const std::string &path() const noexcept { return m_path; }
    // Whether a journal file lies beside the table.
    bool exists() const;
    // Whether the journal holds records that this object did not write and apply itself (a
    // crashed program's, another program's, a tail a failed write left): they must be recovered
    // before the files are changed or trusted. Throws nothing; an unreadable journal is pending.
    bool pending();
    // Bytes of the records this object wrote since the last checkpoint (its run).
    uint64_t size() const noexcept { return m_end; }

    // Writes what the overlays hold as the run's next record; with durable, syncs it (and its
    // folder when the journal file is new; and the new pages written straight into the files before
    // it). From then on the change is decided: it is in the files, or the next look puts it there.
    // Leaves the overlays as they are. False, writing nothing, when the overlays hold no change.
    // The file stays open from record to record; when the name leads to no file or another one
    // than this object's run is in, a new run begins in the file under the name.
    // Sets aside the room the files grow by first (File::reserve), so that applying a decided
    // change never fails for want of space. Throws EngineError (CVE_E_IO) naming the file that
    // failed; the table files then hold what they held before and the journal nothing new (one
    // this object created is removed; when the journal itself could not be written, its earlier
    // records, which the files hold already, are checkpointed away).
    bool write(OverlayFile &dbf, OverlayFile *mdx, bool durable);
    // Writes the pages of the record last written into the table files (the overlays' base
    // files) and gives them their new sizes; no sync. Doing it again is harmless. Throws
    // EngineError (CVE_E_IO) on failure; the record stays in the journal.
    void apply(File &dbf, File *mdx);
    // Syncs the table files (with durable) and then ends the run: the header at offset 0 becomes
    // zeros, synced with durable, before any later record is written. Throws EngineError.
    void checkpoint(File &dbf, File *mdx, bool durable);
    // A checkpoint, then removes the journal file: the table is being closed. Only when this
    // object wrote to the journal; another program's journal is left to its own program.
    void close(File &dbf, File *mdx, bool durable);
    // Removes the journal file. Throws EngineError (CVE_E_IO) on failure.
    void remove();

    // Finishes what the journal holds (a crashed program's changes, or changes whose writing
    // into the files failed): replays every complete record that matches the files, syncs them,
    // and removes the journal (a journal that does not match, or holds no complete record, is
    // removed without touching the files). The caller holds the table's change lock. True when
    // pages were applied.
    bool recover(File &dbf, File *mdx, bool durable);
    // For a reader that may not write: replays every complete record that matches the files
    // into dbf and mdx (overlays that keep the writes in memory), syncing and removing nothing.
    // True when pages were applied; false when there is no journal, or one recover() would
    // discard. Throws EngineError when the journal cannot be read.
    bool replay(File &dbf, File *mdx);
    // Changes whenever the journal file does (written, its run ended, removed); empty when there
    // is none.
    std::string stamp() const;

private:
    struct FileSizes {
        uint64_t oldSize = 0;
        uint64_t newSize = 0;
        uint64_t lowWater = 0;
    };
    struct Entry {
        uint8_t file;
        uint64_t offset;
        uint64_t oldHash;
        const uint8_t *bytes;
        size_t length;
    };
    struct Record {
        FileSizes sizes[2];
        std::vector<Entry> entries;
        // Per file, where pages written straight into it begin (UINT64_MAX: none).
        uint64_t directFrom[2] = {UINT64_MAX, UINT64_MAX};
    };

    std::string m_path;
    // The record last written (its bytes, sizes and entries, which point into the bytes), kept
    // until it has been applied.
    std::vector<uint8_t> m_bytes;
    FileSizes m_sizes[2];
    std::vector<Entry> m_entries;
    uint64_t m_end = 0;        // where this object's next record goes; 0: its run is empty
    uint64_t m_lastOffset = 0; // where this object's last record starts
    uint64_t m_runTag = 0;     // the tag of this object's run
    uint32_t m_sequence = 0;   // the sequence number of the run's next record
    std::vector<uint8_t> m_lastHeader; // the header of this object's last record
    bool m_suspect = false;    // a failed write may have left bytes this object cannot vouch for
    // The journal file, kept open from change to change while the path names it.
    std::unique_ptr<DiskFile> m_file;
    DiskFile::Identity m_fileIdentity;
    uint64_t m_tagState = 0;   // draws the run tags

    // What load() found: no journal (or it went meanwhile), one to discard (no complete record,
    // too large, or not matching the files: they were replaced since), or records to replay.
    enum class Loaded { None, Unusable, Records };
    // Reads the journal's complete records (their entries point into bytes) and checks them
    // against the files as recovery does.
    Loaded load(File &dbf, File *mdx, std::vector<uint8_t> &bytes, std::vector<Record> &records);
    // Where the two record layouts (JournalFormat.h, JournalFormatV1.h) differ.
    struct RecordLayout {
        size_t headerSize;
        size_t entryCount;
        size_t sizes;        // the DBF's three sizes, then the MDX's
        size_t bodyChecksum;
        bool entryFlags;     // whether the entries' byte 1 holds flags (else reserved, not read)
        bool fnvBody;        // whether the body checksum is FNV-1a (else XXH64)
    };
    // Reads the sizes and entries of the record whose header starts at start, and sets end to
    // where it ends; false when it is incomplete or damaged (its checksum, an entry out of range).
    static bool readRecord(const std::vector<uint8_t> &bytes, size_t start, const RecordLayout &layout,
                           bool withMdx, Record &record, size_t &end);
    // The complete records of the run at offset 0 of bytes (JournalFormat.h), in order.
    static void readRun(const std::vector<uint8_t> &bytes, bool withMdx, std::vector<Record> &records);
    // The complete records of a journal in the previous layout (JournalFormatV1.h), in order, as
    // today's records (no run, no pages written straight into the files).
    static void readRecordsV1(const std::vector<uint8_t> &bytes, bool withMdx, std::vector<Record> &records);
    static void replayRecords(File &dbf, File *mdx, const std::vector<Record> &records);

    // Where the run that starts at offset 0 of the journal ends, and a checksum of its last
    // record's header (0 without a run): what the journal holds, read from the headers alone.
    static std::pair<uint64_t, uint64_t> runEnd(File &journal);
    uint64_t nextRunTag() noexcept;
    // The journal file the path names, kept open (opened again when the name leads to another
    // file: another program recovered the journal, removed it and began its own); with create,
    // made when there is none (*created tells), else nullptr then. Throws EngineError.
    DiskFile *file(bool create, bool *created = nullptr);
    static uint64_t oldHashOf(File &base, uint64_t offset, size_t length);
    // Writes a record's entries for one file and gives it its sizes; bytes at or past guard
    // (the pages a later record wrote straight into the file) are neither written nor cut.
    static void applyTo(File &file, const FileSizes &sizes, const std::vector<Entry> &entries, uint8_t which,
                        bool headerLast, uint64_t guard = UINT64_MAX);
    // Cuts the file to size, or, when it reaches past guard, writes zeros from size up to guard.
    static void cutTo(File &file, uint64_t size, uint64_t guard);
    static void collect(OverlayFile &overlay, uint8_t which, FileSizes &sizes, std::vector<Entry> &entries,
                        std::vector<Entry> &direct);
    void forget() noexcept;
};

} // namespace engine
