// SPDX-License-Identifier: MIT
// A table's life: its names, fields and data sources, opening (binding the fields) and closing,
// the failures it raises, and the check of each state's invariants. Reading rows, moving, the
// count, changes and notices each have a file of their own beside this one.
#include "Table.h"

#include "Ansi.h"
#include "DatabaseError.h"
#include "EngineLibrary.h"
#include "TableNotices.h"

#include <QFile>

#include <algorithm>
#include <cassert>
#include <utility>
#include <vector>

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
    cve_error err = noEngineError();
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
    forgetRows();
    clearCurrent();
    try {
        // A large table's order is read as its rows are asked for: its count starts as the
        // header's record count unless the engine knows it exactly already. The first row may be
        // past the end when every record counted is deleted: the table is then empty.
        readCount(false);
        m_eof = m_count == 0 || !loadCurrent(0);
    } catch (...) {
        close();
        throw;
    }
    m_countNoticeDue = false; // the opening's notices tell the count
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
