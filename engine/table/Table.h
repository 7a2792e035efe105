// SPDX-License-Identifier: MIT
// One open dBase table: the DBF, its production index (.MDX) and its locks, as the tool and the
// engine's C interface use it. Index pages go through a small cache; the order of the chosen tag
// is kept as an array of the record numbers of live records; every change is made atomic by a
// redo journal beside the table (see TableJournal.h) and keeps every tag of the index right.
//
// Record images handed to and from this class are in the table's own code page ("stored"
// images: byte 0 the deletion flag, then the fields as the DBF holds them). codePage() converts
// text; toAnsi()/fromAnsi() convert whole images from and to the program's Windows-1252.
//
// The table is a facade over parts that own their state: the change session (ChangeSession.h:
// the protocol's state, the journal, the overlays' use and a batch's locks), the row order
// (RowOrder.h: the array of the order and its walk) and record text (RecordText.h).
//
// Write order and crash safety. A change (append, update, delete, empty, reindex) runs in four
// steps: (1) take the table's change locks (header lock on the DBF, index lock on the MDX) and
// notice what other programs changed; (2) make the change in memory: every write of this class
// and of the index goes to an overlay that later reads see, nothing reaches the files; a failure
// here throws and leaves both files untouched; (3) commit: write the new bytes of every touched
// page and the files' new sizes to the journal as its run's next record, with a checksum, and
// sync it (one sync per change, of bytes the journal file already has, so no new file size);
// (4) apply: write the DBF's record pages first, then its header (record count), then the MDX
// pages, without syncing them. The journal keeps every record of its run until a checkpoint
// syncs both files and ends the run (when it passes TableJournal::kCheckpointBytes, and when
// the table closes, which also removes the journal). A crash before a record is complete leaves the
// files as they were (an incomplete record is discarded); after it, the record is in the journal
// and the next opening or change replays the journal, so the files hold either the old or the
// new content and the index always agrees with the data, also after a power cut that lost
// writes not yet synced. A journal whose pages match neither the old nor any new content of the
// files (they were replaced meanwhile) is discarded. A batch (beginBatch) makes many changes one
// record. See TableJournal.h.
//
// What a change reports is what the files will hold: a change that fails before its journal
// record is complete and durable throws and leaves the old content; once it is durable the change
// is decided and reported done. If applying it fails (a failing disk), it is applied again at
// once; if the disk keeps refusing, the table shows the change from memory and every later look
// (a change, refresh(), check(), another opening) applies the journal before anything else, so
// the files end up with the content that was reported.
//
// Files replaced under the table. Another program may put other files under the table's names
// while it is open (another copy's update renames a new pair over them; a user removes them or
// moves other files in): the table's descriptors then still reach the old files, which nobody
// reads any more. Every change (and every batch, as it begins and as it is written) first
// checks that both names still lead to the open files (FileIdentity.h), and again once it is
// applied: otherwise it is refused with CVE_E_CHANGED "The table's files were replaced or
// removed by another program after it read them: the change was not saved." and the table
// writes nothing, also not into the journal beside the names, which belongs to the new files.
// refresh() then takes the files under the names as a new opening would. An update (given the
// record as its caller read it under the record's lock) is refused with CVE_E_CHANGED when the
// record no longer holds that: no program of this engine changes a record another one holds
// locked, so the file was rewritten in place behind the engine's back. A delete given the
// record as its caller shows it is refused the same way, so a number that names another record
// after such a rewrite never deletes that one. An update's install (PendingInstall.h) moves a
// new pair in only while it holds the change locks below, and first applies the journal beside
// the old files to them and removes it: a change is wholly in the old files or refused, and the
// journal beside the new files is always theirs.
//
// A table that can only be read (a read-only folder or mount, files nobody may write) cannot
// finish a journal a crash left: it shows the files with the journal's changes applied in memory
// (the overlays stay active), checked as recovery checks them, and makes that view again when
// the journal or the files change; it never shows less than a change reported done.
//
// Locks. The DBF's header lock (0xEFFFFFFE) is held exclusively for the whole of a change (with
// the append lock 0xEFFFFFFF and the new record's lock for an append, the MDX's index lock
// 0xEFFFFFFE when there is an index), and shared while opening, setOrder(), refresh() and check()
// read the files, so they never read another program's change half-written; the tag order is
// walked only under it. The header lock is taken in turn with other programs through a gate
// byte (RangeLock.h), so two programs changing the table back to back alternate instead of one
// starving. A change waits up to kChangeLockWaitMilliseconds while another program of this
// engine holds the lock, and only kForeignLockGraceMilliseconds while other dBase software does
// (a file lock, held for as long as that program likes); then it fails with CVE_E_LOCKED "Table
// locked by another user.". Readers that meet other software's lock read without it, as dBase
// readers do. Record locks are separate and never wait. Lock order: record lock (held since
// Edit), gate, header, append, index.
//
// Order. The live records in the chosen order are an array of record numbers, filled at opening
// (with Rows::WhenAsked, at the first look at a row instead) by walking the tag and by one
// sequential pass over the deletion flags (for a large table, as far as the positions asked
// for, each record's deletion flag read as its entry is met, and the rest when a change, a
// search or positionOf() needs the whole order; a search takes the flags its own pass met); each change of this
// table inserts or erases its entry at the place a binary search on (key, record number) finds
// (records added after the last row go there at once), without walking again. A unique tag
// refuses a second equal key ("Key violation.") instead of leaving the record out; a re-key or
// delete there (where another record can take over the key) and other programs' changes make
// it walk again.
#pragma once

