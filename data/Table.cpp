// SPDX-License-Identifier: MIT
#include "Table.h"

#include "Ansi.h"
#include "DataSource.h"
#include "DatabaseError.h"
#include "EngineLibrary.h"

#include <QFile>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <utility>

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

// A character column's bytes in a record image: up to a NUL, without the trailing pad blanks.
QByteArrayView columnAnsi(const QByteArray &image, int offset, int width)
{
    const char *value = image.constData() + offset;
    size_t length = size_t(width);
    if (const void *nul = std::memchr(value, 0, length))
        length = size_t(static_cast<const char *>(nul) - value);
    // A title is mostly padding: the blanks go eight at a time first.
    constexpr uint64_t kEightBlanks = 0x2020202020202020u;
    while (length >= 8) {
        uint64_t word;
        std::memcpy(&word, value + length - 8, 8);
        if (word != kEightBlanks)
            break;
        length -= 8;
    }
    while (length > 0 && value[length - 1] == ' ')
        --length;
    return QByteArrayView(value, qsizetype(length));
}

// The same, decoded.
QString columnText(const QByteArray &image, int offset, int width)
{
    return fromAnsi(columnAnsi(image, offset, width));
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
    if (m_holdNotices && m_disableCount == 0) {
        m_noticesHeld = true;
        return;
    }
    deliver(notice);
}

template <typename Notice> void Table::deliver(Notice notice)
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
    deliver([](DataSource *s) { s->requestPendingText(); });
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

    // A large table's order is read as its rows are asked for: its count starts as the
    // header's record count unless the engine knows it exactly already.
    uint64_t count = 0;
    int exact = 1;
    countRows(api, raw, false, count, exact);
    StoredRow first;
    if (count > 0) {
        first.image = QByteArray(qsizetype(info.record_length), ' ');
        if (api.read_row(raw, 0, &first.recno, first.image.data(), &err) != CVE_OK) {
            // Only deleted records, found as the order was read to its end.
            const cve_error failure = err;
            if (failure.code != CVE_E_NO_RECORD || exact)
                engineFail(failure);
            countRows(api, raw, true, count, exact);
            if (count > 0)
                engineFail(failure);
        } else if (!exact) {
            countRows(api, raw, false, count, exact);
        }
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
    m_countExact = exact != 0;
    m_countNoticeDue = false;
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
    touchContent();
}

void Table::close()
{
    m_batchOpen = false; // the engine writes an open batch as the table closes
    m_holdNotices = false; // the closing is told at once, and with it everything held
    m_noticesHeld = false;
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
    m_countExact = true;
    m_countNoticeDue = false;
    m_position = -1;
    m_recno = 0;
    m_buffer.clear();
    m_stored.clear();
    m_spare = {};
    m_insertRow = -1;
    m_modified = false;
    m_eof = true;
    forgetRows();
    touchContent();
}

QByteArray Table::blankRecord() const
{
    return QByteArray(qsizetype(m_recordLength), ' ');
}

bool Table::fetchRow(qint64 position, StoredRow &row) const
{
    if (row.image.size() != qsizetype(m_recordLength))
        row.image = blankRecord();
    cve_error err{};
    if (m_api->read_row(m_cursor.get(), uint64_t(position), &row.recno, row.image.data(), &err) !=
        CVE_OK) {
        if (err.code != CVE_E_NO_RECORD || m_countExact)
            engineFail(err);
        // The count was an estimate: the order may have ended before this position.
        noteCount();
        if (!m_countExact || position < m_count)
            engineFail(err);
        return false;
    }
    noteCount();
    return true;
}

const Table::StoredRow *Table::findRow(qint64 position) const
{
    const auto found = m_rows.constFind(position);
    if (found != m_rows.cend())
        return &*found;
    // A grid reads the rows it shows again and again; a screenful or two stays here.
    if (m_rows.size() >= 1024)
        m_rows.clear();
    StoredRow row;
    if (!fetchRow(position, row))
        return nullptr;
    return &*m_rows.insert(position, std::move(row));
}

bool Table::loadCurrent(qint64 position)
{
    const auto found = m_rows.constFind(position);
    if (found != m_rows.cend()) {
        m_recno = found->recno;
        m_buffer = found->image;
    } else {
        // A walk over many rows (a search visiting its matches) reads each once: the two
        // buffers take turns rather than a new one and a cache entry for every row.
        if (!fetchRow(position, m_spare))
            return false;
        m_recno = m_spare.recno;
        std::swap(m_buffer, m_spare.image);
    }
    m_position = position;
    return true;
}

const Table::StoredRow &Table::readRow(qint64 position) const
{
    if (const StoredRow *row = findRow(position))
        return *row;
    // Past the end of the order: the engine's own words for it.
    QByteArray image = blankRecord();
    uint32_t recno = 0;
    cve_error err{};
    m_api->read_row(m_cursor.get(), uint64_t(position), &recno, image.data(), &err);
    engineFail(err);
}

