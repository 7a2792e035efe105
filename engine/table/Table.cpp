// SPDX-License-Identifier: MIT
// The table as its callers use it: opening and creating the pair, reads, the order's positions
// and the changes, each change run under the change locks through the change session
// (ChangeSession.h) and kept in the row order (RowOrder.h); field text goes through
// RecordText.h. The files another program put under the names are TableFiles.cpp's.
#include "table/Table.h"

#include "dbf/DbfFile.h"
#include "dbf/DbfFormat.h"
#include "io/DiskFile.h"
#include "lock/RangeLock.h"
#include "scan/TitleScan.h"
#include "table/OverlayFile.h"
#include "table/PendingInstall.h"
#include "table/RecordText.h"
#include "table/TableJournal.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <utility>

namespace engine {

using namespace dbf;

namespace {

std::string fileNameOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return path.substr(0, slash + 1);
}

std::string stemOf(const std::string &name)
{
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace

std::optional<std::string> Table::indexFileOf(const std::string &tablePath)
{
    const std::string folder = folderOf(tablePath);
    const std::string stem = stemOf(fileNameOf(tablePath));
    for (const char *ext : {".MDX", ".mdx"})
        if (fileExists(folder + stem + ext))
            return folder + stem + ext;
    DIR *dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return std::nullopt;
    std::optional<std::string> found;
    const std::string wanted = stem + ".mdx";
    while (dirent *entry = ::readdir(dir)) {
        if (::strcasecmp(entry->d_name, wanted.c_str()) == 0 && fileExists(folder + entry->d_name)) {
            found = folder + entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

namespace {

std::string indexPathFor(const std::string &tablePath)
{
    const std::string name = fileNameOf(tablePath);
    const size_t dot = name.find_last_of('.');
    // The index's extension follows the case of the table's: RAZADADE.DBF + RAZADADE.MDX.
    const bool lower = dot != std::string::npos && dot + 1 < name.size() && std::islower(static_cast<unsigned char>(name[dot + 1]));
    return folderOf(tablePath) + stemOf(name) + (lower ? ".mdx" : ".MDX");
}

bool validColumnName(const std::string &name)
{
    if (name.empty() || name.size() > 10 || !std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

} // namespace

Table::Table() = default;

Table::~Table()
{
    if (!m_dbfOverlay)
        return;
    if (m_session.inBatch()) {
        try {
            commitBatch();
        } catch (...) {
        }
    }
    for (uint32_t recno : m_recordLocks)
        m_dbfOverlay->unlock(recordLockOffset(recno), 1);
    closeJournal();
}

void Table::closeJournal() noexcept
{
    if (m_readOnly || !m_session.closingWrites())
        return;
    // The journal beside the names belongs to the files now under them, not to these.
    if (filesReplaced())
        return;
    // The files are synced and the journal removed under the header lock, so no other program's
    // change runs meanwhile. Should that fail, the journal stays and the next opening finishes it.
    try {
        RangeLock header = lockHeader(true);
        m_session.close();
    } catch (...) {
    }
}

void Table::fail(Msg id, std::initializer_list<std::string_view> args) const
{
    EngineError e(id, args);
    e.with(Msg::CtxTable, m_fileName);
    throw e;
}

std::unique_ptr<Table> Table::open(const std::string &path, const std::optional<std::string> &tag, Rows rows)
{
    completePendingInstall(path); // an update committed but cut short owns the files now
    std::unique_ptr<Table> t(new Table);
    t->m_path = path;
    t->m_fileName = fileNameOf(path);
    t->m_orderDue = rows == Rows::WhenAsked;
    t->openFiles(tag, true);
    return t;
}

std::unique_ptr<Table> Table::openAlone(const std::string &path)
{
    completePendingInstall(path);
    std::unique_ptr<Table> t(new Table);
    t->m_path = path;
    t->m_fileName = fileNameOf(path);
    t->openFiles(std::nullopt, false);
    return t;
}

void Table::openFiles(const std::optional<std::string> &tag, bool withIndex)
{
    // Alone, the table is never changed: a change would leave its index behind.
    std::unique_ptr<DiskFile> dbfDisk = DiskFile::open(
        m_path, withIndex ? DiskFile::Mode::ReadWriteOrRead : DiskFile::Mode::ReadOnly);
    m_dbfName = FileIdentity(*dbfDisk, m_path);
    m_readOnly = !withIndex || dbfDisk->readOnly() || !folderWritable(m_path);
    m_session.openJournal(m_path + "-journal");

    // Whether the table has a production index is in its header; peek before the full parse,
    // which must wait until a crashed change has been finished.
    uint8_t fixed[kHeaderSize] = {};
    dbfDisk->readAt(0, fixed, kHeaderSize);
    const bool production = withIndex && fixed[kProductionIndexOffset] == 1;

    std::unique_ptr<DiskFile> mdxDisk;
    if (production) {
        const std::optional<std::string> indexPath = indexFileOf(m_path);
        if (!indexPath) {
            EngineError e(Msg::IndexNotFound);
            e.with(Msg::CtxIndex, fileNameOf(indexPathFor(m_path))).with(Msg::CtxTable, m_fileName);
            throw e;
        }
        m_indexPath = *indexPath;
        mdxDisk = DiskFile::open(m_indexPath, DiskFile::Mode::ReadWriteOrRead);
        m_mdxName = FileIdentity(*mdxDisk, m_indexPath);
        m_readOnly = m_readOnly || mdxDisk->readOnly();
    }

    // The header lock keeps other programs' changes out while the files are read: shared for
    // reading, exclusive to finish a change that a crashed program left in its journal.
    const bool recover = !m_readOnly && m_session.journal().pending();
    bool otherSoftware = false;
    RangeLock reading = RangeLock::takeInTurn(*dbfDisk, kHeaderLock, kHeaderLockGate, kHeaderLockMarker,
                                              kChangeLockWaitMilliseconds, recover, &otherSoftware);
    // Another dBase program's file lock lets readers read, as dBase does; one of this engine's
    // changes that does not end within the wait, or a journal to apply, does not.
    if (!reading.held() && (recover || !otherSoftware)) {
        EngineError e(Msg::TableLocked);
        e.with(Msg::CtxTable, m_fileName);
        throw e;
    }
    if (recover) {
        m_session.journal().recover(*dbfDisk, mdxDisk.get(), m_session.durable());
        reading.downgrade();
    }

    m_dbfDisk = dbfDisk.get();
    auto dbfOverlay = std::make_unique<OverlayFile>(std::move(dbfDisk));
    m_dbfOverlay = dbfOverlay.get();
    std::unique_ptr<OverlayFile> mdxOverlay;
    if (mdxDisk) {
        mdxOverlay = std::make_unique<OverlayFile>(std::move(mdxDisk));
        m_mdxOverlay = mdxOverlay.get();
    }
    m_session.bind(*m_dbfOverlay, m_mdxOverlay);
    try {
        if (m_readOnly)
            viewJournal();
        m_dbf = std::make_unique<DbfFile>(std::move(dbfOverlay), m_fileName);
    } catch (...) {
        // The refused file is closed already, and its locks with it.
        reading.forget();
        m_dbfDisk = nullptr;
        m_dbfOverlay = nullptr;
        m_mdxOverlay = nullptr;
        throw;
    }
    if (mdxOverlay) {
        try {
            m_index = MdxFile::open(std::move(mdxOverlay), m_dbf->layout());
        } catch (...) {
            m_mdxOverlay = nullptr;
            throw;
        }
        m_index->setRecordScan([this] { return recordSource(); });
    }
    m_stamp = m_dbfDisk->changeStamp();
    chooseOrder(tag);
}

std::unique_ptr<Table> Table::create(const std::string &path, const std::vector<ColumnSpec> &columns,
                                     uint8_t languageDriver, const std::vector<MdxFile::TagSpec> &tags, bool replace,
                                     Rows rows)
{
    auto bad = [&path](std::string why) {
        EngineError e(Msg::BadColumns, {why});
        e.with(Msg::CtxTable, fileNameOf(path));
        return e;
    };
    if (columns.empty())
        throw bad("no columns");
    DbfLayout layout;
    layout.languageDriver = languageDriver;
    layout.baseName = stemOf(fileNameOf(path));
    uint32_t offset = 1;
    for (const ColumnSpec &spec : columns) {
        DbfColumn c;
        for (char ch : spec.name)
            c.name += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (!validColumnName(c.name))
            throw bad("column name \"" + spec.name + "\" is not 1 to 10 letters, digits or _ starting with a letter");
        if (layout.find(c.name))
            throw bad("column " + c.name + " is named twice");
        c.type = static_cast<char>(std::toupper(static_cast<unsigned char>(spec.type)));
        c.width = spec.width;
        c.decimals = spec.decimals;
        switch (c.type) {
        case 'C':
            if (c.width < 1 || c.width > 254)
                throw bad("column " + c.name + " must be 1 to 254 characters wide");
            c.decimals = 0;
            break;
        case 'N':
        case 'F':
            if (c.width < 1 || c.width > 20 || (c.decimals > 0 && c.decimals + 2 > c.width))
                throw bad("column " + c.name + " must be 1 to 20 wide with room for its decimals");
            break;
        case 'D':
            c.width = 8;
            c.decimals = 0;
            break;
        case 'L':
            c.width = 1;
            c.decimals = 0;
            break;
        default:
            throw bad("column " + c.name + " has a type other than C, N, F, D or L");
        }
        c.offset = offset;
        offset += c.width;
        if (offset > 65535)
            throw bad("the record is longer than 65535 bytes");
        layout.columns.push_back(std::move(c));
    }
    layout.recordLength = offset;

    const std::optional<std::string> oldIndex = indexFileOf(path);
    if (!replace && (fileExists(path) || (!tags.empty() && oldIndex))) {
        EngineError e(Msg::TableExists);
        e.with(Msg::CtxTable, fileNameOf(path));
        throw e;
    }

    // Both files are written under temporary names and renamed into place, the index first, so
    // a table that says it has an index never lies beside a missing or half-written one.
    const std::string indexPath = indexPathFor(path);
    const std::string newTable = path + ".new";
    const std::string newIndex = indexPath + ".new";
    try {
        {
            auto file = DiskFile::open(newTable, DiskFile::Mode::CreateTruncate);
            std::vector<uint8_t> bytes = DbfFile::makeHeader(layout, !tags.empty());
            bytes.push_back(kEndOfFile);
            file->writeAt(0, bytes.data(), bytes.size());
            file->sync();
        }
        if (!tags.empty()) {
            auto file = DiskFile::open(newIndex, DiskFile::Mode::CreateTruncate);
            std::unique_ptr<MdxFile> index = MdxFile::create(std::move(file), layout, tags);
            index->sync();
        }
    } catch (...) {
        try {
            removeFile(newTable);
            removeFile(newIndex);
        } catch (...) {
        }
        throw;
    }
    if (oldIndex && *oldIndex != indexPath)
        removeFile(*oldIndex);
    removeFile(path + "-journal");
    if (!tags.empty())
        renameFile(newIndex, indexPath);
    renameFile(newTable, path);
    syncFolder(path);
    return open(path, std::nullopt, rows);
}

void Table::emptyFile(const std::string &path)
{
    open(path)->empty();
}

const DbfLayout &Table::layout() const noexcept
{
    return m_dbf->layout();
}

uint32_t Table::recordLength() const noexcept
{
    return m_dbf->header().recordLength;
}

uint8_t Table::languageDriver() const noexcept
{
    return m_dbf->header().languageDriver;
}

uint8_t Table::version() const noexcept
{
    return m_dbf->header().version;
}

const CodePage &Table::codePage() const noexcept
{
    return CodePage::forDriver(m_dbf->header().languageDriver);
}

void Table::setOrder(const std::optional<std::string> &tag)
{
    RangeLock reading;
    if (!m_session.inBatch())
        reading = lockHeader(false);
    chooseOrder(tag);
}

void Table::chooseOrder(const std::optional<std::string> &tag)
{
    std::optional<size_t> chosen;
    if (tag) {
        if (m_index)
            chosen = m_index->findTag(*tag);
        if (!chosen) {
            TagNotFoundError e(messageCode(Msg::TagNotFound), messageText(Msg::TagNotFound));
            e.with(Msg::CtxIndex, *tag).with(Msg::CtxTable, m_fileName);
            throw e;
        }
    }
    m_order.setTag(chosen);
    rebuildOrder();
}

void Table::rebuildOrder()
{
    if (m_orderDue)
        return; // read at the first look at a row, as the files are then
    ++m_orderGeneration;
    m_order.rebuild(*this);
    if (m_order.walkAtOnce(*this))
        walkOrder(RowOrder::kAllRows);
}

void Table::walkOrder(uint64_t want)
{
    try {
        m_order.walk(*this, want);
    } catch (...) {
        m_mustReload = true; // a damaged tree: the next look walks it again from the start
        throw;
    }
}

uint32_t Table::records()
{
    return m_dbf->recordCount();
}

bool Table::isLive(uint32_t recno)
{
    return m_dbf->deletedFlag(recno) != kDeletedFlag;
}

void Table::visitRecords(FunctionRef<void(uint32_t recno, bool live)> visit)
{
    m_dbf->scan(1, [visit](uint32_t recno, const uint8_t *image) {
        visit(recno, image[0] != kDeletedFlag);
        return true;
    });
}

std::unique_ptr<MdxTagWalker> Table::walk(size_t tag, uint32_t records)
{
    return m_index->walk(tag, records);
}

std::string Table::keyOf(size_t tag, uint32_t recno)
{
    std::vector<uint8_t> image(recordLength());
    m_dbf->readRecord(recno, image.data());
    return m_index->makeKey(tag, image.data());
}

int Table::compare(size_t tag, const std::string &keyA, uint32_t recA, const std::string &keyB, uint32_t recB)
{
    return m_index->compare(tag, keyA, recA, keyB, recB);
}

void Table::makeDueOrder()
{
    if (!m_orderDue)
        return;
    m_orderDue = false;
    try {
        rebuildOrder();
    } catch (...) {
        m_orderDue = true; // the next look tries again
        throw;
    }
}

void Table::fillOrder(uint64_t want)
{
    if (!m_orderDue && m_order.complete())
        return;
    if (m_session.inBatch() || m_session.state() == ChangeSession::State::Unapplied) {
        makeDueOrder();
        walkOrder(want);
        return;
    }
    RangeLock reading = lockHeader(false);
    // Another program's change since the walk began may have moved the tag's entries: take the
    // files as they are now (which starts the walk again, or makes a due order) before reading on.
    if (m_dbfDisk->changeStamp() != m_stamp || (m_index && m_index->changedOnDisk())) {
        const bool due = std::exchange(m_orderDue, false);
        try {
            syncWithFiles(false);
        } catch (...) {
            m_orderDue = due;
            throw;
        }
        if (m_order.complete())
            return;
    }
    makeDueOrder();
    walkOrder(want);
}

uint32_t Table::recordCount() const noexcept
{
    return m_dbf->recordCount();
}

void Table::readRecord(uint32_t recno, uint8_t *image, bool fresh)
{
    m_dbf->readRecord(recno, image, fresh);
}

std::vector<uint8_t> Table::readRecord(uint32_t recno, bool fresh)
{
    std::vector<uint8_t> image(recordLength());
    m_dbf->readRecord(recno, image.data(), fresh);
    return image;
}

bool Table::isDeleted(uint32_t recno)
{
    return m_dbf->deletedFlag(recno) == kDeletedFlag;
}

void Table::scan(const std::function<bool(uint32_t, const uint8_t *)> &visit)
{
    m_dbf->scan(1, visit);
}

uint64_t Table::rowCount()
{
    if (m_orderDue)
        fillOrder(0);
    return m_order.estimatedSize(*this);
}

uint64_t Table::exactRowCount()
{
    fillOrder(RowOrder::kAllRows);
    return m_order.size();
}

uint32_t Table::recnoAt(uint64_t pos)
{
    if (pos >= m_order.size())
        fillOrder(pos + kOrderStep); // a screenful ahead, not one walk step per row
    if (pos >= m_order.size())
        fail(Msg::NoRecord, {"at position " + std::to_string(pos + 1)});
    return m_order.at(pos);
}

bool Table::hasRowAt(uint64_t pos)
{
    // A screenful ahead at first, then as many rows again as were reached: a whole walk takes
    // the header lock a few dozen times, not once a screenful.
    if (m_orderDue || pos >= m_order.size())
        fillOrder(pos + std::max<uint64_t>(kOrderStep, m_order.size()));
    return pos < m_order.size();
}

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

std::optional<uint64_t> Table::positionOf(uint32_t recno)
{
    if (recno == 0 || recno > m_dbf->recordCount())
        return std::nullopt;
    fillOrder(RowOrder::kAllRows);
    const std::optional<size_t> tag = m_order.tag();
    if (!tag)
        return m_order.find(*this, recno, nullptr);
    std::vector<uint8_t> image(recordLength());
    m_dbf->readRecord(recno, image.data());
    if (image[0] == kDeletedFlag)
        return std::nullopt;
    std::string key;
    try {
        key = m_index->makeKey(*tag, image.data());
    } catch (const EngineError &) {
        return m_order.find(*this, recno, nullptr);
    }
    return m_order.find(*this, recno, &key);
}

std::vector<uint8_t> Table::blankRecord() const
{
    std::vector<uint8_t> image(recordLength(), ' ');
    return image;
}

std::string Table::fieldText(const uint8_t *image, const DbfColumn &column) const
{
    return record::fieldAnsi(codePage(), image, column);
}

std::string Table::fieldUtf8(const uint8_t *image, const DbfColumn &column) const
{
    return record::fieldUtf8(codePage(), image, column);
}

void Table::setFieldText(uint8_t *image, const DbfColumn &column, std::string_view ansi) const
{
    record::storeAnsi(codePage(), image, column, ansi, m_fileName);
}

void Table::setFieldUtf8(uint8_t *image, const DbfColumn &column, std::string_view utf8) const
{
    record::storeUtf8(codePage(), image, column, utf8, m_fileName);
}

void Table::toAnsi(const uint8_t *stored, uint8_t *ansi) const
{
    record::imageToAnsi(codePage(), layout(), stored, ansi);
}

void Table::fromAnsi(const uint8_t *ansi, uint8_t *stored, const uint8_t *current) const
{
    record::imageFromAnsi(codePage(), layout(), ansi, stored, current, m_fileName);
}

void Table::lockRecord(uint32_t recno)
{
    if (holdsLock(recno))
        return;
    if (recno == 0 || recno > kMaxRecords)
        fail(Msg::NoRecord, {std::to_string(recno)});
    if (!m_dbfOverlay->tryLock(recordLockOffset(recno), 1, !m_readOnly))
        fail(Msg::RecordLocked);
    m_recordLocks.insert(recno);
}

void Table::unlockRecord(uint32_t recno)
{
    if (m_recordLocks.erase(recno) != 0)
        m_dbfOverlay->unlock(recordLockOffset(recno), 1);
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
            m_dbf->dropCache(); // it held the pages of the overlays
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

void Table::update(uint32_t recno, const uint8_t *image, const uint8_t *expected)
{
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
        m_dbf->readRecord(recno, old.data(), true);
        if (old[0] == kDeletedFlag)
            fail(Msg::RecordDeleted, {std::to_string(recno)});
        if (expected && std::memcmp(old.data(), expected, old.size()) != 0)
            fail(Msg::RecordRewritten, {std::to_string(recno)});
        next[0] = old[0];
        if (const std::optional<size_t> tag = m_order.tag()) {
            const std::string oldKey = m_index->makeKey(*tag, old.data());
            moved = oldKey != m_index->makeKey(*tag, next.data());
            if (moved)
                oldRow = m_order.find(*this, recno, &oldKey);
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
        m_order.rekey(*this, recno, oldRow, m_index->makeKey(tag, next.data()));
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
        if (m_index)
            m_index->insertRecord(recno, next.data());
    }, [&] {
        // A unique tag refused the record unless its key was new: it goes in like any other.
        std::string key;
        if (const std::optional<size_t> tag = m_order.tag())
            key = m_index->makeKey(*tag, next.data());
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
        m_dbf->readRecord(recno, old.data(), true);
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
    if (m_index)
        changeUnderLocks([&] { m_index->rebuild(recordSource()); }, [&] { rebuildOrder(); });
    else
        rebuildOrder();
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

namespace {

// Memory for the copies of a search's matches (Table::findContains).
constexpr size_t kKeptMatchBytes = size_t(32) << 20;

} // namespace

std::vector<uint64_t> Table::findContains(size_t column, std::string_view ansiPattern)
{
    std::vector<uint64_t> positions;
    if (column >= layout().columns.size())
        return positions;
    const uint32_t count = m_dbf->recordCount();
    std::vector<uint8_t> matched(static_cast<size_t>(count) + 1, 0);
    bool any = false;
    // The matches are read back next (in tag order, far apart in the file): copies of them taken
    // from the pass's blocks spare one random read each, up to a bounded amount of memory.
    const std::string stamp = m_dbfDisk->changeStamp();
    const size_t keepAtMost = kKeptMatchBytes / recordLength();
    m_dbf->startKeeping();
    scan::findRecords(*m_dbf, layout().columns[column], codePage(), ansiPattern,
                      [&](uint32_t recno, const uint8_t *image) {
                          matched[recno] = 1;
                          any = true;
                          if (m_dbf->keptRecords() < keepAtMost)
                              m_dbf->keepRecord(recno, image);
                      });
    if (!any)
        return positions;
    fillOrder(RowOrder::kAllRows);
    std::vector<uint32_t> inOrder; // the matches' numbers in tag order
    uint64_t position = 0;
    for (const uint32_t recno : m_order.rows()) {
        if (recno < matched.size() && matched[recno]) {
            positions.push_back(position);
            inOrder.push_back(recno);
        }
        ++position;
    }
    // Only copies of the files as this table last looked at them (taking the order may have
    // noticed another program's change, which drops what is cached).
    if (m_dbfDisk->changeStamp() != stamp || stamp != m_stamp || m_dbfOverlay->active())
        m_dbf->forgetKept();
    else
        m_dbf->expectKeptReads(inOrder); // the caller reads the matches back in this order
    return positions;
}

} // namespace engine
