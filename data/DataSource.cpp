// SPDX-License-Identifier: MIT
#include "DataSource.h"

namespace data {

DataSource::DataSource(QObject *parent) : QObject(parent) {}

DataSource::DataSource(Table *dataSet, QObject *parent) : QObject(parent)
{
    setDataSet(dataSet);
}

DataSource::~DataSource()
{
    if (m_dataSet)
        m_dataSet->unlinkSource(this);
}

void DataSource::setDataSet(Table *dataSet)
{
    if (m_dataSet == dataSet)
        return;
    if (m_dataSet) {
        m_dataSet->unlinkSource(this);
        disconnect(m_dataSet, &QObject::destroyed, this, nullptr);
    }
    m_dataSet = dataSet;
    if (m_dataSet) {
        m_dataSet->linkSource(this);
        connect(m_dataSet, &QObject::destroyed, this, [this] {
            m_active = false;
            emit dataChanged();
        });
    }
    m_active = m_dataSet && m_dataSet->Active();
    emit dataChanged();
}

DataSetState DataSource::State() const
{
    return m_dataSet ? m_dataSet->State() : dsInactive;
}

void DataSource::Edit()
{
    if (m_autoEdit && State() == dsBrowse)
        m_dataSet->Edit();
}

void DataSource::tellState()
{
    emit stateChanged();
    const bool active = m_dataSet && m_dataSet->Active();
    if (active != m_active) {
        m_active = active;
        emit dataChanged();
    }
}

} // namespace data
