// SPDX-License-Identifier: MIT
// The grid's selection model, the door to its current cell (see GridSelectionModel.h).
#include "GridSelectionModel.h"

#include "DBGrid.h"

namespace ui {

GridSelectionModel::GridSelectionModel(QAbstractItemModel *model, DBGrid *grid)
    : QItemSelectionModel(model, grid), m_grid(grid)
{
}

void GridSelectionModel::setCurrentIndex(const QModelIndex &index, QItemSelectionModel::SelectionFlags command)
{
    if (m_direct)
        QItemSelectionModel::setCurrentIndex(index, command);
    else
        m_grid->requestCurrent(index);
}

void GridSelectionModel::setDirect(const QModelIndex &index)
{
    m_direct = true;
    QItemSelectionModel::setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    m_direct = false;
}

} // namespace ui
