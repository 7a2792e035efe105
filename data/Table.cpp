// SPDX-License-Identifier: MIT
#include "Table.h"

#include "Ansi.h"
#include "DataSource.h"
#include "DatabaseError.h"
#include "EngineLibrary.h"

#include <QFile>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace data {

namespace {

// The class library's name for the type of a dBase column, as the type-mismatch message gives it.
const char *columnTypeName(char type)
{
    switch (type) {
    case 'C':
        return "String";
    case 'N':
    case 'F':
    case 'O':
        return "Float";
    case 'D':
        return "Date";
    case 'L':
        return "Boolean";
    case 'M':
        return "Memo";
    case 'B':
        return "Blob";
    case 'G':
        return "DBaseOle";
    case 'I':
        return "Integer";
    case '+':
        return "AutoInc";
    case '@':
        return "DateTime";
    default:
        return "Unknown";
    }
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// A character column's text in a record image: up to a NUL, without the trailing pad blanks.
QString columnText(const QByteArray &image, int offset, int width)
{
    QByteArrayView value(image.constData() + offset, width);
    const qsizetype nul = value.indexOf('\0');
    if (nul >= 0)
        value.truncate(nul);
    while (!value.isEmpty() && value.back() == ' ')
        value.chop(1);
    return fromAnsi(value);
}

} // namespace

FieldValueRef &FieldValueRef::operator=(const QString &text)
{
    m_table->setFieldValue(m_fieldName, text);
    return *this;
}

FieldValueRef::operator QString() const
{
    return m_table->FieldByName(m_fieldName)->AsString();
}

Table::Table(QObject *parent) : QObject(parent) {}

Table::Table(const QString &name, const QString &tableName, const QString &indexName,
             QObject *parent)
    : QObject(parent), m_tableName(tableName), m_indexName(indexName)
{
    setObjectName(name);
}

Table::~Table()
{
    for (StringField *field : std::as_const(m_fields))
        field->m_dataSet = nullptr;
    if (Active())
        close();
}

void Table::setTableName(const QString &tableName)
{
    Q_ASSERT(!Active());
    m_tableName = tableName;
}

void Table::setIndexName(const QString &indexName)
{
    Q_ASSERT(!Active());
    m_indexName = indexName;
}

void Table::addField(StringField *field)
{
    m_fields.append(field);
}

void Table::removeField(StringField *field)
{
    m_fields.removeOne(field);
}

void Table::linkSource(DataSource *source)
{
    m_sources.append(source);
}

void Table::unlinkSource(DataSource *source)
{
    m_sources.removeAll(source);
    m_sources.removeAll(nullptr);
}

template <typename Notice> void Table::notify(Notice notice)
{
    if (m_disableCount > 0)
        return;
    const QList<QPointer<DataSource>> sources = m_sources;
    for (const QPointer<DataSource> &source : sources) {
        if (source)
            notice(source.data());
    }
}

void Table::requestPendingText()
{
    notify([](DataSource *s) { emit s->updateRecordRequested(); });
}

void Table::fail(TableMessage id, std::initializer_list<std::string_view> args) const
{
    throw DatabaseError(Name(), formatMessage(id, args));
}

void Table::engineFail(const cve_error &err)
{
    throw EngineError::fromEngine(err);
}

void Table::requireOpen() const
{
    if (!Active())
        fail(TableMessage::ClosedDataset);
}

void Table::requireCanModify() const
{
    if (m_readOnly)
        fail(TableMessage::ReadOnlyDataset);
}

void Table::setActive(bool active)
{
    if (active == Active())
        return;
    if (active)
        open();
    else
        close();
    checkInvariants();
    notify([](DataSource *s) { s->tellState(); });
}

void Table::open()
{
    const cve_api &api = EngineLibrary::api();
    const QByteArray path = QFile::encodeName(m_tableName);
    const QByteArray tag = toAnsi(m_indexName);
    cve_table *raw = nullptr;
    cve_error err{};
    const cve_status status =
        api.open(path.constData(), m_indexName.isEmpty() ? nullptr : tag.constData(), &raw, &err);
    if (status == CVE_NO_SUCH_TAG) {
        if (raw)
            api.close(raw);
        fail(TableMessage::IndexNotFound, {utf8(m_indexName)});
    }
    if (status != CVE_OK)
        engineFail(err);
    Cursor cursor(raw, CursorCloser{&api});

    cve_table_info info{};
    api.info(raw, &info);
    std::vector<cve_field_info> columns(info.field_count);
    for (uint32_t i = 0; i < info.field_count; ++i)
        api.field(raw, i, &columns[i]);

    // Bind in the order the fields were made; the first field without a usable column stops it.
    struct Binding
    {
        int column;
        int offset;
        int width;
    };
    std::vector<Binding> bindings;
    for (const StringField *field : std::as_const(m_fields)) {
        const auto column =
            std::find_if(columns.begin(), columns.end(), [&](const cve_field_info &c) {
                return field->FieldName().compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0;
            });
        if (column == columns.end())
            fail(TableMessage::FieldNotFound, {utf8(field->FieldName())});
        if (column->type != 'C')
            fail(TableMessage::TypeMismatch,
                 {utf8(field->FieldName()), "String", columnTypeName(column->type)});
        bindings.push_back(
            {int(column - columns.begin()), int(column->offset), int(column->width)});
    }

    uint64_t count = 0;
    if (api.row_count(raw, &count, &err) != CVE_OK)
        engineFail(err);
    StoredRow first;
    if (count > 0) {
        first.image = QByteArray(qsizetype(info.record_length), ' ');
        if (api.read_row(raw, 0, &first.recno, first.image.data(), &err) != CVE_OK)
            engineFail(err);
    }

    m_api = &api;
    m_cursor = std::move(cursor);
    m_readOnly = info.read_only != 0;
    m_recordLength = info.record_length;
    for (qsizetype i = 0; i < m_fields.size(); ++i) {
        m_fields[i]->m_column = bindings[size_t(i)].column;
        m_fields[i]->m_offset = bindings[size_t(i)].offset;
        m_fields[i]->m_width = bindings[size_t(i)].width;
    }
    m_state = dsBrowse;
    m_count = qint64(count);
    forgetRows();
    if (count > 0) {
        m_position = 0;
        m_recno = first.recno;
        m_buffer = first.image;
        m_eof = false;
    } else {
        clearCurrent();
        m_eof = true;
    }
}

void Table::close()
{
    m_batchOpen = false; // the engine writes an open batch as the table closes
    if (m_locked)
        m_api->unlock_record(m_cursor.get(), m_recno);
    m_locked = false;
    m_cursor.reset();
    for (StringField *field : std::as_const(m_fields))
        field->m_column = -1;
    m_state = dsInactive;
    m_readOnly = false;
    m_recordLength = 0;
    m_count = 0;
    m_position = -1;
    m_recno = 0;
    m_buffer.clear();
    m_stored.clear();
    m_insertRow = -1;
    m_modified = false;
    m_eof = true;
    forgetRows();
}

QByteArray Table::blankRecord() const
{
    return QByteArray(qsizetype(m_recordLength), ' ');
}

const Table::StoredRow &Table::readRow(qint64 position) const
{
    const auto found = m_rows.constFind(position);
    if (found != m_rows.cend())
        return *found;
    // A grid reads the rows it shows again and again; a screenful or two stays here.
    if (m_rows.size() >= 1024)
        m_rows.clear();
    StoredRow row;
    row.image = blankRecord();
    cve_error err{};
    if (m_api->read_row(m_cursor.get(), uint64_t(position), &row.recno, row.image.data(), &err) !=
        CVE_OK)
        engineFail(err);
    return *m_rows.insert(position, std::move(row));
}

void Table::makeCurrent(qint64 position)
{
    const StoredRow &row = readRow(position);
    m_recno = row.recno;
    m_buffer = row.image;
    m_position = position;
}

void Table::clearCurrent()
{
    m_position = -1;
    m_recno = 0;
    m_buffer = blankRecord();
}

void Table::relocate(uint32_t recno)
{
    cve_error err{};
    uint64_t count = 0;
    uint64_t position = 0;
    if (m_api->row_count(m_cursor.get(), &count, &err) != CVE_OK)
        engineFail(err);
    m_count = qint64(count);
    if (m_api->position_of(m_cursor.get(), recno, &position, &err) != CVE_OK)
        engineFail(err);
    makeCurrent(qint64(position));
}

// A change reached the file but the table could not find its place again: show no rows until
// the next First reads the table afresh, rather than a position that may be wrong.
void Table::resyncAfterFailure()
{
    forgetRows();
    m_count = 0;
    clearCurrent();
    m_eof = true;
    checkInvariants();
    notify([](DataSource *s) { emit s->dataChanged(); });
}

QString Table::fieldText(const StringField *field) const
{
    if (!Active() || field->m_column < 0)
        return {};
    return columnText(m_buffer, field->m_offset, field->m_width);
}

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

QString Table::valueAt(qint64 row, const StringField *field) const
{
    if (!Active() || !field || field->m_dataSet != this || field->m_column < 0 || row < 0 ||
        row >= rowCount())
        return {};
    if (row == currentRow())
        return fieldText(field);
    const bool shifted = (m_state == dsInsert && row > m_insertRow) || (m_removingRow >= 0 && row > m_removingRow);
    const qint64 position = shifted ? row - 1 : row;
    return columnText(readRow(position).image, field->m_offset, field->m_width);
}

StringField *Table::FieldByName(const QString &name) const
{
    for (StringField *field : m_fields) {
        if (field->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return field;
    }
    fail(TableMessage::FieldNotFound, {utf8(name)});
}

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

void Table::First()
{
    settle();
    cve_error err{};
    int changed = 0;
    uint64_t count = 0;
    if (m_api->refresh(m_cursor.get(), &changed, &err) != CVE_OK ||
        m_api->row_count(m_cursor.get(), &count, &err) != CVE_OK)
        engineFail(err);
    forgetRows();
    m_count = qint64(count);
    try {
        if (m_count == 0)
            clearCurrent();
        else
            makeCurrent(0);
    } catch (...) {
        resyncAfterFailure();
        throw;
    }
    m_eof = m_count == 0;
    checkInvariants();
    notify([](DataSource *s) { emit s->dataChanged(); });
}

void Table::Next()
{
    settle();
    if (m_eof)
        return;
    if (m_position + 1 < m_count) {
        makeCurrent(m_position + 1);
        checkInvariants();
        notify([row = m_position](DataSource *s) { emit s->currentChanged(row); });
    } else {
        m_eof = true;
    }
}

void Table::moveTo(qint64 row)
{
    requireOpen();
    if (row == currentRow() || row < 0 || row >= rowCount())
        return;
    const bool changing = m_state == dsEdit || m_state == dsInsert;
    qint64 position = (m_state == dsInsert && row > m_insertRow) ? row - 1 : row;
    const uint32_t recno = readRow(position).recno;
    settle();
    if (changing) {
        // The settled record may have moved in tag order, and others with it.
        cve_error err{};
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
    cve_error err{};
    if (m_api->lock_record(m_cursor.get(), m_recno, &err) != CVE_OK)
        engineFail(err);
    QByteArray image = blankRecord();
    if (m_api->read_record(m_cursor.get(), m_recno, image.data(), &err) != CVE_OK) {
        m_api->unlock_record(m_cursor.get(), m_recno);
        engineFail(err);
    }
    m_locked = true;
    m_rows.remove(m_position);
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
    m_buffer = blankRecord();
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

void Table::setFieldValue(const QString &fieldName, const QString &text)
{
    const StringField *field = FieldByName(fieldName);
    if (m_state != dsEdit && m_state != dsInsert)
        fail(TableMessage::NotEditing);
    QByteArray value = toAnsi(text);
    const qsizetype nul = value.indexOf('\0');
    if (nul >= 0)
        value.truncate(nul);
    value.truncate(std::max(0, std::min(field->Size(), field->m_width)));
    value.append(QByteArray(field->m_width - value.size(), ' '));
    std::memcpy(m_buffer.data() + field->m_offset, value.constData(), size_t(field->m_width));
    m_modified = true;
    notify([](DataSource *s) { emit s->recordChanged(); });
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
    cve_error err{};
    uint32_t recno = m_recno;
    if (m_state == dsEdit) {
        if (m_api->update(m_cursor.get(), m_recno, m_buffer.constData(), &err) != CVE_OK)
            engineFail(err);
        m_api->unlock_record(m_cursor.get(), m_recno);
        m_locked = false;
    } else {
        if (m_api->append(m_cursor.get(), m_buffer.constData(), &recno, &err) != CVE_OK)
            engineFail(err);
        m_insertRow = -1;
    }
    m_state = dsBrowse;
    m_modified = false;
    m_stored.clear();
    forgetRows();
    try {
        relocate(recno);
    } catch (...) {
        resyncAfterFailure();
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

void Table::Cancel()
{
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
    cve_error err{};
    bool lockedHere = false;
    if (!m_locked) {
        if (m_api->lock_record(m_cursor.get(), m_recno, &err) == CVE_OK)
            lockedHere = true;
        else if (err.code != CVE_E_NO_RECORD) // a record already gone is deleted all the same
            engineFail(err);
    }
    if (m_api->delete_record(m_cursor.get(), m_recno, &err) != CVE_OK) {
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
    m_removingRow = row;
    notify([row](DataSource *s) { emit s->rowAboutToBeRemoved(row); });
    m_removingRow = -1;
    m_state = dsBrowse;
    m_modified = false;
    m_stored.clear();
    forgetRows();
    try {
        uint64_t count = 0;
        if (m_api->row_count(m_cursor.get(), &count, &err) != CVE_OK)
            engineFail(err);
        m_count = qint64(count);
        if (m_count == 0)
            clearCurrent();
        else
            makeCurrent(std::min(row, m_count - 1));
    } catch (...) {
        notify([row](DataSource *s) { emit s->rowRemoved(row); });
        resyncAfterFailure();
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
}

void Table::EmptyTable()
{
    cve_error err{};
    if (!Active()) {
        const cve_api &api = EngineLibrary::api();
        if (api.empty_file(QFile::encodeName(m_tableName).constData(), &err) != CVE_OK)
            engineFail(err);
        return;
    }
    settle();
    if (m_api->empty(m_cursor.get(), &err) != CVE_OK)
        engineFail(err);
    forgetRows();
    m_count = 0;
    clearCurrent();
    m_eof = true;
    checkInvariants();
    notify([](DataSource *s) { emit s->dataChanged(); });
}

void Table::beginBatch()
{
    if (m_batchDepth++ > 0 || !Active() || m_readOnly || !m_api->begin_batch)
        return;
    cve_error err{};
    if (m_api->begin_batch(m_cursor.get(), &err) != CVE_OK) {
        --m_batchDepth;
        engineFail(err);
    }
    m_batchOpen = true;
}

void Table::endBatch()
{
    if (m_batchDepth == 0 || --m_batchDepth > 0)
        return;
    const bool open = m_batchOpen;
    m_batchOpen = false;
    if (!open || !Active())
        return;
    cve_error err{};
    if (m_api->end_batch(m_cursor.get(), &err) != CVE_OK) {
        if (m_state == dsBrowse)
            resyncAfterFailure();
        engineFail(err);
    }
}

void Table::DisableControls()
{
    if (m_disableCount++ == 0)
        m_disabledState = m_state;
}

void Table::EnableControls()
{
    if (m_disableCount == 0 || --m_disableCount > 0)
        return;
    if (m_state != m_disabledState)
        notify([](DataSource *s) { s->tellState(); });
    if (m_disabledState != dsInactive && Active())
        notify([](DataSource *s) { emit s->dataChanged(); });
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
    cve_error err{};
    if (m_api->find_contains(m_cursor.get(), uint32_t(field->m_column), bytes.constData(),
                             size_t(bytes.size()), &positions, &count, &err) != CVE_OK)
        engineFail(err);
    return std::vector<qint64>(positions, positions + count);
}

void Table::checkInvariants() const
{
#ifndef NDEBUG
    switch (m_state) {
    case dsInactive:
        assert(!m_cursor && !m_locked && m_eof && m_count == 0 && m_position < 0);
        assert(m_insertRow < 0 && !m_modified);
        break;
    case dsBrowse:
        assert(m_cursor && !m_locked && !m_modified && m_insertRow < 0);
        assert(m_buffer.size() == qsizetype(m_recordLength));
        assert((m_count > 0) == (m_position >= 0 && m_position < m_count));
        assert(m_count > 0 || m_eof);
        break;
    case dsEdit:
        assert(m_cursor && m_locked && !m_readOnly && m_insertRow < 0);
        assert(m_position >= 0 && m_position < m_count && m_recno != 0);
        assert(m_stored.size() == qsizetype(m_recordLength));
        break;
    case dsInsert:
        assert(m_cursor && !m_locked && !m_readOnly);
        assert(m_insertRow >= 0 && m_insertRow <= m_count);
        assert(m_position < m_count && (m_count > 0) == (m_position >= 0));
        break;
    }
#endif
}

} // namespace data
