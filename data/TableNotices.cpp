// SPDX-License-Identifier: MIT
// A table's notices to its data sources: the request for pending cell text, the notices a batch
// held, and the controls' suspension counter.
#include "TableNotices.h"

#include <utility>

namespace data {

void Table::requestPendingText()
{
    deliver([](DataSource *s) { s->requestPendingText(); });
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

} // namespace data