#include "EngineError.h"
#include "codepage/CodePage.h"
#include "dbf/DbfLayout.h"
#include "lock/RangeLock.h"
#include "mdx/MdxFile.h"
#include "scan/KeptMatches.h"
#include "scan/PassFlags.h"
#include "table/ChangeSession.h"
#include "table/FileIdentity.h"
#include "table/FunctionRef.h"
#include "table/RowOrder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class DbfFile;
class DiskFile;
class OverlayFile;

// A column of a new table. Names are stored upper-cased, at most 10 characters.
struct ColumnSpec {
    std::string name;
    char type = 'C';      // 'C', 'N', 'F', 'D', 'L'
    uint8_t width = 0;
    uint8_t decimals = 0;
};

// Thrown by open() and setOrder() when the production index has no tag of the asked name, or the
// table has no production index at all. Code CVE_E_NOT_FOUND; words "Index does not exist."
// with the context lines "Index: <tag as asked>" and "Table: <file name>".
class TagNotFoundError : public EngineError {
public:
    using EngineError::EngineError;
};

class Table : private RowOrder::Source {
public:
    // Fills image (recordLength() bytes, already blank) with the next record to add; false at
    // the end of the input.
    using RecordFeed = std::function<bool(uint8_t *image)>;

    // When the order of the live rows is read: at opening, or at the first look at a row (open()).
    enum class Rows { AtOpening, WhenAsked };

    // Makes a new dBase IV table at path (version byte 0x03, the given language driver in byte
    // 29) with an empty production index <base>.MDX holding one tag per spec (byte 28 = 1 when
    // there are tags), and opens it in physical order. Throws EngineError: CVE_E_IO when path
    // (or its index) exists and replace is false ("Table already exists."), CVE_E_CORRUPT for
    // column specs that are not a valid table (empty, too long or duplicate names, bad widths).
    // rows: as open() takes it.
    static std::unique_ptr<Table> create(const std::string &path, const std::vector<ColumnSpec> &columns,
                                         uint8_t languageDriver, const std::vector<MdxFile::TagSpec> &tags,
                                         bool replace = false, Rows rows = Rows::AtOpening);

