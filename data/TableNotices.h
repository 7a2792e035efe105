// SPDX-License-Identifier: MIT
// How a table tells its data sources: notify and deliver, the member templates every part of the
// table calls with a notice. Included by the table's own sources only.
#pragma once

#include "DataSource.h"
#include "Table.h"

namespace data {

// Tells the data sources, unless the controls are disabled; while a batch runs the notice waits
// for its end.
template <typename Notice> void Table::notify(Notice notice)
{
    if (m_holdNotices && m_disableCount == 0) {
        m_noticesHeld = true;
        return;
    }
    deliver(notice);
}

// Tells the data sources now, unless the controls are disabled (requests that need an answer at
// once, and held notices released).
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

} // namespace data
