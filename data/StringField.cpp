// SPDX-License-Identifier: MIT
// A string field: its binding to its table, and its value read from and stored into the current
// record.
#include "StringField.h"

#include "Table.h"

namespace data {

// Registers a field with its table on construction and passes reads and stores on to that table,
// which holds the record buffer. Reads give an empty value or false once the table is gone, while
// stores need a living table.
StringField::StringField(Table *dataSet, const QString &fieldName, int size,
                         TextAlignment alignment, QObject *parent)
    : QObject(parent ? parent : dataSet), m_dataSet(dataSet), m_fieldName(fieldName), m_size(size),
      m_alignment(alignment)
{
    Q_ASSERT(dataSet && !dataSet->Active());
    m_dataSet->addField(this);
}

StringField::~StringField()
{
    // The table's destructor clears m_dataSet in its fields before QObject deletes its children,
    // so removeField is not called on a table already torn down.
    if (m_dataSet)
        m_dataSet->removeField(this);
}

QString StringField::AsString() const
{
    return m_dataSet ? m_dataSet->fieldText(this) : QString();
}

void StringField::setAsString(const QString &text)
{
    Q_ASSERT(m_dataSet);
    m_dataSet->setFieldValue(m_fieldName, text);
}

QByteArrayView StringField::AsAnsi() const
{
    return m_dataSet ? m_dataSet->fieldAnsi(this) : QByteArrayView();
}

void StringField::setFrom(const StringField &source)
{
    Q_ASSERT(m_dataSet);
    m_dataSet->setFieldFrom(this, &source);
}

bool StringField::HoldsNul() const
{
    return m_dataSet && m_dataSet->fieldHoldsNul(this);
}

void StringField::setAsAnsi(QByteArrayView ansi)
{
    Q_ASSERT(m_dataSet);
    m_dataSet->setFieldAnsi(this, ansi);
}

} // namespace data