    // Opens path as given, shared, for reading and writing; for reading only when the file, its
    // index or its folder cannot be written (readOnly() then true and every change refused with
    // CVE_READ_ONLY semantics: EngineError code CVE_E_ACCESS). The production index is found
    // beside the table without regard to the case of its name. tag selects the order (compared
    // without regard to case); no tag means physical order. An update of the pair that a crash
    // cut short after its commit point is finished before anything is read (PendingInstall.h),
    // and a journal left by a crash is applied first. Throws EngineError (CVE_E_NOT_FOUND,
    // CVE_E_CORRUPT, CVE_E_IO, CVE_E_LOCKED) naming the file, or TagNotFoundError. A table opened
    // for reading only shows such a journal's changes from memory (see the top of this file).
    // With Rows::WhenAsked the order is not read at opening but at the first look at a row or the
    // row count (rowCount(), recnoAt(), hasRowAt(), positionOf(), findContains()): a caller that
    // only changes records by number or checks the index reads no record it does not touch.
    // Changes made before that look leave no order to keep up to date.
    static std::unique_ptr<Table> open(const std::string &path, const std::optional<std::string> &tag = {},
                                       Rows rows = Rows::AtOpening);

    // Opens path as open() does, but alone and for reading only, in physical order: the
    // production index that its header names is neither needed nor opened (a downloaded table
    // is judged before its index has arrived). readOnly() is true and every change is refused
    // (CVE_E_ACCESS "Table is read-only."). Throws EngineError as open() does.
    static std::unique_ptr<Table> openAlone(const std::string &path);

    // Empties the table at path and its production index without keeping it open (as empty()).
    static void emptyFile(const std::string &path);

    // The production index beside the table file tablePath: <base>.MDX, its name compared without
    // regard to case (an exact ".MDX" or ".mdx" wins over other spellings); nothing when none.
    static std::optional<std::string> indexFileOf(const std::string &tablePath);

    ~Table() override; // releases every lock this table holds

    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    const std::string &path() const noexcept { return m_path; }
    // The DBF's file name without folder, as context lines name it ("Table: RAZADADE.DBF").
    const std::string &fileName() const noexcept { return m_fileName; }
    const DbfLayout &layout() const noexcept;
    uint32_t recordLength() const noexcept;
    uint8_t languageDriver() const noexcept;
    // The DBF header's version byte (0x03 dBase III/IV, 0x83 or 0x8B with memos).
    uint8_t version() const noexcept;
    // The production index's path as found beside the table; empty when it has none.
    const std::string &indexPath() const noexcept { return m_indexPath; }
    const CodePage &codePage() const noexcept;
    bool readOnly() const noexcept { return m_readOnly; }

    // The production index, or nullptr when the table has none.
    MdxFile *index() noexcept { return m_index.get(); }
    // Chooses the order: a tag by name (case-blind) or physical order. Throws TagNotFoundError.
    void setOrder(const std::optional<std::string> &tag);

    // Physical records (deleted ones included), as of the last look at the files.
    uint32_t recordCount() const noexcept;
    // Record recno (1-based) into image (recordLength() bytes), from the last search's copy of it
    // while that stands, else from the file; with fresh, from the file now (the copy takes the
    // bytes). Throws EngineError CVE_E_NO_RECORD beyond the table.
    void readRecord(uint32_t recno, uint8_t *image, bool fresh = false);
    std::vector<uint8_t> readRecord(uint32_t recno, bool fresh = false);
    bool isDeleted(uint32_t recno);
    // Visits every record in physical order (deleted ones too), reading the file in large
    // sequential blocks. visit returns false to stop.
    void scan(const std::function<bool(uint32_t recno, const uint8_t *image)> &visit);

