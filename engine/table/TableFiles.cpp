// SPDX-License-Identifier: MIT
// The parts of Table that concern which files it holds: the files another program put under the
// table's names (FileIdentity.h), refused for changes and taken at refresh(), and the view of a
// crashed program's journal that a table opened for reading only shows (see Table.h).
#include "table/Table.h"

#include "dbf/DbfFile.h"
#include "table/OverlayFile.h"

#include <algorithm>

namespace engine {

bool Table::filesReplaced() const
{
    return !m_dbfName.stillNamed() || (m_mdxName && !m_mdxName->stillNamed());
}

void Table::refuseReplacedFiles() const
{
    if (filesReplaced())
        fail(Msg::FilesReplaced);
}

namespace {

// Whether records of one layout read as records of the other: the same columns at the same
// places (what a caller holding record images and field offsets relies on).
bool sameRecords(const DbfLayout &a, const DbfLayout &b)
{
    return a.recordLength == b.recordLength &&
        std::equal(a.columns.begin(), a.columns.end(), b.columns.begin(), b.columns.end(),
                   [](const DbfColumn &x, const DbfColumn &y) {
                       return x.name == y.name && x.type == y.type && x.width == y.width &&
                           x.decimals == y.decimals && x.offset == y.offset;
                   });
}

} // namespace

void Table::takeFilesUnderNames()
{
    std::optional<std::string> tag;
    if (m_order.tag())
        tag = m_index->tag(*m_order.tag()).name;
    std::unique_ptr<Table> fresh = open(m_path, tag, m_orderDue ? Rows::WhenAsked : Rows::AtOpening);
    if (!sameRecords(fresh->layout(), layout()))
        fail(Msg::ReplacedLayout);
    const std::set<uint32_t> locks = m_recordLocks;
    adopt(std::move(*fresh));
    for (uint32_t recno : locks) {
        try {
            lockRecord(recno);
        } catch (const EngineError &) {
        }
    }
}

void Table::adopt(Table &&other)
{
    // The old files close with their members (and their locks with them); their journal is
    // not touched: the one beside the names is the new files'.
    m_order.stopWalk(); // its walk reads the old index
    const bool durable = m_session.durable();
    *this = std::move(other);
    m_session.setDurable(durable);
    if (m_index)
        m_index->setRecordScan([this] { return recordSource(); });
    other.m_dbfOverlay = nullptr; // its destructor then leaves everything alone
    other.m_mdxOverlay = nullptr;
    other.m_dbfDisk = nullptr;
}

void Table::viewJournal()
{
    if (m_dbf && m_dbfOverlay->active())
        m_dbf->dropCache(); // records copied from the view made before are stale
    m_session.view();
}

bool Table::viewJournalAgain()
{
    const bool filesChanged = m_dbfDisk->changeStamp() != m_stamp || (m_index && m_index->changedOnDisk());
    if (!m_session.viewIsStale(filesChanged))
        return false;
    viewJournal();
    return true;
}

void Table::refuseReplacedAfterApplying()
{
    // Another program put other files under the names while the change was being written: it
    // reached only the old files, which nobody reads any more, so it is not reported done.
    if (!filesReplaced())
        return;
    m_mustReload = true;
    fail(Msg::FilesReplaced);
}

} // namespace engine
