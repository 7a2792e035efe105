// SPDX-License-Identifier: MIT
// A data source: its link to one table, the pending-text handlers of its controls, and its notices.
#include "DataSource.h"

#include <algorithm>

namespace data {

// Keeps its pointer to the table and the table's list of sources in step, so the table's notices
// reach the controls. The table in turn calls tellState when its state changes, and
// requestPendingText runs the handlers that controls have set. m_active holds the openness last
// told, so tellState sends dataChanged after stateChanged only when that differs.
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
        // Without this the old table's later destruction would clear m_active while another table
        // is linked.
        disconnect(m_dataSet, &QObject::destroyed, this, nullptr);
    }
    m_dataSet = dataSet;
    if (m_dataSet) {
        m_dataSet->linkSource(this);
        // By the time destroyed is emitted the QPointer is already null, so slots of dataChanged
        // see dsInactive.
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

DataSource::PendingTextHandlers::iterator DataSource::pendingTextHandlerOf(const QObject *owner)
{
    return std::find_if(m_pendingTextHandlers.begin(), m_pendingTextHandlers.end(),
                        [owner](const auto &entry) { return entry.first == owner; });
}

void DataSource::setPendingTextHandler(const QObject *owner, std::function<void()> handler)
{
    const auto mine = pendingTextHandlerOf(owner);
    if (!handler) {
        if (mine != m_pendingTextHandlers.end())
            m_pendingTextHandlers.erase(mine);
    } else if (mine != m_pendingTextHandlers.end()) {
        mine->second = std::move(handler);
    } else {
        m_pendingTextHandlers.emplace_back(owner, std::move(handler));
    }
}

void DataSource::requestPendingText()
{
    // Every handler set when asked runs, unless it was removed meanwhile: a handler may set or
    // remove handlers, its own included (each runs from a copy).
    if (m_pendingTextHandlers.size() == 1) {
        const std::function<void()> handler = m_pendingTextHandlers.front().second;
        handler();
    } else if (!m_pendingTextHandlers.empty()) {
        // Handlers may change the vector and invalidate its iterators, so the owners are listed
        // first and each is looked up again. With A, B and C listed, if A's handler removes B's,
        // the lookup of B finds nothing and C still runs.
        std::vector<const QObject *> owners;
        owners.reserve(m_pendingTextHandlers.size());
        for (const auto &entry : m_pendingTextHandlers)
            owners.push_back(entry.first);
        for (const QObject *owner : owners) {
            const auto entry = pendingTextHandlerOf(owner);
            if (entry == m_pendingTextHandlers.end())
                continue;
            const std::function<void()> handler = entry->second;
            handler();
        }
    }
}

void DataSource::tellState()
{
    emit stateChanged();
    const bool active = m_dataSet && m_dataSet->Active();
    if (active != m_active) {
        // Stored before the signal, so a nested tellState from a slot does not send dataChanged
        // twice.
        m_active = active;
        emit dataChanged();
    }
}

} // namespace data