    // The live records in the chosen order. recnoAt(pos) is the record at a 0-based position
    // (CVE_E_NO_RECORD past the end), positionOf(recno) where a live record stands (nothing when
    // it is deleted or beyond the table). The tag order of a large table (more than
    // kEagerOrderRecords records) is read as positions are asked for: rowCount() is then an
    // upper estimate (the header's record count) until the walk reaches the end, and exact from
    // then on; exactRowCount() reads the rest of the order first. orderComplete() tells which.
    uint64_t rowCount();
    uint64_t exactRowCount();
    bool orderComplete() const noexcept { return !m_orderDue && m_order.complete(); }
    uint32_t recnoAt(uint64_t pos);
    // Whether a live row stands at pos: reads the order on as far as pos (and a little ahead,
    // more the further it has gone), not to its end. Walks the order to its end without first
    // counting it, which reads the deletion flag of every record.
    bool hasRowAt(uint64_t pos);
    std::optional<uint64_t> positionOf(uint32_t recno);
    // Counts the times the order was started again (another program's change noticed by a look,
    // a change of this table, setOrder(), reindex()): positions read before and after a change
    // of this number belong to different orders, so a caller walking positions one by one can
    // tell that it would skip or repeat rows.
    uint64_t orderGeneration() const noexcept { return m_orderGeneration; }

    // Tables with at most this many records read their whole tag order when it is chosen.
    static constexpr uint32_t kEagerOrderRecords = RowOrder::kEagerRecords;

    // A record of blanks (not deleted) in the table's layout.
    std::vector<uint8_t> blankRecord() const;
    // A character field's text in the program's code page, trailing blanks dropped, leading
    // blanks kept.
    std::string fieldText(const uint8_t *image, const DbfColumn &column) const;
    // Stores ANSI text into a field: cut at an embedded NUL and to the field's width, converted
    // to the table's code page, padded with blanks. Throws EngineError CVE_E_INVALID_TEXT
    // ("Character cannot be stored in the table's code page.", field and character named) for a
    // character the table's code page lacks; nothing is stored then.
    void setFieldText(uint8_t *image, const DbfColumn &column, std::string_view ansi) const;
    // The same for UTF-8 text (the table tool's): a field's text as UTF-8, and UTF-8 text stored
    // into a field (CVE_E_INVALID_TEXT, the character named as U+XXXX, for a character the code
    // page lacks or invalid UTF-8). Cut at NUL and to the width in stored bytes.
    std::string fieldUtf8(const uint8_t *image, const DbfColumn &column) const;
    void setFieldUtf8(uint8_t *image, const DbfColumn &column, std::string_view utf8) const;
    // Whole images between the table's code page and Windows-1252. fromAnsi keeps the stored
    // bytes of every character field whose text equals that of current (when given), so a field
    // the program did not change is written back byte for byte even when its characters have no
    // Windows-1252 form. Throws as setFieldText. Either may convert an image in place (the two
    // pointers equal).
    void toAnsi(const uint8_t *stored, uint8_t *ansi) const;
    void fromAnsi(const uint8_t *ansi, uint8_t *stored, const uint8_t *current = nullptr) const;

    // Record locks shared with other programs (byte-range locks at 0xEFFFFFFE - recno on the
    // DBF). lockRecord fails at once, without waiting, with EngineError CVE_E_LOCKED "Record
    // locked by another user." and the context line "Table: <file name>".
    void lockRecord(uint32_t recno);
    void unlockRecord(uint32_t recno);
    bool holdsLock(uint32_t recno) const { return m_recordLocks.count(recno) != 0; }

