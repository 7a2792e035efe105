// SPDX-License-Identifier: MIT
// A table's row count: the engine's estimate until the tag order is read to its end, made exact
// when needed, and how the controls hear of its correction.
#include "Table.h"

#include "DatabaseError.h"
#include "EngineLibrary.h"
#include "TableNotices.h"

#include <QMetaObject>

#include <utility>

namespace data {

bool Table::readCount(bool whole) const
{
    uint64_t count = 0;
    int exact = 1;
    cve_error err = noEngineError();
    if (whole) {
        if (m_api->row_count(m_cursor.get(), &count, &err) != CVE_OK)
            engineFail(err);
    } else if (m_api->row_estimate(m_cursor.get(), &count, &exact, &err) != CVE_OK) {
        engineFail(err);
    }
    m_countExact = exact != 0;
    if (qint64(count) == m_count)
        return false;
    m_count = qint64(count);
    touchContent();
    return true;
}

void Table::noteCount() const
{
    if (!m_countExact && Active() && readCount(false))
        queueCountNotice();
}

void Table::queueCountNotice() const
{
    if (m_countNoticeDue)
        return;
    m_countNoticeDue = true;
    // A const read runs while a grid paints, where its rows may not change: the notice follows
    // the current event.
    Table *self = const_cast<Table *>(this);
    QMetaObject::invokeMethod(self, [self] { self->tellCount(); }, Qt::QueuedConnection);
}

void Table::tellCount()
{
    if (!std::exchange(m_countNoticeDue, false) || !Active())
        return;
    notify([](DataSource *s) { emit s->rowCountChanged(); });
}

void Table::completeCount()
{
    if (!m_countExact && readCount(true))
        m_countNoticeDue = true;
    tellCount(); // also a correction still waiting for the current event to end
}

qint64 Table::RecordCount() const
{
    if (Active() && !m_countExact && readCount(true))
        queueCountNotice();
    return m_count;
}

} // namespace data
