// SPDX-License-Identifier: MIT
// The change session of one open table: the state of its change protocol, the overlays that
// hold a change in memory, the redo journal that makes it atomic and durable, and the change
// locks of an open batch. Table.h describes the protocol (the write order, crash safety and the
// locks); this class keeps its state in one place and checks it.
//
// States and their transitions:
//
//   IDLE ------ begin() -----> CHANGING ---- write(), apply() ---> IDLE
//   IDLE ---- beginBatch() --> BATCH ------- endBatch() ---------> CHANGING
//   BATCH --- markStep(), rollbackStep() --> BATCH
//   CHANGING -- endChange() --------------> IDLE        (undone, or nothing to write)
//   CHANGING -- apply() keeps failing ----> UNAPPLIED
//   IDLE ------ checkpointIfDue() fails --> UNSYNCED
//   UNAPPLIED, UNSYNCED, IDLE -- recover() --> IDLE
//   IDLE, VIEWING -- view() --> VIEWING or IDLE          (a table opened for reading only)
//
// IDLE      No change is held in memory: the files hold every change reported done (the journal
//           may still hold records of them until the next checkpoint). The overlays are off.
// CHANGING  One change (or the batch being written as one) is made: the change locks are held by
//           the caller and the overlays collect every write; the files are untouched until the
//           journal record is complete and durable (write()), then apply() writes them.
// BATCH     Like CHANGING across many changes, the change locks held by the session until
//           endBatch(); markStep()/rollbackStep() undo one failed change of the batch.
// UNAPPLIED A decided change (its journal record durable) the disk refused to take: the overlays
//           still show it, and the journal must be applied (recover()) before anything else.
// UNSYNCED  Applied, but the checkpoint that syncs the files failed: the journal must be
//           replayed and the files synced (recover()) before they are trusted.
// VIEWING   Read only: the overlays show a crashed program's journal replayed in memory.
//
// Rules of order (each step only after the one before it succeeded):
//  1. The change locks are taken before begin() or beginBatch(), and released only once the
//     session is out of CHANGING and BATCH.
//  2. A journal the session owes (UNAPPLIED, UNSYNCED) or another program's is recovered
//     before the next change begins: begin() and beginBatch() start from IDLE only.
//  3. Nothing of a change reaches the files before write() made its journal record durable.
//  4. apply() writes the DBF's pages, then its header, then the MDX pages (TableJournal).
//  5. The overlays end only after the change was applied or undone; they stay on in UNAPPLIED.
//  6. The journal file is written in place from run to run (TableJournal.h, rules (a)-(c)): a
//     checkpoint syncs both files, then ends the run with a synced write of zeros over its first
//     record's header, before the next change's record may go to offset 0.
//  7. New pages past a file's old end go into the record up to TableJournal::kDirectBytes, so
//     a search's batch of results costs the journal's one sync. More of them (a large batch of
//     appends) go straight into the file and are synced before write() makes the record that
//     counts them durable; the records before it stay in the journal (no checkpoint first), and
//     replaying them neither writes nor cuts at or past where those pages begin, so an empty and
//     the batch after it cost one journal sync and one sync of the grown file, each of them
//     still all or nothing (TableJournal).
#pragma once

#include "lock/RangeLock.h"

#include <memory>
#include <string>

namespace engine {

class OverlayFile;
class TableJournal;

class ChangeSession {
public:
    enum class State { Idle, Changing, Batch, Unapplied, Unsynced, Viewing };

    // The change locks, in the lock order: the header lock, the append lock (when the change
    // adds or removes records), the index lock (when there is an index).
    struct Locks {
        RangeLock header;
        RangeLock append;
        RangeLock index;
    };

    ChangeSession();
    ~ChangeSession();
    ChangeSession(ChangeSession &&) noexcept;
    ChangeSession &operator=(ChangeSession &&) noexcept;

    // The journal beside the table (path: the table's path + "-journal"), made as the table opens.
    void openJournal(const std::string &path);
    TableJournal &journal() noexcept { return *m_journal; }
    // The overlays of the DBF and of the MDX (nullptr without an index), once they are made.
    void bind(OverlayFile &dbf, OverlayFile *mdx) noexcept;

    // Whether changes sync the journal and the files to disk.
    bool durable() const noexcept { return m_durable; }
    void setDurable(bool durable) noexcept { m_durable = durable; }

    State state() const noexcept { return m_state; }
    bool inBatch() const noexcept { return m_state == State::Batch; }
    // Whether the session owes the files its journal (UNAPPLIED or UNSYNCED).
    bool owesJournal() const noexcept { return m_state == State::Unapplied || m_state == State::Unsynced; }
    // Whether a journal waits to be applied: one the session owes, or another program's.
    bool journalPending() const;

    // IDLE -> CHANGING: the overlays start collecting the change's writes.
    void begin();
    // IDLE -> BATCH, the session keeping the change locks.
    void beginBatch(Locks locks);
    // In BATCH: marks where one change of the batch starts, and undoes it (it failed).
    void markStep();
    void rollbackStep();
    // BATCH -> CHANGING: the batch is written as one change; the caller releases the returned
    // locks once it is done.
    std::unique_ptr<Locks> endBatch();
    // In CHANGING: appends what the overlays hold to the journal as one record (TableJournal::write).
    // False when there was nothing to write. Throws EngineError; nothing reached the files then.
    bool write();
    // CHANGING -> IDLE: the overlays drop the change (undone, or nothing to write).
    void endChange() noexcept;
    // CHANGING -> IDLE, after write(): writes the journal's record into the files, trying again
    // a few times while the disk refuses, then ends the overlays; true. When the disk keeps
    // refusing, CHANGING -> UNAPPLIED: the overlays keep showing the change; false.
    bool apply();
    // In IDLE after apply(): syncs the files and ends the journal's run once it has grown past
    // TableJournal::kCheckpointBytes; IDLE -> UNSYNCED when that fails.
    void checkpointIfDue();
    // UNAPPLIED, UNSYNCED or IDLE -> IDLE: finishes what the journal holds (the caller holds the
    // header lock exclusively). Ends the overlays in UNAPPLIED. True when pages were applied or
    // the session owed its journal. Throws EngineError while the disk refuses; the state stays.
    bool recover();
    // As the table closes (the caller holds the header lock): applies a journal the session
    // owes, else syncs the files and removes the journal. closingWrites() tells whether there
    // is anything to do.
    bool closingWrites() const;
    void close();

    // IDLE or VIEWING -> VIEWING or IDLE (read only): the overlays show the journal beside the
    // table replayed in memory, or nothing when there is none or it does not match the files.
    // Throws EngineError when the journal cannot be read (IDLE then).
    void view();
    // Whether view() must run again: the journal changed, or the files under a view changed.
    bool viewIsStale(bool filesChanged) const;

    // Whether the state agrees with the overlays and the locks (checked after every transition
    // in builds with assertions, and by the tests).
    bool consistent() const noexcept;

private:
    void moveTo(State state) noexcept;
    void beginOverlays();
    void endOverlays() noexcept;

    State m_state = State::Idle;
    bool m_durable = true;
    std::unique_ptr<TableJournal> m_journal;
    OverlayFile *m_dbf = nullptr; // owned by the table's DbfFile
    OverlayFile *m_mdx = nullptr; // owned by the table's MdxFile
    std::unique_ptr<Locks> m_batch; // the change locks of the open batch
    std::string m_viewStamp;        // VIEWING or not: the journal file as view() saw it
};

} // namespace engine