    // Changes. Each takes the table's change locks (waiting its turn a short, bounded time while
    // another program finishes its change, then CVE_E_LOCKED "Table locked by another user."),
    // notices other programs' changes, keeps every tag of the index right and is atomic (see
    // above): it throws only when the files keep their old content.
    // A table opened for reading only refuses them with CVE_E_ACCESS "Table is read-only.".
    // A tag whose expression cannot be evaluated refuses them with CVE_E_EXPRESSION.
    //
    // A unique tag refuses a record whose key it holds already: CVE_E_KEY_VIOLATION "Key
    // violation." with the context lines "Index: <tag>" and "Table: <file name>".
    //
    // update: writes image over record recno, keeping the stored deletion flag. Takes the record's
    // lock for the write when the caller does not hold it (CVE_E_LOCKED when another does).
    // CVE_E_NO_RECORD when recno is beyond the table or the record was deleted meanwhile. With
    // expected (the stored record as the caller read it while holding its lock), CVE_E_CHANGED
    // "Record <recno> was rewritten by another program while it was being edited: the change was
    // not saved." when the record no longer holds it.
    // *position (when given): where the row stands once the change moved it (UINT64_MAX when it
    // kept its place or that is not known). seen: where the caller saw the row in the order, taken
    // when the row still stands there instead of searching for it (UINT64_MAX: not known).
    void update(uint32_t recno, const uint8_t *image, const uint8_t *expected = nullptr, uint64_t *position = nullptr,
                uint64_t seen = UINT64_MAX);
    // append: adds image (deletion flag taken as live) after the last record; returns its number,
    // and with position, where it stands in the order (UINT64_MAX when the order could not
    // follow it).
    uint32_t append(const uint8_t *image, uint64_t *position = nullptr);
    // Whether an ANSI image (fromAnsi's input) is stored by append exactly as it is: the table's
    // code page is Windows-1252's, the deletion flag is live and no character field holds a NUL
    // (which append would turn, with what follows it, into blanks).
    bool storesAsGiven(const uint8_t *ansi) const;
    // deleteRecord: marks the record deleted (the index keeps its keys, as dBase does). A record
    // already deleted or beyond the table is no error. CVE_E_LOCKED when another program holds
    // the record's lock. With expected (the stored record as its caller read and showed it),
    // CVE_E_CHANGED "Record <recno> was rewritten by another program after it was read: it was
    // not deleted." when the live record no longer holds it: the number names another record now.
    void deleteRecord(uint32_t recno, const uint8_t *expected = nullptr);
    // empty: removes every record; the index keeps its tags, each empty.
    void empty();
    // Adds many records at once, for filling a new table: the records are written in large
    // blocks without the journal and the index is rebuilt once at the end (its sort in bounded
    // memory, KeySort.h). A crash part way leaves the table as it was or with an index that
    // check() reports and reindex() repairs; a table that held no record before has its index
    // written without the journal too: a crash while it is written leaves one to make again.
    void bulkAppend(const RecordFeed &feed);

    // A batch of changes made as one. Between beginBatch() and commitBatch() each change runs
    // as it would alone (checked, refused with the same errors, seen by later reads and by the
    // order) except that nothing reaches the files: commitBatch() writes them all as one change,
    // atomic and durable with one journal record and one sync, so a crash leaves the table as it
    // was before the batch or after it. A change that fails inside the batch is undone alone and
    // the batch goes on. The change locks are held from beginBatch() to commitBatch(): other
    // programs' changes wait meanwhile. beginBatch() throws as a change does (CVE_E_ACCESS,
    // CVE_E_LOCKED, CVE_E_IO) and opens no batch then; a batch open already goes on.
    void beginBatch();
    // Writes the open batch (nothing without one) and releases the locks. Throws EngineError
    // (CVE_E_IO) when the journal cannot be written: none of the batch's changes reach the files
    // and the table shows the files as they are.
    void commitBatch();
    bool inBatch() const noexcept { return m_session.inBatch(); }

    // Notices what other programs changed since the last look (record count, records, index)
    // and takes the files as they are now; true when anything changed since the last refresh()
    // (also what a change or a read of this table noticed meanwhile). Applies a journal left by
    // a crashed program. Also drops the page cache, so later reads see the files. Files that
    // another program put under the table's names are opened as open() would, in the same order
    // (the record locks held are taken again on them where they can be); CVE_E_CHANGED "...
    // replaced by another program with a table of other columns ..." when their records have
    // another layout, and the table keeps the old files then. Throws CVE_E_LOCKED when another
    // program keeps the table locked (as a change does), and as open() does.
    bool refresh();

    // The first disagreement between the production index and the records, in the engine's
    // words, or nothing when they agree (or there is no index). Throws on damaged files.
    std::optional<std::string> check();
    // Rebuilds every tag of the production index from its expression (atomic, as a change),
    // also when its trees or its free list are damaged: only the tags' headers are read.
    void reindex();

