// SPDX-License-Identifier: MIT
// The grid's cell editor. Keys that belong to the grid go to it; the first change of the text
// asks the grid to put the table into an editing state, and a table that cannot be changed drops
// the key. A double-click in it is the grid's double-click.
#pragma once

#include <QLineEdit>

namespace ui {

class DBGrid;

class GridEditor : public QLineEdit {
public:
    GridEditor(DBGrid *grid, QWidget *parent);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    // The middle button pastes the selection on release.
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    DBGrid *m_grid;
};

} // namespace ui
