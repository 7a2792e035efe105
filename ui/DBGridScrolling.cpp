// SPDX-License-Identifier: MIT
// DBGrid's scrolling: bringing a cell into view, whole rows at the top, the scroll bars laid out
// at once, the rows in view, and the mouse wheel and the vertical scroll bar, which move the
// current row.
#include "DBGrid.h"

#include "DBGridModel.h"

#include <Table.h>

#include <QHeaderView>
#include <QScrollBar>
#include <QWheelEvent>

#include <limits>

namespace ui {

namespace {

// The wheel's angle for one notch, in eighths of a degree.
constexpr int kWheelNotch = 120;

} // namespace

void DBGrid::showCell(const QModelIndex &index)
{
    const auto startInView = [this, &index] {
        const int left = visualRect(index).left();
        return left >= 0 && left < viewport()->width();
    };
    const bool stays = startInView();
    const int sideways = horizontalScrollBar()->value();
    scrollTo(index);
    if (stays) {
        horizontalScrollBar()->setValue(sideways);
    } else if (!startInView()) {
        // A column wider than the grid: it comes in with its start at the left edge.
        const int place = placeOfColumn(index.column());
        horizontalScrollBar()->setValue(horizontalScrollMode() == QAbstractItemView::ScrollPerItem
                                            ? place
                                            : horizontalHeader()->sectionPosition(index.column()));
    }
}

qint64 DBGrid::topRowInView() const
{
    const int row = rowAt(0);
    return m_model->tableRow(row < 0 ? 0 : row);
}

qint64 DBGrid::bottomRowInView() const
{
    const int rows = m_model->rowCount();
    int row = rowAt(viewport()->height() - 1);
    if (row < 0)
        return m_model->tableRow(rows - 1);
    // A row cut off at the bottom is not counted, unless it is the only one.
    if (row > rowAt(0) && rowViewportPosition(row) + rowHeight(row) > viewport()->height())
        --row;
    return m_model->tableRow(row);
}

void DBGrid::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    if (qAbs(delta.x()) > qAbs(delta.y())) {
        QTableView::wheelEvent(event);
        return;
    }
    event->accept();
    m_wheelRemainder += delta.y();
    const int notches = m_wheelRemainder / kWheelNotch;
    m_wheelRemainder -= notches * kWheelNotch;
    if (notches != 0)
        moveBy(-notches);
}

void DBGrid::scrollBarAction(int action)
{
    const data::Table *t = activeTable();
    if (!t || t->rowCount() == 0)
        return;
    const qint64 last = t->rowCount() - 1;
    const qint64 from = m_scrollMovePending ? m_scrollTarget : t->currentRow();
    const qint64 page = qMax<qint64>(1, bottomRowInView() - topRowInView() + 1);
    qint64 target = from;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        target = from + 1;
        break;
    case QAbstractSlider::SliderSingleStepSub:
        target = from - 1;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        target = from + page;
        break;
    case QAbstractSlider::SliderPageStepSub:
        target = from - page;
        break;
    case QAbstractSlider::SliderToMinimum:
        target = 0;
        break;
    case QAbstractSlider::SliderToMaximum:
        target = last;
        break;
    case QAbstractSlider::SliderMove: {
        // The thumb's place stands for the same share of the rows; that row is in view there.
        const QScrollBar *bar = m_model->windowed() ? m_rowBar : verticalScrollBar();
        const int range = bar->maximum() - bar->minimum();
        target =
            range > 0
                ? qRound64(double(bar->sliderPosition() - bar->minimum()) * double(last) / range)
                : 0;
        break;
    }
    default:
        return;
    }
    m_scrollTarget = qBound<qint64>(0, target, last);
    m_barTop = m_rowBar->sliderPosition();
    if (m_scrollMovePending)
        return;
    // The row moves once the scroll bar has finished its own step: a failure's box must not open
    // inside the scroll bar's mouse handling.
    m_scrollMovePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_scrollMovePending = false;
            const data::Table *table = activeTable();
            if (!table || table->rowCount() == 0)
                return;
            // The count may have been corrected meanwhile (rows painted past the real end).
            moveToRow(qMin(m_scrollTarget, table->rowCount() - 1));
            followTable();
            if (m_model->windowed())
                showBarTop();
        },
        Qt::QueuedConnection);
}

void DBGrid::showBarTop()
{
    // The item view's bar scrolls the view to the thumb's place before the row moves; the grid's
    // own bar asks for it here: its value's row at the top, the current cell still in view.
    const int top = m_model->modelRow(m_barTop);
    if (top < 0 || !currentIndex().isValid())
        return;
    verticalScrollBar()->setValue(top);
    showCell(currentIndex());
}

void DBGrid::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    keepTopRowWhole();
    syncRowBar();
}

void DBGrid::updateGeometries()
{
    QTableView::updateGeometries();
    keepTopRowWhole();
    syncRowBar();
    layOutScrollBars();
}

void DBGrid::syncRowBar()
{
    // Over a table larger than the model's window the item view's own bar would stand for the
    // window only: the grid's bar takes its place and stands for the table's rows, its value the
    // table row at the top of the view.
    if (!m_rowBar)
        return; // the item view lays itself out while the grid is being made
    const bool windowed = m_model->windowed();
    if (windowed != m_rowBar->isVisibleTo(this) || windowed != verticalScrollBar()->isHidden()) {
        setVerticalScrollBarPolicy(windowed ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
        verticalScrollBar()->setHidden(windowed);
        m_rowBar->setVisible(windowed);
    }
    const data::Table *t = table();
    if (!windowed || !t)
        return;
    const int page = qMax(1, verticalScrollBar()->pageStep());
    m_rowBar->setRange(0, int(qBound<qint64>(0, t->rowCount() - page, qint64(std::numeric_limits<int>::max()))));
    m_rowBar->setPageStep(page);
    m_rowBar->setSingleStep(1);
    m_rowBar->setValue(int(qMin<qint64>(topRowInView(), std::numeric_limits<int>::max())));
}

void DBGrid::layOutScrollBars()
{
    // Setting the policy the grid has lays the scroll area's children out now. Not from inside
    // that layout (it resizes the viewport, which lays the rows out again), nor while the rows
    // are being painted.
    if (m_layingOutBars || !isVisible() || viewport()->testAttribute(Qt::WA_WState_InPaintEvent))
        return;
    m_layingOutBars = true;
    setVerticalScrollBarPolicy(verticalScrollBarPolicy());
    m_layingOutBars = false;
}

void DBGrid::keepTopRowWhole()
{
    const QScrollBar *bar = verticalScrollBar();
    if (verticalScrollMode() != QAbstractItemView::ScrollPerItem || bar->maximum() <= 0 ||
        bar->value() != bar->maximum())
        return;
    const int top = verticalHeader()->logicalIndex(bar->value());
    if (top < 0)
        return;
    const int offset = verticalHeader()->sectionPosition(top);
    if (verticalHeader()->offset() == offset)
        return;
    verticalHeader()->setOffset(offset);
    viewport()->update();
}

} // namespace ui
