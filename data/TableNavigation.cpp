// SPDX-License-Identifier: MIT
// Moving through a table: the first and the next record, a grid's row moves, the current row, and
// the positions of the records a search finds.
#include "Table.h"

#include "Ansi.h"
#include "DatabaseError.h"
#include "EngineLibrary.h"
#include "TableNotices.h"

namespace data {

qint64 Table::currentRow() const
{
    switch (m_state) {
    case dsInactive:
        return -1;
    case dsInsert:
        return m_insertRow;
    case dsBrowse:
    case dsEdit:
        break;
    }
    return m_position;
}

void Table::First()
{
    settle();
    cve_error err = noEngineError();
    int changed = 0;
    if (m_api->refresh(m_cursor.get(), &changed, &err) != CVE_OK)
        engineFail(err);
    if (changed)
        touchContent(); // another program changed the files: the rows shown may be stale
    forgetRows();
    try {
        readCount(false);
        // The first row may be past the end when every record counted is deleted.
        if (m_count == 0 || !loadCurrent(0))
            clearCurrent();
    } catch (...) {
        showNoRows();
        throw;
    }
    m_countNoticeDue = false; // the data notice below tells the count
    m_eof = m_count == 0;
    checkInvariants();
    notify([](DataSource *s) { emit s->dataChanged(); });
}

void Table::Next()
{
    settle();
    if (m_eof)
        return;
    if (m_position + 1 < m_count && loadCurrent(m_position + 1)) {
        checkInvariants();
        notify([row = m_position](DataSource *s) { emit s->currentChanged(row); });
    } else {
        // The last record: the count is exact from here on.
        completeCount();
        m_eof = true;
    }
}

void Table::moveTo(qint64 row)
{
    requireOpen();
    if (row == currentRow() || row < 0 || row >= rowCount())
        return;
    if (m_state == dsBrowse) {
        // Nothing to settle: the record at row is read straight into the current buffer.
        if (!loadCurrent(row)) {
            tellCount();
            moveTo(rowCount() - 1);
            return;
        }
        m_eof = false;
        checkInvariants();
        notify([row](DataSource *s) { emit s->currentChanged(row); });
        return;
    }
    const bool changing = m_state == dsEdit || m_state == dsInsert;
    qint64 position = (m_state == dsInsert && row > m_insertRow) ? row - 1 : row;
    const StoredRow *target = cachedRow(position);
    if (!target) {
        // The order ended before that row: the controls learn the real count, and the last row
        // is the one reached.
        tellCount();
        moveTo(rowCount() - 1);
        return;
    }
    const uint32_t recno = target->recno;
    settle();
    if (changing) {
        // The settled record may have moved in tag order, and others with it.
        cve_error err = noEngineError();
        uint64_t now = 0;
        if (m_api->position_of(m_cursor.get(), recno, &now, &err) != CVE_OK)
            engineFail(err);
        position = qint64(now);
    }
    makeCurrent(position);
    m_eof = false;
    checkInvariants();
    notify([position](DataSource *s) { emit s->currentChanged(position); });
}

std::vector<qint64> Table::findContaining(const QString &fieldName, const QString &pattern)
{
    requireOpen();
    const StringField *field = FieldByName(fieldName);
    const QByteArray bytes = toAnsi(pattern);
    if (bytes.isEmpty())
        return {};
    const uint64_t *positions = nullptr;
    size_t count = 0;
    cve_error err = noEngineError();
    if (m_api->find_contains(m_cursor.get(), uint32_t(field->m_column), bytes.constData(),
                             size_t(bytes.size()), &positions, &count, &err) != CVE_OK)
        engineFail(err);
    std::vector<qint64> found(positions, positions + count);
    // The search read the whole order.
    noteCount();
    tellCount();
    return found;
}

} // namespace data