    // Positions in the chosen order (ascending) of the live records whose character column
    // `column` contains pattern (ANSI bytes), comparing letters a to z without regard to case and
    // every other byte exactly; an empty pattern matches nothing. One sequential pass over the
    // data file (scan::findRecords, engine/scan/TitleScan.h), after taking what another program
    // changed since the last look. The pass notes every record's deletion flag
    // (scan/PassFlags.h), so reading the whole order for the positions reads only the tag's
    // leaves, not the records again. The matched records are kept (scan/KeptMatches.h: in
    // memory, past that in a scratch file) so that reading them next reads nothing of the table;
    // the copies go when the table next changes or looks at the files again.
    std::vector<uint64_t> findContains(size_t column, std::string_view ansiPattern);

    // Whether changes sync the journal and the files to disk (on by default). Off only where
    // losing the last changes to a power cut does not matter (tests, benchmarks, bulk tools).
    void setDurable(bool durable) noexcept { m_session.setDurable(durable); }

private:
    Table();
    // Takes every member of other (a fresh opening of this table's name) but the durability
    // setting; other is left to be destroyed without touching any file.
    void adopt(Table &&other);
    Table &operator=(Table &&) = default;

    // Opens the DBF and, when withIndex and its header names one, the production index.
    void openFiles(const std::optional<std::string> &tag, bool withIndex);
    // Syncs the files and removes this table's journal as it closes (best effort).
    void closeJournal() noexcept;
    // The table header lock, taken in turn with other programs (RangeLock.h): exclusive for a
    // change or to apply a journal, else shared for reading. Throws CVE_E_LOCKED "Table locked by
    // another user." when it cannot be had in time; for reading, another dBase program's lock
    // (a file lock it may hold for long) gives an unheld lock instead: readers read as dBase does.
    RangeLock lockHeader(bool exclusive);
    // Whether a journal waits to be applied before the files can be read as they are.
    bool journalPending() const;
    // Whether another program put other files (or none) under the table's names (FileIdentity.h),
    // and the refusal of a change then: CVE_E_CHANGED "The table's files were replaced ...".
    bool filesReplaced() const;
    void refuseReplacedFiles() const;
    // refresh() after filesReplaced(): opens the files under the names and takes them.
    void takeFilesUnderNames();
    // A table opened for reading only: shows the journal a crash left applied in memory (the
    // overlays kept active), or the files alone when there is none or it does not match them.
    // viewJournalAgain() makes that view again when the journal or the files changed since;
    // true when it did.
    void viewJournal();
    bool viewJournalAgain();
    // Runs body as one atomic change under the change locks (see the top of this file); after
    // runs once the change is decided, still under the locks (it keeps the order up to date).
    void change(bool appendLock, bool writesText, FunctionRef<void()> body,
                FunctionRef<void()> after = nullptr);
    // A change inside the open batch: undone alone when it fails.
    void changeInBatch(FunctionRef<void()> body, FunctionRef<void()> after);
    // The same with every change lock already held.
    void changeUnderLocks(FunctionRef<void()> body, FunctionRef<void()> after);
    // After a change was applied: refuses it (CVE_E_CHANGED) when another program put other
    // files under the names meanwhile, so it reached only files nobody reads.
    void refuseReplacedAfterApplying();
    // Applies the journal just written, trying again a few times; when the disk still refuses,
    // the table keeps showing the decided change from memory until the journal is applied.
    void applyDecidedChange();
    // Forgets the change held in memory (undone, or nothing to write: ChangeSession::endChange)
    // and the page cache's copies of its pages.
    void endOverlays();
    // The change locks, taken in the lock order (header, append when asked, index), and the
    // refusal of a change when other files lie under the names (refuseReplacedFiles).
    ChangeSession::Locks takeChangeLocks(bool appendLock);
    // Forgets what a change that failed before its journal record was complete did in memory
    // (lastOnly: only the last change of the open batch) and reads the files' header and index
    // again (readFilesAgain).
    void undoChange(bool lastOnly);
    // Reads the DBF header and the index again (and with withOrder, the order) after the
    // overlays were dropped; when that fails, the next look does.
    void readFilesAgain(bool withOrder);
    // Notices other programs' changes and, holding the header lock exclusively, applies a
    // journal left behind. True when the files changed since the last look.
    bool syncWithFiles(bool exclusive);
    void chooseOrder(const std::optional<std::string> &tag);
    // Reads the order that Rows::WhenAsked left for later, under the locks the caller holds.
    void makeDueOrder();
    // Starts the order again (RowOrder::rebuild), walking a small table's tag whole at once.
    void rebuildOrder();
    // Reads the tag order on until it holds more than want rows or ends (everything for
    // RowOrder::kAllRows). fillOrder takes the header lock shared and notices other programs'
    // changes first; walkOrder expects the caller to hold the table's locks already. A failed
    // walk makes the next look read the files again.
    static constexpr uint64_t kOrderStep = 64;
    void fillOrder(uint64_t want);
    void walkOrder(uint64_t want);
    // What the order reads of the table (RowOrder::Source): through the data file and the
    // change's overlay, under the locks the caller holds.
    uint32_t records() override;
    bool isLive(uint32_t recno) override;
    void visitRecords(FunctionRef<void(uint32_t recno, bool live)> visit) override;
    std::unique_ptr<MdxTagWalker> walk(size_t tag, uint32_t records) override;
    std::string keyOf(size_t tag, uint32_t recno) override;
    int compare(size_t tag, const std::string &keyA, uint32_t recA, const std::string &keyB, uint32_t recB) override;
    [[noreturn]] void fail(Msg id, std::initializer_list<std::string_view> args = {}) const;
    // Whether the files hold exactly what empty() would leave (no record, nothing after the
    // end-of-file marker, every tag empty).
    bool isEmptyAlready();
    // Throws CVE_E_KEY_VIOLATION "Key violation." when a unique tag holds newImage's key already
    // (oldImage: the record's stored image when it is being changed, nothing for a new one).
    void refuseDuplicateKeys(const uint8_t *oldImage, const uint8_t *newImage);
    // Every record in record-number order, read in large blocks (through the change's overlay).
    MdxFile::RecordSource recordSource();

