// SPDX-License-Identifier: MIT
// The table as its callers use it: opening and creating the pair, its layout, reads of records
// and field text, record locks, and the title search's positions. The order is TableOrder.cpp's,
// the changes TableChanges.cpp's (through the change session, ChangeSession.h), the files
// another program put under the names TableFiles.cpp's.
#include "table/Table.h"

#include "dbf/DbfFile.h"
#include "dbf/DbfFormat.h"
#include "io/DiskFile.h"
#include "lock/RangeLock.h"
#include "scan/RecordPass.h"
#include "scan/TitleScan.h"
#include "table/OverlayFile.h"
#include "table/PathNames.h"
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

uint32_t Table::recordCount() const noexcept
{
    return m_dbf->recordCount();
}

void Table::readRecord(uint32_t recno, uint8_t *image, bool fresh)
{
    if (!fresh && recno <= m_dbf->recordCount() && m_kept.read(*m_dbf, recno, image))
        return;
    m_dbf->readRecord(recno, image);
    if (fresh)
        m_kept.refresh(*m_dbf, recno, image);
}

std::vector<uint8_t> Table::readRecord(uint32_t recno, bool fresh)
{
    std::vector<uint8_t> image(recordLength());
    readRecord(recno, image.data(), fresh);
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

std::vector<uint64_t> Table::findContains(size_t column, std::string_view ansiPattern)
{
    std::vector<uint64_t> positions;
    if (column >= layout().columns.size())
        return positions;
    // What another program changed since the last look (an append above all) is taken first, so
    // that the pass covers every record the order will hold.
    if (!m_session.inBatch() && m_session.state() != ChangeSession::State::Unapplied) {
        RangeLock reading = lockHeader(false);
        if (m_dbfDisk->changeStamp() != m_stamp || (m_index && m_index->changedOnDisk()))
            syncWithFiles(false);
    }
    const uint32_t count = m_dbf->recordCount();
    std::vector<uint8_t> matched(static_cast<size_t>(count) + 1, 0);
    bool any = false;
    // The matches are read back next (in tag order, far apart in the file): copies of them taken
    // from the pass's blocks spare one random read each.
    const std::string stamp = m_dbfDisk->changeStamp();
    m_kept.start(*m_dbf);
    // While the order is not read whole (the first search after opening), the pass reads through a
    // view that notes every record's deletion flag, so the walk of the tag below needs no second
    // pass over the records to tell the live ones. On a table the pass reads on one thread the
    // noting waits for the first match, and the blocks read before it are read again after the
    // pass: a search that finds nothing notes nothing (a tenth of its time at 10,000 rows).
    std::optional<DbfFile> view;
    const bool noteLater =
        scan::passThreads(static_cast<uint64_t>(count) * recordLength()) <= 1;
    if (m_orderDue || !m_order.complete()) {
        m_passFlags.start(m_dbf->header().headerLength, recordLength(), count, !noteLater);
        view.emplace(m_passFlags.tap(m_dbf->file()), m_fileName);
    }
    const bool viewAgrees = view && view->recordCount() == count &&
                            view->header().headerLength == m_dbf->header().headerLength &&
                            view->header().recordLength == recordLength();
    scan::findRecords(viewAgrees ? *view : *m_dbf, layout().columns[column], codePage(), ansiPattern,
                      [&](uint32_t recno, const uint8_t *image) {
                          matched[recno] = 1;
                          any = true;
                          m_kept.keep(recno, image);
                          if (viewAgrees)
                              m_passFlags.noteFromNow();
                      });
    if (!any) {
        m_passFlags.clear();
        return positions;
    }
    m_passFlagsVersion = viewAgrees ? m_dbf->contentVersion() : 0;
    try {
        if (viewAgrees && m_passFlags.seen() < count)
            m_passFlags.noteUnseen(m_dbf->file());
        fillOrder(RowOrder::kAllRows);
    } catch (...) {
        m_passFlagsVersion = 0;
        m_passFlags.clear();
        throw;
    }
    m_passFlagsVersion = 0;
    m_passFlags.clear();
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
        m_kept.forget();
    else
        m_kept.expectReads(inOrder); // the caller reads the matches back in this order
    return positions;
}

} // namespace engine
