// SPDX-License-Identifier: MIT
// The table's order: choosing it, the row order's reads of the table (its Source), filling it
// under the header lock, and the positions and counts callers ask of it.
#include "table/Table.h"

#include "dbf/DbfFile.h"
#include "dbf/DbfFormat.h"
#include "lock/RangeLock.h"

namespace engine {

using namespace dbf;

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
    // Right after a search's pass: the flags it met, each record it did not meet read alone
    // (there are none when the pass read the whole file, as it does).
    const uint32_t count = m_dbf->recordCount();
    if (m_passFlagsVersion != 0 && m_passFlagsVersion == m_dbf->contentVersion() &&
        m_passFlags.count() == count && m_passFlags.seen() >= count - count / 64) {
        for (uint32_t recno = 1; recno <= count; ++recno)
            visit(recno, m_passFlags.wasSeen(recno) ? m_passFlags.wasLive(recno) : isLive(recno));
        return;
    }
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

} // namespace engine
