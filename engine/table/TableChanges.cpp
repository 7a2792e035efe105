// SPDX-License-Identifier: MIT
// The table's changes: the change locks, each change run through the change session with its
// overlays and journal, batches, and the changes themselves (update, append, delete, empty, bulk
// append, reindex) with the checks they make first.
#include "table/Table.h"

#include "dbf/DbfFile.h"
#include "dbf/DbfFormat.h"
#include "io/DiskFile.h"
#include "lock/RangeLock.h"
#include "table/OverlayFile.h"
#include "table/RecordText.h"
#include "table/TableJournal.h"

#include <algorithm>
#include <cstring>

namespace engine {

using namespace dbf;

void Table::refuseDuplicateKeys(const uint8_t *oldImage, const uint8_t *newImage)
{
    // dBase would leave the second record out of a unique tag; the engine refuses it instead,
    // before anything is written, so the record is never stored without its key.
    for (size_t i = 0; i < m_index->tagCount(); ++i) {
        if (!m_index->tag(i).unique)
            continue;
        const std::string key = m_index->makeKey(i, newImage);
        if (oldImage && m_index->makeKey(i, oldImage) == key)
            continue;
        if (m_index->containsKey(i, key)) {
            EngineError e(Msg::KeyViolation);
            e.with(Msg::CtxIndex, m_index->tag(i).name).with(Msg::CtxTable, m_fileName);
            throw e;
        }
    }
}

RangeLock Table::lockHeader(bool exclusive)
{
    bool otherSoftware = false;
    RangeLock lock = RangeLock::takeInTurn(*m_dbfOverlay, kHeaderLock, kHeaderLockGate, kHeaderLockMarker,
                                           kChangeLockWaitMilliseconds, exclusive, &otherSoftware);
    // A reader goes on without the lock past another dBase program's file lock (see openFiles).
    if (!lock.held() && (exclusive || !otherSoftware))
        fail(Msg::TableLocked);
    return lock;
}

bool Table::journalPending() const
{
    return !m_readOnly && m_session.journalPending();
}

ChangeSession::Locks Table::takeChangeLocks(bool appendLock)
{
    ChangeSession::Locks locks;
    locks.header = lockHeader(true);
    // Under the header lock only other dBase software can hold these: wait for it briefly.
    if (appendLock) {
        locks.append = RangeLock::take(*m_dbfOverlay, kAppendLock, kForeignLockGraceMilliseconds);
        if (!locks.append.held())
            fail(Msg::TableLocked);
    }
    if (m_mdxOverlay) {
        locks.index = RangeLock::take(*m_mdxOverlay, kIndexLock, kForeignLockGraceMilliseconds);
        if (!locks.index.held())
            fail(Msg::TableLocked);
    }
    refuseReplacedFiles();
    return locks;
}

void Table::undoChange(bool lastOnly)
{
    m_order.forgetAddedKey();
    if (lastOnly) {
        m_session.rollbackStep();
        m_dbf->dropCache();
    } else {
        endOverlays();
    }
    readFilesAgain(false);
}

void Table::readFilesAgain(bool withOrder)
{
    try {
        m_dbf->reread();
        if (m_index)
            m_index->reload();
        if (withOrder)
            rebuildOrder();
    } catch (...) {
        m_mustReload = true; // the next look reads them again
    }
}

void Table::endOverlays()
{
    m_session.endChange();
    m_dbf->dropCache();
}

bool Table::syncWithFiles(bool exclusive)
{
    bool changed = false;
    if (exclusive && journalPending()) {
        // Throws while the disk still refuses; a change this table decided is then still shown.
        const bool shown = m_session.state() == ChangeSession::State::Unapplied;
        changed = m_session.recover();
        if (shown) {
            m_dbf->dropCache(); // records copied while the overlays served them are stale
            m_mustReload = true;
        }
    }
    if (m_session.state() == ChangeSession::State::Unapplied)
        return false; // the files are behind what this table shows until its journal is applied
    if (m_readOnly && viewJournalAgain())
        changed = true;
    m_dbf->dropCache();
    const std::string stamp = m_dbfDisk->changeStamp();
    if (stamp != m_stamp || m_mustReload)
        changed = true;
    if (m_dbf->reread())
        changed = true;
    // The pages cached for the walks may be another program's old ones: read the index again
    // whenever anything changed (its header and tag headers only; pages come on demand).
    if (m_index && (changed || m_index->changedOnDisk())) {
        m_index->reload();
        changed = true;
    }
    m_mustReload = false;
    m_stamp = stamp;
    if (changed) {
        rebuildOrder();
        m_noticed = true;
    }
    return changed;
}

bool Table::refresh()
{
    // In a batch, which holds the change locks, nothing else changes the files.
    if (!m_session.inBatch() && filesReplaced()) {
        takeFilesUnderNames();
        return true;
    }
    if (!m_session.inBatch()) {
        // Shared: no other program is in the middle of writing a change while the files are
        // read; exclusive first when a journal waits, which is applied before anything is read.
        const bool recover = journalPending();
        RangeLock reading = lockHeader(recover);
        syncWithFiles(recover);
    }
    return std::exchange(m_noticed, false);
}

void Table::beginBatch()
{
    if (m_session.inBatch())
        return;
    if (m_readOnly)
        fail(Msg::ReadOnly);
    ChangeSession::Locks locks = takeChangeLocks(true);
    syncWithFiles(true);
    m_session.beginBatch(std::move(locks));
    if (m_index)
        m_index->setExclusive(true);
}

void Table::commitBatch()
{
    if (!m_session.inBatch())
        return;
    const std::unique_ptr<ChangeSession::Locks> locks = m_session.endBatch(); // released at the end
    bool written = false;
    try {
        refuseReplacedFiles();
        written = m_session.write();
    } catch (...) {
        endOverlays();
        if (m_index)
            m_index->setExclusive(false);
        readFilesAgain(true);
        throw;
    }
    if (written)
        applyDecidedChange();
    else
        endOverlays();
    if (m_index)
        m_index->setExclusive(false);
    m_stamp = m_dbfDisk->changeStamp();
    if (written)
        refuseReplacedAfterApplying();
}

void Table::changeInBatch(FunctionRef<void()> body, FunctionRef<void()> after)
{
    walkOrder(RowOrder::kAllRows);
    m_session.markStep();
    try {
        body();
    } catch (...) {
        undoChange(true); // only this change goes; the batch's earlier changes stay
        throw;
    }
    if (!after || m_orderDue)
        return; // no order to follow the change: it is read, with the change, when first asked
    try {
        after();
    } catch (const EngineError &) {
        try {
            rebuildOrder();
        } catch (const EngineError &) {
        }
    }
}

void Table::change(bool appendLock, bool writesText, FunctionRef<void()> body,
                   FunctionRef<void()> after)
{
    if (m_readOnly)
        fail(Msg::ReadOnly);
    if (writesText && !codePage().supported())
        fail(Msg::UnsupportedDriver, {record::hexByte(languageDriver())});
    if (m_session.inBatch()) {
        changeInBatch(body, after);
        return;
    }

    const ChangeSession::Locks locks = takeChangeLocks(appendLock);
    changeUnderLocks(body, after);
}

void Table::changeUnderLocks(FunctionRef<void()> body, FunctionRef<void()> after)
{
    syncWithFiles(true);
    // A change keeps the order up to date entry by entry: it needs all of it.
    walkOrder(RowOrder::kAllRows);

    m_session.begin();
    bool written = false;
    try {
        body();
        written = m_session.write();
    } catch (...) {
        undoChange(false); // nothing reached the files
        throw;
    }
    if (written)
        applyDecidedChange();
    else
        endOverlays();
    m_stamp = m_dbfDisk->changeStamp();
    if (written)
        refuseReplacedAfterApplying();
    if (!after || m_orderDue)
        return; // no order to follow the change: it is read, with the change, when first asked
    try {
        after();
    } catch (const EngineError &) {
        // The change is done; only this table's order could not follow it (a read failed).
        // Walk it again now, and at the next look whatever happens.
        m_mustReload = true;
        try {
            rebuildOrder();
        } catch (const EngineError &) {
        }
    }
}

void Table::applyDecidedChange()
{
    // When the disk keeps refusing, the overlays show the decided change until the next look
    // applies the journal (ChangeSession::apply).
    if (!m_session.apply())
        return;
    m_dbf->dropCache();
    m_session.checkpointIfDue();
}

void Table::update(uint32_t recno, const uint8_t *image, const uint8_t *expected, uint64_t *position, uint64_t seen)
{
    if (position)
        *position = UINT64_MAX;
    m_order.forgetAddedKey();
    RangeLock ownLock;
    if (!holdsLock(recno)) {
        if (recno == 0 || recno > kMaxRecords)
            fail(Msg::NoRecord, {std::to_string(recno)});
        ownLock = RangeLock::tryTake(*m_dbfOverlay, recordLockOffset(recno));
        if (!ownLock.held() && !m_readOnly)
            fail(Msg::RecordLocked);
    }
    std::vector<uint8_t> next(image, image + recordLength());
    record::padAtNul(layout(), next.data());
    std::optional<uint64_t> oldRow;
    bool moved = false;
    change(false, true, [&] {
        if (recno == 0 || recno > m_dbf->recordCount())
            fail(Msg::NoRecord, {std::to_string(recno)});
        std::vector<uint8_t> old(recordLength());
        m_dbf->readRecord(recno, old.data());
        if (old[0] == kDeletedFlag)
            fail(Msg::RecordDeleted, {std::to_string(recno)});
        if (expected && std::memcmp(old.data(), expected, old.size()) != 0)
            fail(Msg::RecordRewritten, {std::to_string(recno)});
        next[0] = old[0];
        if (const std::optional<size_t> tag = m_order.tag()) {
            const std::string oldKey = m_index->makeKey(*tag, old.data());
            moved = oldKey != m_index->makeKey(*tag, next.data());
            // Each record stands in the order once: where it is seen, it is.
            if (moved)
                oldRow = seen < m_order.size() && m_order.at(seen) == recno ? std::optional<uint64_t>(seen)
                                                                          : m_order.find(*this, recno, &oldKey);
        }
        if (m_index)
            refuseDuplicateKeys(old.data(), next.data());
        // The record first: keeping a unique tag right may read the records again.
        m_dbf->writeRecord(recno, next.data());
        m_dbf->touch();
        if (m_index)
            m_index->updateRecord(recno, old.data(), next.data());
    }, [&] {
        if (!moved)
            return;
        const size_t tag = *m_order.tag();
        if (m_index->tag(tag).unique) {
            rebuildOrder();
            return;
        }
        const uint64_t at = m_order.rekey(*this, recno, oldRow, m_index->makeKey(tag, next.data()));
        if (position)
            *position = at;
    });
}

bool Table::storesAsGiven(const uint8_t *ansi) const
{
    return record::storedAsGiven(codePage(), layout(), ansi);
}

uint32_t Table::append(const uint8_t *image, uint64_t *position)
{
    if (position)
        *position = UINT64_MAX;
    // The record as it will be stored, in memory kept from append to append (a batch appends
    // many).
    std::vector<uint8_t> &next = m_appendImage;
    next.assign(image, image + recordLength());
    record::padAtNul(layout(), next.data());
    next[0] = kLiveFlag;
    uint32_t recno = 0;
    RangeLock newRecord;
    std::string key; // the new row's key in the order's tag, built once by the index
    change(true, true, [&] {
        if (m_dbf->recordCount() >= kMaxRecords)
            fail(Msg::NoRecord, {std::to_string(static_cast<uint64_t>(kMaxRecords) + 1)});
        recno = m_dbf->recordCount() + 1;
        if (m_index)
            refuseDuplicateKeys(nullptr, next.data());
        // dBase programs also lock the number of the record being added (in a batch, the
        // append lock held throughout keeps every other program from adding records).
        if (!m_session.inBatch())
            newRecord = RangeLock::tryTake(*m_dbfOverlay, recordLockOffset(recno));
        m_dbf->writeRecord(recno, next.data());
        m_dbf->setRecordCount(recno);
        if (m_index) {
            m_index->insertRecord(recno, next.data());
            if (const std::optional<size_t> tag = m_order.tag())
                key = m_index->takeInsertedKey(*tag);
        }
    }, [&] {
        // A unique tag refused the record unless its key was new: it goes in like any other.
        const uint64_t at = m_order.add(*this, recno, std::move(key));
        if (position)
            *position = at;
    });
    return recno;
}

void Table::deleteRecord(uint32_t recno, const uint8_t *expected)
{
    m_order.forgetAddedKey();
    std::optional<uint64_t> row;
    bool deleted = false;
    RangeLock ownLock;
    change(false, false, [&] {
        if (recno == 0 || recno > m_dbf->recordCount())
            return;
        std::vector<uint8_t> old(recordLength());
        m_dbf->readRecord(recno, old.data());
        if (old[0] == kDeletedFlag)
            return;
        if (expected && std::memcmp(old.data(), expected, old.size()) != 0)
            fail(Msg::DeleteRewritten, {std::to_string(recno)});
        if (!holdsLock(recno)) {
            ownLock = RangeLock::tryTake(*m_dbfOverlay, recordLockOffset(recno));
            if (!ownLock.held())
                fail(Msg::RecordLocked);
        }
        std::string key;
        const std::optional<size_t> tag = m_order.tag();
        if (tag) {
            try {
                key = m_index->makeKey(*tag, old.data());
            } catch (const EngineError &) {
            }
        }
        row = m_order.find(*this, recno, tag && !key.empty() ? &key : nullptr);
        // dBase keeps a deleted record's keys in every tag until the table is packed.
        m_dbf->writeDeletedFlag(recno, kDeletedFlag);
        m_dbf->touch();
        deleted = true;
    }, [&] {
        if (deleted && row)
            m_order.erase(*row);
    });
}

void Table::empty()
{
    m_order.forgetAddedKey();
    change(true, false, [&] {
        // A table that is empty already is left alone: the change writes nothing, so it costs
        // no journal record, no sync and no cut (a results table emptied before every search).
        if (isEmptyAlready())
            return;
        m_dbf->setRecordCount(0);
        m_dbf->file().truncate(m_dbf->header().headerLength + 1u);
        if (m_index)
            m_index->empty();
    }, [&] { m_order.clear(); });
}

bool Table::isEmptyAlready()
{
    const uint64_t end = m_dbf->header().headerLength;
    if (m_dbf->recordCount() != 0 || m_dbf->file().size() != end + 1)
        return false;
    uint8_t marker = 0;
    if (m_dbf->file().readAt(end, &marker, 1) != 1 || marker != kEndOfFile)
        return false;
    return !m_index || m_index->isEmpty();
}

MdxFile::RecordSource Table::recordSource()
{
    struct Stream {
        std::vector<uint8_t> buffer;
        uint32_t next = 1;
        uint32_t first = 1;
        uint32_t count = 0;
    };
    auto stream = std::make_shared<Stream>();
    const uint32_t length = recordLength();
    const uint32_t perBlock = std::max<uint32_t>(1, (1u << 20) / length);
    return [this, stream, length, perBlock](uint32_t &recno, const uint8_t *&record) {
        Stream &s = *stream;
        const uint32_t total = m_dbf->recordCount();
        if (s.next > total)
            return false;
        if (s.next >= s.first + s.count) {
            s.first = s.next;
            s.count = std::min(perBlock, total - s.next + 1);
            const size_t want = static_cast<size_t>(s.count) * length;
            s.buffer.resize(want);
            if (m_dbf->file().readAt(m_dbf->recordOffset(s.next), s.buffer.data(), want) != want) {
                EngineError e(Msg::DamagedTable, {messageText(Msg::WhyCountPastEnd)});
                e.with(Msg::CtxTable, m_fileName);
                throw e;
            }
        }
        recno = s.next;
        record = s.buffer.data() + static_cast<size_t>(s.next - s.first) * length;
        ++s.next;
        return true;
    };
}

void Table::bulkAppend(const RecordFeed &feed)
{
    commitBatch();
    if (m_readOnly)
        fail(Msg::ReadOnly);
    if (!codePage().supported())
        fail(Msg::UnsupportedDriver, {record::hexByte(languageDriver())});
    // The records and the rebuilt index under one hold of the change locks, so no other program
    // sees the records before their keys.
    const ChangeSession::Locks locks = takeChangeLocks(true);
    syncWithFiles(true);
    const bool fresh = m_dbf->recordCount() == 0;
    {
        const uint32_t length = recordLength();
        const uint32_t perBlock = std::max<uint32_t>(1, (1u << 20) / length);
        std::vector<uint8_t> buffer;
        buffer.reserve(static_cast<size_t>(perBlock) * length);
        uint32_t count = m_dbf->recordCount();
        uint32_t firstInBuffer = count + 1;
        std::vector<uint8_t> image(length);
        auto flush = [&] {
            if (buffer.empty())
                return;
            m_dbf->file().writeAt(m_dbf->recordOffset(firstInBuffer), buffer.data(), buffer.size());
            buffer.clear();
            firstInBuffer = count + 1;
        };
        for (;;) {
            std::fill(image.begin(), image.end(), ' ');
            if (!feed(image.data()))
                break;
            if (count >= kMaxRecords)
                fail(Msg::NoRecord, {std::to_string(static_cast<uint64_t>(kMaxRecords) + 1)});
            record::padAtNul(layout(), image.data());
            image[0] = kLiveFlag;
            buffer.insert(buffer.end(), image.begin(), image.end());
            ++count;
            if (buffer.size() >= static_cast<size_t>(perBlock) * length)
                flush();
        }
        flush();
        // Records first, then the end-of-file marker and the count: a crash part way leaves
        // the table as it was, with records past its count that nothing reads.
        if (m_session.durable())
            m_dbf->file().sync();
        m_dbf->dropCache();
        m_dbf->setRecordCount(count);
        if (m_session.durable())
            m_dbf->file().sync();
        m_stamp = m_dbfDisk->changeStamp();
    }
    if (m_index && fresh) {
        // A table that held no record has no index worth keeping: the new one is written straight
        // to its file, not held in memory for the journal (an index as large as a tenth of the
        // records, for a table filled from nothing).
        m_index->rebuild(recordSource());
        if (m_session.durable())
            m_index->sync();
        rebuildOrder();
    } else if (m_index) {
        changeUnderLocks([&] { m_index->rebuild(recordSource()); }, [&] { rebuildOrder(); });
    } else {
        rebuildOrder();
    }
}

std::optional<std::string> Table::check()
{
    if (!m_index)
        return std::nullopt;
    if (m_session.inBatch())
        return m_index->check(recordSource());
    const bool recover = journalPending();
    RangeLock reading = lockHeader(recover);
    syncWithFiles(recover);
    reading.downgrade();
    return m_index->check(recordSource());
}

void Table::reindex()
{
    if (!m_index)
        return;
    // The tags are made again from the records and their expressions alone, so the chosen tag is
    // not walked before (its tree may be damaged beyond walking), only once it is new.
    const std::optional<size_t> tag = m_order.tag();
    m_order.setTag(std::nullopt);
    m_order.stopWalk();
    try {
        change(false, false, [&] { m_index->rebuild(recordSource()); },
               [&] {
                   m_order.setTag(tag);
                   rebuildOrder();
               });
    } catch (...) {
        m_order.setTag(tag);
        m_mustReload = true; // the next look reads the order again
        throw;
    }
}

} // namespace engine