    std::string m_path;
    std::string m_fileName;
    std::string m_indexPath;
    bool m_readOnly = false;
    bool m_mustReload = false;    // the in-memory header or index may be stale: read them again
    bool m_noticed = false;       // a look noticed other programs' changes that refresh() has not reported
    FileIdentity m_dbfName;                // the DBF as opened under m_path
    std::optional<FileIdentity> m_mdxName; // the MDX as opened under m_indexPath
    std::unique_ptr<DbfFile> m_dbf;
    scan::KeptMatches m_kept; // the last search's matches, read back next
    // The deletion flags the search's pass met, which the walk of the order uses instead of
    // reading them again while the data file object serves what the pass read
    // (m_passFlagsVersion, its contentVersion then; 0 when none stand).
    scan::PassFlags m_passFlags;
    uint64_t m_passFlagsVersion = 0;
    std::unique_ptr<MdxFile> m_index;
    ChangeSession m_session; // the change protocol's state, the journal, the batch's locks
    OverlayFile *m_dbfOverlay = nullptr; // owned by m_dbf
    OverlayFile *m_mdxOverlay = nullptr; // owned by m_index
    DiskFile *m_dbfDisk = nullptr;       // owned by m_dbfOverlay
    std::string m_stamp;                 // the DBF's change stamp at the last look
    std::set<uint32_t> m_recordLocks;
    RowOrder m_order; // the live records in the chosen order
    bool m_orderDue = false; // Rows::WhenAsked: m_order is not read yet (its tag is chosen)
    uint64_t m_orderGeneration = 0; // orderGeneration()
    std::vector<uint8_t> m_appendImage; // append()'s copy of the record it stores
};

} // namespace engine