void Table::makeCurrent(qint64 position)
{
    if (!tryMakeCurrent(position))
        readRow(position); // past the end of the order: throws the engine's words
}

bool Table::tryMakeCurrent(qint64 position)
{
    const StoredRow *row = findRow(position);
    if (!row)
        return false;
    m_recno = row->recno;
    m_buffer = row->image;
    m_position = position;
    return true;
}

void Table::countRows(const cve_api &api, cve_table *cursor, bool whole, uint64_t &count, int &exact)
{
    cve_error err{};
    exact = 1;
    if (whole || !api.row_estimate) {
        if (api.row_count(cursor, &count, &err) != CVE_OK)
            engineFail(err);
    } else if (api.row_estimate(cursor, &count, &exact, &err) != CVE_OK) {
        engineFail(err);
    }
}

void Table::readCount(bool exact) const
{
    uint64_t count = 0;
    int complete = 1;
    countRows(*m_api, m_cursor.get(), exact, count, complete);
    if (qint64(count) != m_count)
        touchContent();
    m_count = qint64(count);
    m_countExact = complete != 0;
}

void Table::noteCount() const
{
    if (m_countExact || !Active())
        return;
    const qint64 before = m_count;
    readCount(false);
    if (m_count != before)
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
    if (!m_countExact) {
        const qint64 before = m_count;
        readCount(true);
        if (m_count != before)
            m_countNoticeDue = true;
    }
    tellCount(); // also a correction still waiting for the current event to end
}

qint64 Table::RecordCount() const
{
    if (Active() && !m_countExact) {
        const qint64 before = m_count;
        readCount(true);
        if (m_count != before)
            queueCountNotice();
    }
    return m_count;
}

void Table::clearCurrent()
{
    m_position = -1;
    m_recno = 0;
    m_buffer = blankRecord();
}

void Table::relocate(uint32_t recno, bool appended, qint64 previous)
{
    cve_error err{};
    uint64_t position = 0;
    readCount(true);
    // A record added with a key after every other one (a search appends its results so) is the
    // last row, and a record whose change kept its place in the order (a title edited) is still
    // at its row: either is found without searching the order for it.
    const qint64 likely = appended ? m_count - 1 : previous;
    if (likely >= 0 && likely < m_count) {
        if (fetchRow(likely, m_spare) && m_spare.recno == recno) {
            m_recno = recno;
            std::swap(m_buffer, m_spare.image);
            m_position = likely;
            return;
        }
    }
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
        cve_error err{};
        int changed = 0;
        if (m_api->refresh(m_cursor.get(), &changed, &err) != CVE_OK)
            engineFail(err);
        readCount(true);
        if (m_count == 0 || !tryMakeCurrent(std::clamp<qint64>(near, 0, m_count - 1)))
            clearCurrent();
    } catch (const std::exception &) {
        // The failure being reported is the one that showed the change; without the files'
        // rows the table shows none until the next First.
        resyncAfterFailure();
        return;
    }
    m_eof = m_count == 0;
    checkInvariants();
    notify([](DataSource *s) { emit s->dataChanged(); });
}

// A change reached the file but the table could not find its place again: show no rows until
// the next First reads the table afresh, rather than a position that may be wrong.
void Table::resyncAfterFailure()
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

QString Table::fieldText(const StringField *field) const
{
    if (!Active() || field->m_column < 0)
        return {};
    return columnText(m_buffer, field->m_offset, field->m_width);
}

QByteArrayView Table::fieldAnsi(const StringField *field) const
{
    if (!Active() || field->m_column < 0)
        return {};
    return columnAnsi(m_buffer, field->m_offset, field->m_width);
}

bool Table::fieldHoldsNul(const StringField *field) const
{
    if (!Active() || field->m_column < 0)
        return false;
    return std::memchr(m_buffer.constData() + field->m_offset, 0, size_t(field->m_width)) != nullptr;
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
    const StoredRow *stored = findRow(position);
    if (!stored)
        return {};
    return columnText(stored->image, field->m_offset, field->m_width);
}

