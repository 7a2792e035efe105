// SPDX-License-Identifier: MIT
// The grid's selection model, the door to its current cell: every change of the current index,
// whoever asks for it (keys of the item view, assistive technology, code), goes to
// DBGrid::requestCurrent; only the grid itself sets it directly (setDirect).
#pragma once

#include <QItemSelectionModel>

namespace ui {

class DBGrid;

class GridSelectionModel : public QItemSelectionModel {
public:
    GridSelectionModel(QAbstractItemModel *model, DBGrid *grid);

    void setCurrentIndex(const QModelIndex &index, QItemSelectionModel::SelectionFlags command) override;
    // Makes index current without passing the grid's gate.
    void setDirect(const QModelIndex &index);

private:
    DBGrid *m_grid;
    bool m_direct = false;
};

} // namespace ui
