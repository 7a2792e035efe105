// SPDX-License-Identifier: MIT
// A persistent character field of a table: created with its table (closed), bound by name to the
// table file's column at each opening, read as text of the current record.
#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QString>

namespace data {

class Table;

// How a grid aligns the field's cells.
enum TextAlignment { taLeftJustify, taRightJustify, taCenter };

class StringField : public QObject
{
public:
    // Adds a field to dataSet's list (which must be closed), after the fields made before it;
    // the field is a child of dataSet unless parent is given. One line per field:
    //   CorvanetTableMO = new data::StringField(CorvanetTable, "MO", 2, data::taCenter);
    StringField(Table *dataSet, const QString &fieldName, int size,
                TextAlignment alignment = taLeftJustify, QObject *parent = nullptr);
    ~StringField() override;

    Table *DataSet() const { return m_dataSet; }
    const QString &FieldName() const { return m_fieldName; }
    // Width in characters; an assigned text keeps at most this many.
    int Size() const { return m_size; }
    TextAlignment Alignment() const { return m_alignment; }
    // The name a grid shows as the column title and messages use: the field name.
    const QString &DisplayName() const { return m_fieldName; }

    // The value in the current record: the column's text without its trailing blanks (leading
    // blanks stay), up to the first NUL. Gives "" when the table is closed, when it has no
    // current record and when the value is blank. In dsEdit and dsInsert: the value so far.
    QString AsString() const;
    // The same as DataSet()->setFieldValue(FieldName(), text); see Table::setFieldValue.
    void setAsString(const QString &text);

    // The value as the program's ANSI text (see Ansi.h): the bytes AsString decodes, read in
    // place. The view lies in the table's record buffer and holds until the table's current
    // record changes (a move, an assignment, a post, a close). Empty where AsString gives "".
    QByteArrayView AsAnsi() const;
    // Stores ansi, the program's ANSI text, in this field exactly as setAsString(fromAnsi(ansi))
    // does (cut at a NUL and to the size, padded with blanks, the record marked changed, the
    // controls told), without decoding and encoding it again. ansi may be another field's AsAnsi.
    // Throws as setAsString.
    void setAsAnsi(QByteArrayView ansi);
    // Stores the value of source (a field of another open table, or of this one) exactly as
    // setAsAnsi(source.AsAnsi()) does; when both fields have the same width and the value holds
    // no NUL, by copying the column's bytes whole (its pad blanks are the same). Throws as
    // setAsString.
    void setFrom(const StringField &source);
    // Whether the stored value holds a NUL, where AsAnsi and AsString end it.
    bool HoldsNul() const;

private:
    friend class Table;

    Table *m_dataSet;
    QString m_fieldName;
    int m_size;
    TextAlignment m_alignment;
    // Set by the table at each opening.
    int m_column = -1;
    int m_offset = 0;
    int m_width = 0;
};

} // namespace data
