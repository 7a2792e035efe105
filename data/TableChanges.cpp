// SPDX-License-Identifier: MIT
// Changing a table: settling, Edit, Append, Insert, Post, Cancel, Delete and EmptyTable, finding a
// posted record's place again, showing the files as another program left them, and batches.
#include "Table.h"

#include "DatabaseError.h"
#include "EngineLibrary.h"
#include "TableNotices.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <utility>

namespace data {

void Table::settle()
{
    requireOpen();
    if (m_state != dsEdit && m_state != dsInsert)
        return;
    requestPendingText();
    if (m_modified)
        writeRecord();
    else
        Cancel();
}

void Table::Edit()
{
    requireOpen();
    if (m_state == dsEdit || m_state == dsInsert)
        return;
    if (m_count == 0) {
        Insert();
        return;
    }
    requireCanModify();
    cve_error err = noEngineError();
    if (m_api->lock_record(m_cursor.get(), m_recno, &err) != CVE_OK)
        engineFail(err);
    QByteArray image = blankRecord();
    if (m_api->read_record(m_cursor.get(), m_recno, image.data(), &err) != CVE_OK) {
        m_api->unlock_record(m_cursor.get(), m_recno);
        engineFail(err);
    }
    m_locked = true;
    m_rows.remove(m_position);
    touchContent(); // read afresh: another program may have changed the record
    m_buffer = image;
    m_stored = image;
    m_modified = false;
    m_state = dsEdit;
    checkInvariants();
    notify([](DataSource *s) {
        s->tellState();
        emit s->recordChanged();
    });
}

void Table::Append()
{
    settle();
    requireCanModify();
    // The new row goes after the real last one.
    completeCount();
    beginInsert(m_count);
}

void Table::Insert()
{
    settle();
    requireCanModify();
    beginInsert(m_position >= 0 ? m_position : 0);
}

void Table::beginInsert(qint64 row)
{
    notify([row](DataSource *s) { emit s->rowAboutToBeInserted(row); });
    m_stored = m_buffer;
    // The spare buffer becomes the blank record, and the current one the spare: appends in a row
    // take turns with the record posted last rather than each allocating one (data() copies a
    // buffer that is still shared before it is blanked).
    if (m_spare.image.size() != qsizetype(m_recordLength))
        m_spare.image = blankRecord();
    std::swap(m_buffer, m_spare.image);
    std::memset(m_buffer.data(), ' ', m_recordLength);
    touchContent();
    m_insertRow = row;
    m_modified = false;
    m_eof = false;
    m_state = dsInsert;
    checkInvariants();
    notify([row](DataSource *s) {
        emit s->rowInserted(row);
        s->tellState();
        emit s->currentChanged(row);
    });
}

void Table::Post()
{
    if (m_state != dsEdit && m_state != dsInsert)
        fail(TableMessage::NotEditing);
    requestPendingText();
    writeRecord();
}

void Table::writeRecord()
{
    cve_error err = noEngineError();
    uint32_t recno = m_recno;
    const bool appended = m_state == dsInsert;
    const qint64 previous = m_position;
    qint64 known = -1;  // where an appended record stands, when the engine could say so
    qint64 movedTo = -1; // where an updated record moved to, when the engine could say so
    if (m_state == dsEdit) {
        // The record as Edit read it under its lock: the engine refuses to write over another.
        uint64_t at = UINT64_MAX;
        const uint64_t seen = m_position >= 0 ? uint64_t(m_position) : UINT64_MAX;
        if (m_api->update_row(m_cursor.get(), m_recno, m_buffer.constData(), m_stored.constData(), seen, &at,
                              &err) != CVE_OK) {
            if (err.code == CVE_E_NO_RECORD)
                dropVanishedRecord();
            engineFail(err);
        }
        m_api->unlock_record(m_cursor.get(), m_recno);
        m_locked = false;
        if (at != UINT64_MAX)
            movedTo = qint64(at);
    } else {
        // Where the record went, and that it was stored as given, saves reading the record back.
        uint64_t at = UINT64_MAX;
        int asGiven = 0;
        if (m_api->append(m_cursor.get(), m_buffer.constData(), &recno, &at, &asGiven, &err) !=
            CVE_OK)
            engineFail(err);
        if (asGiven && at != UINT64_MAX)
            known = qint64(at);
        m_insertRow = -1;
    }
    m_state = dsBrowse;
    m_modified = false;
    m_stored.clear();
    forgetRows();
    touchContent();
    try {
        if (known >= 0)
            placeAppended(recno, known);
        else
            relocate(recno, appended, movedTo >= 0 ? movedTo : previous);
    } catch (...) {
        showNoRows();
        notify([](DataSource *s) { s->tellState(); });
        throw;
    }
    m_eof = false;
    checkInvariants();
    notify([](DataSource *s) {
        emit s->dataChanged();
        s->tellState();
    });
}

void Table::relocate(uint32_t recno, bool appended, qint64 previous)
{
    cve_error err = noEngineError();
    uint64_t position = 0;
    readCount(true);
    // A record added with a key after every other one (a search appends its results so) is the
    // last row, and a record whose change kept its place in the order (a title edited) is still
    // at its row, or at the one the engine said it moved to: each is found without searching
    // the order for it.
    const qint64 likely = appended ? m_count - 1 : previous;
    if (likely >= 0 && likely < m_count && loadCurrent(likely) && m_recno == recno)
        return;
    if (m_api->position_of(m_cursor.get(), recno, &position, &err) != CVE_OK)
        engineFail(err);
    makeCurrent(qint64(position));
}

void Table::placeAppended(uint32_t recno, qint64 position)
{
    // The record is current as the buffer holds it: the engine stored exactly these bytes. The
    // count is the engine's (in a batch, where the order is whole, that costs no I/O): another
    // program may have emptied or filled the table since this one last counted it.
    readCount(true);
    if (position >= m_count) {
        relocate(recno, true, -1);
        return;
    }
    m_recno = recno;
    m_position = position;
}

void Table::dropVanishedRecord()
{
    if (m_locked)
        m_api->unlock_record(m_cursor.get(), m_recno);
    m_locked = false;
    m_stored.clear();
    m_modified = false;
    m_state = dsBrowse;
    notify([](DataSource *s) { s->tellState(); });
    showFilesAsTheyAre();
}

void Table::showFilesAsTheyAre()
{
    const qint64 near = m_position;
    forgetRows();
    touchContent();
    try {
        cve_error err = noEngineError();
        int changed = 0;
        if (m_api->refresh(m_cursor.get(), &changed, &err) != CVE_OK)
            engineFail(err);
        readCount(true);
        if (m_count == 0 || !loadCurrent(std::clamp<qint64>(near, 0, m_count - 1)))
            clearCurrent();
    } catch (const std::exception &) {
        // The failure being reported is the one that showed the change; without the files'
        // rows the table shows none until the next First.
        showNoRows();
        return;
    }
    m_eof = m_count == 0;
    checkInvariants();
    notify([](DataSource *s) { emit s->dataChanged(); });
}

void Table::showNoRows()
{
    touchContent();
    forgetRows();
    m_count = 0;
    m_countExact = true;
    clearCurrent();
    m_eof = true;
    checkInvariants();
    notify([](DataSource *s) { emit s->dataChanged(); });
}

void Table::Cancel()
{
    if (m_state == dsEdit || m_state == dsInsert)
        touchContent();
    if (m_state == dsEdit) {
        m_api->unlock_record(m_cursor.get(), m_recno);
        m_locked = false;
        m_buffer = m_stored;
        m_stored.clear();
        m_modified = false;
        m_state = dsBrowse;
        checkInvariants();
        notify([](DataSource *s) {
            s->tellState();
            emit s->recordChanged();
        });
    } else if (m_state == dsInsert) {
        const qint64 row = m_insertRow;
        notify([row](DataSource *s) { emit s->rowAboutToBeRemoved(row); });
        m_buffer = m_position >= 0 ? m_stored : blankRecord();
        m_stored.clear();
        m_insertRow = -1;
        m_modified = false;
        m_eof = m_position < 0;
        m_state = dsBrowse;
        checkInvariants();
        notify([row, current = m_position](DataSource *s) {
            emit s->rowRemoved(row);
            s->tellState();
            emit s->currentChanged(current);
        });
    }
}

void Table::Delete()
{
    requireOpen();
    if (m_state == dsInsert) {
        Cancel();
        return;
    }
    if (m_count == 0)
        fail(TableMessage::EmptyDataset);
    requireCanModify();
    // The rows the controls are told of are the real ones.
    completeCount();
    const qint64 countBefore = m_count;
    cve_error err = noEngineError();
    bool lockedHere = false;
    if (!m_locked) {
        if (m_api->lock_record(m_cursor.get(), m_recno, &err) == CVE_OK)
            lockedHere = true;
        else if (err.code != CVE_E_NO_RECORD) // a record already gone is deleted all the same
            engineFail(err);
    }
    // The record as the row shows it (as Edit read it, when editing): the engine deletes nothing
    // when the number names another record now (the file rewritten behind its back).
    const QByteArray &shown = m_state == dsEdit ? m_stored : m_buffer;
    const cve_status status = m_api->delete_row(m_cursor.get(), m_recno, shown.constData(), &err);
    if (status != CVE_OK) {
        if (lockedHere)
            m_api->unlock_record(m_cursor.get(), m_recno);
        engineFail(err);
    }
    if (lockedHere || m_locked)
        m_api->unlock_record(m_cursor.get(), m_recno);
    m_locked = false;

    const qint64 row = m_position;
    const bool wasEditing = m_state == dsEdit;
    // The engine's order has lost the record already; until the controls have heard that its row
    // goes, the rows after it are read one place up, so they still see the rows they knew.
    forgetRows();
    touchContent();
    m_removingRow = row;
    notify([row](DataSource *s) { emit s->rowAboutToBeRemoved(row); });
    m_removingRow = -1;
    m_state = dsBrowse;
    m_modified = false;
    m_stored.clear();
    forgetRows();
    try {
        readCount(true);
        if (m_count == 0)
            clearCurrent();
        else
            makeCurrent(std::min(row, m_count - 1));
    } catch (...) {
        notify([row](DataSource *s) { emit s->rowRemoved(row); });
        showNoRows();
        throw;
    }
    m_eof = m_count == 0;
    checkInvariants();
    notify([row, wasEditing, current = m_position](DataSource *s) {
        emit s->rowRemoved(row);
        if (wasEditing)
            s->tellState();
        emit s->currentChanged(current);
    });
    // The deletion took in other programs' changes too: more rows than the one came or went.
    if (m_count != countBefore - 1)
        notify([](DataSource *s) { emit s->dataChanged(); });
}

void Table::EmptyTable()
{
    cve_error err = noEngineError();
    if (!Active()) {
        const cve_api &api = EngineLibrary::api();
        if (api.empty_file(QFile::encodeName(m_tableName).constData(), &err) != CVE_OK)
            engineFail(err);
        return;
    }
    settle();
    if (m_api->empty(m_cursor.get(), &err) != CVE_OK)
        engineFail(err);
    showNoRows();
}

void Table::beginBatch()
{
    if (m_batchDepth++ > 0 || !Active() || m_readOnly)
        return;
    cve_error err = noEngineError();
    if (m_api->begin_batch(m_cursor.get(), &err) != CVE_OK) {
        --m_batchDepth;
        engineFail(err);
    }
    m_batchOpen = true;
    m_holdNotices = true;
}

void Table::endBatch()
{
    if (m_batchDepth == 0 || --m_batchDepth > 0)
        return;
    const bool open = m_batchOpen;
    m_batchOpen = false;
    if (!open || !Active()) {
        releaseNotices();
        return;
    }
    cve_error err = noEngineError();
    if (m_api->end_batch(m_cursor.get(), &err) != CVE_OK) {
        touchContent(); // none of the batch's records stay
        if (m_state == dsBrowse)
            showNoRows();
        releaseNotices();
        engineFail(err);
    }
    releaseNotices();
}

} // namespace data
