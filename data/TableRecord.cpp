// SPDX-License-Identifier: MIT
// A table's records as they move: the one read of a stored row (loadRow), the rows read lately
// for grids, the current-record buffer, and the field text read from it and stored into it.
#include "Table.h"

#include "Ansi.h"
#include "DatabaseError.h"
#include "EngineLibrary.h"
#include "TableNotices.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace data {

namespace {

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

QByteArray Table::blankRecord() const
{
    return QByteArray(qsizetype(m_recordLength), ' ');
}

bool Table::loadRow(qint64 position, StoredRow &row, cve_error *pastEnd) const
{
    if (row.image.size() != qsizetype(m_recordLength))
        row.image = blankRecord();
    cve_error err = noEngineError();
    if (m_api->read_row(m_cursor.get(), uint64_t(position), &row.recno, row.image.data(), &err) !=
        CVE_OK) {
        if (err.code != CVE_E_NO_RECORD || m_countExact)
            engineFail(err);
        // The count was an estimate: the order may have ended before this position.
        noteCount();
        if (!m_countExact || position < m_count)
            engineFail(err);
        if (pastEnd)
            *pastEnd = err;
        return false;
    }
    noteCount();
    return true;
}

const Table::StoredRow *Table::cachedRow(qint64 position) const
{
    const auto found = m_rows.constFind(position);
    if (found != m_rows.cend())
        return &*found;
    // A grid reads the rows it shows again and again; a screenful or two stays here.
    if (m_rows.size() >= 1024)
        m_rows.clear();
    StoredRow row;
    if (!loadRow(position, row))
        return nullptr;
    return &*m_rows.insert(position, std::move(row));
}

bool Table::loadCurrent(qint64 position, cve_error *pastEnd)
{
    const auto found = m_rows.constFind(position);
    if (found != m_rows.cend()) {
        m_recno = found->recno;
        m_buffer = found->image;
    } else {
        // A walk over many rows (a search visiting its matches) reads each once: the two
        // buffers take turns rather than a new one and a cache entry for every row.
        if (!loadRow(position, m_spare, pastEnd))
            return false;
        m_recno = m_spare.recno;
        std::swap(m_buffer, m_spare.image);
    }
    m_position = position;
    return true;
}

void Table::makeCurrent(qint64 position)
{
    cve_error pastEnd = noEngineError();
    if (!loadCurrent(position, &pastEnd))
        engineFail(pastEnd);
}

void Table::clearCurrent()
{
    m_position = -1;
    m_recno = 0;
    m_buffer = blankRecord();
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

QString Table::valueAt(qint64 row, const StringField *field) const
{
    if (!Active() || !field || field->m_dataSet != this || field->m_column < 0 || row < 0 ||
        row >= rowCount())
        return {};
    if (row == currentRow())
        return fieldText(field);
    const bool shifted = (m_state == dsInsert && row > m_insertRow) || (m_removingRow >= 0 && row > m_removingRow);
    const qint64 position = shifted ? row - 1 : row;
    const StoredRow *stored = cachedRow(position);
    if (!stored)
        return {};
    return columnText(stored->image, field->m_offset, field->m_width);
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
                  field->FieldName().toStdString()});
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

} // namespace data