StringField *Table::FieldByName(const QString &name) const
{
    // Names are mostly asked for as they were made: an exact match first, the cheaper test.
    for (StringField *field : m_fields) {
        if (field->FieldName() == name)
            return field;
    }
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
    if (m_api->refresh(m_cursor.get(), &changed, &err) != CVE_OK)
        engineFail(err);
    if (changed)
        touchContent(); // another program changed the files: the rows shown may be stale
    forgetRows();
    try {
        readCount(false);
        // The first row may be past the end when every record counted is deleted.
        if (m_count == 0 || !tryMakeCurrent(0))
            clearCurrent();
    } catch (...) {
        resyncAfterFailure();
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
    if (m_position + 1 < m_count && tryMakeCurrent(m_position + 1)) {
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
    const StoredRow *target = findRow(position);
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

void Table::setFieldValue(const QString &fieldName, const QString &text)
{
    const StringField *field = FieldByName(fieldName);
    if (m_state != dsEdit && m_state != dsInsert)
        fail(TableMessage::NotEditing);
    // A character that ANSI text lacks would be stored as '?', silently another text: refused,
    // unless it lies past what the field keeps (a NUL, its size, the column's width).
    if (const NonAnsiCharacter bad = firstNonAnsi(text); bad.place >= 0) {
        qsizetype kept = std::min(field->Size(), field->m_width);
        if (const qsizetype nul = text.indexOf(QChar(0)); nul >= 0)
            kept = std::min(kept, nul);
        if (bad.place < kept)
            fail(TableMessage::CharacterNotStorable,
                 {QStringLiteral("U+%1").arg(uint(bad.codePoint), 4, 16, QLatin1Char('0')).toUpper().toStdString(),
                  utf8(field->FieldName())});
    }
    storeAnsi(field, toAnsi(text));
}

void Table::setFieldAnsi(const StringField *field, QByteArrayView ansi)
{
    if (m_state != dsEdit && m_state != dsInsert)
        fail(TableMessage::NotEditing);
    storeAnsi(field, ansi);
}

void Table::setFieldFrom(const StringField *field, const StringField *source)
{
    if (m_state != dsEdit && m_state != dsInsert)
        fail(TableMessage::NotEditing);
    Q_ASSERT(field->m_dataSet == this && field->m_column >= 0);
    const Table *from = source->m_dataSet;
    const int width = field->m_width;
    if (!from || !from->Active() || source->m_column < 0 || source->m_width != width ||
        field->Size() < width || from->fieldHoldsNul(source)) {
        storeAnsi(field, source->AsAnsi());
        return;
    }
    // The value and its pad blanks as they stand: what trimming and padding again give.
    std::memmove(m_buffer.data() + field->m_offset, from->m_buffer.constData() + source->m_offset, size_t(width));
    m_modified = true;
    touchContent();
    notify([](DataSource *s) { emit s->recordChanged(); });
}

void Table::storeAnsi(const StringField *field, QByteArrayView ansi)
{
    Q_ASSERT(field->m_dataSet == this && field->m_column >= 0);
    if (const void *nul = ansi.isEmpty() ? nullptr : std::memchr(ansi.data(), 0, size_t(ansi.size())))
        ansi.truncate(static_cast<const char *>(nul) - ansi.data());
    const qsizetype kept = std::max(0, std::min(field->Size(), field->m_width));
    if (ansi.size() > kept)
        ansi.truncate(kept);
    // ansi may lie in this record's own buffer (a field copied to another of the same record).
    char *column = m_buffer.data() + field->m_offset;
    std::memmove(column, ansi.data(), size_t(ansi.size()));
    std::memset(column + ansi.size(), ' ', size_t(field->m_width - ansi.size()));
    m_modified = true;
    touchContent();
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
    const bool appended = m_state == dsInsert;
    const qint64 previous = m_position;
    qint64 known = -1; // where an appended record stands, when the engine could say so
    if (m_state == dsEdit) {
        // The record as Edit read it under its lock: the engine refuses to write over another.
        if (m_api->update_row(m_cursor.get(), m_recno, m_buffer.constData(), m_stored.constData(), &err) !=
            CVE_OK) {
            if (err.code == CVE_E_NO_RECORD)
                dropVanishedRecord();
            engineFail(err);
        }
        m_api->unlock_record(m_cursor.get(), m_recno);
        m_locked = false;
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
            relocate(recno, appended, previous);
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
    cve_error err{};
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
    // The deletion took in other programs' changes too: more rows than the one came or went.
    if (m_count != countBefore - 1)
        notify([](DataSource *s) { emit s->dataChanged(); });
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
    touchContent();
    m_count = 0;
    m_countExact = true;
    clearCurrent();
    m_eof = true;
    checkInvariants();
    notify([](DataSource *s) { emit s->dataChanged(); });
}

void Table::beginBatch()
{
    if (m_batchDepth++ > 0 || !Active() || m_readOnly)
        return;
    cve_error err{};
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
    cve_error err{};
    if (m_api->end_batch(m_cursor.get(), &err) != CVE_OK) {
        touchContent(); // none of the batch's records stay
        if (m_state == dsBrowse)
            resyncAfterFailure();
        releaseNotices();
        engineFail(err);
    }
    releaseNotices();
}

// The batch's notices, held while it ran, as one: the state, and everything changed (rows, the
// current row, the values), so a grid takes the batch's rows in one go.
void Table::releaseNotices()
{
    if (!std::exchange(m_holdNotices, false) || !std::exchange(m_noticesHeld, false) || !Active())
        return;
    m_countNoticeDue = false;
    notify([](DataSource *s) {
        s->tellState();
        emit s->dataChanged();
    });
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
    std::vector<qint64> found(positions, positions + count);
    // The search read the whole order.
    noteCount();
    tellCount();
    return found;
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
