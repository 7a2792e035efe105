// SPDX-License-Identifier: MIT
#include "DBGrid.h"

#include "DBGridModel.h"
#include "Guard.h"

#include <DataSource.h>
#include <StringField.h>
#include <Table.h>

#include <QAbstractButton>
#include <QEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyledItemDelegate>

#include <cmath>
#include <numbers>

namespace ui {

namespace {

// The indicator column's width at 96 pixels per inch.
constexpr int kIndicatorWidth = 11;
// Cell text stands this far from the cell's left edge.
constexpr int kTextMargin = 2;

double densityRatio(const QWidget *widget)
{
    const QScreen *screen = widget->screen();
    return screen ? screen->logicalDotsPerInch() / 96.0 : 1.0;
}

// Paints the current cell highlighted while the grid has the focus; there is no other selection.
class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(DBGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideNone;
        const bool current = index == m_grid->currentIndex();
        option->state.setFlag(QStyle::State_Selected, current && m_grid->hasFocus());
        option->state.setFlag(QStyle::State_HasFocus, current && m_grid->hasFocus());
    }

private:
    DBGrid *m_grid;
};

} // namespace

// Every change of the current index, whoever asks for it, goes to DBGrid::requestCurrent; only
// the grid itself sets it directly.
class GridSelectionModel : public QItemSelectionModel {
public:
    GridSelectionModel(QAbstractItemModel *model, DBGrid *grid) : QItemSelectionModel(model, grid), m_grid(grid) {}

    void setCurrentIndex(const QModelIndex &index, QItemSelectionModel::SelectionFlags command) override
    {
        if (m_direct)
            QItemSelectionModel::setCurrentIndex(index, command);
        else
            m_grid->requestCurrent(index);
    }

    void setDirect(const QModelIndex &index)
    {
        m_direct = true;
        QItemSelectionModel::setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        m_direct = false;
    }

private:
    DBGrid *m_grid;
    bool m_direct = false;
};

// The title row (horizontal) and the indicator column (vertical), painted in the fixed colour.
class GridHeader : public QHeaderView {
public:
    GridHeader(Qt::Orientation orientation, DBGrid *grid) : QHeaderView(orientation, grid), m_grid(grid) {}

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        const QColor fixed = m_grid->fixedColor();
        painter->save();
        painter->fillRect(rect, fixed);
        painter->setPen(fixed.lighter(170));
        painter->drawLine(rect.topLeft(), rect.topRight());
        painter->drawLine(rect.topLeft(), rect.bottomLeft());
        painter->setPen(fixed.darker(250));
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        painter->drawLine(rect.topRight(), rect.bottomRight());
        if (orientation() == Qt::Horizontal) {
            painter->setClipRect(rect.adjusted(1, 1, -1, -1));
            painter->setPen(m_grid->titleColor());
            painter->drawText(rect.adjusted(kTextMargin, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              model()->headerData(logicalIndex, Qt::Horizontal).toString());
        } else if (m_grid->currentIndex().isValid() && logicalIndex == m_grid->currentIndex().row()) {
            paintIndicator(painter, rect);
        }
        painter->restore();
    }

private:
    void paintIndicator(QPainter *painter, const QRect &rect) const
    {
        const data::Table *table = m_grid->table();
        const data::DataSetState state = table ? table->State() : data::dsInactive;
        const QColor ink = m_grid->titleColor();
        const QPointF c = QRectF(rect).center();
        const double u = qMax(1.0, rect.width() / 11.0);
        painter->setRenderHint(QPainter::Antialiasing);
        if (state == data::dsEdit) { // an I-beam
            painter->setPen(QPen(ink, u));
            painter->drawLine(QPointF(c.x(), c.y() - 4 * u), QPointF(c.x(), c.y() + 4 * u));
            painter->drawLine(QPointF(c.x() - 2 * u, c.y() - 4 * u), QPointF(c.x() + 2 * u, c.y() - 4 * u));
            painter->drawLine(QPointF(c.x() - 2 * u, c.y() + 4 * u), QPointF(c.x() + 2 * u, c.y() + 4 * u));
        } else if (state == data::dsInsert) { // an asterisk
            painter->setPen(QPen(ink, u));
            for (int i = 0; i < 3; ++i) {
                const double a = std::numbers::pi / 2 + i * std::numbers::pi / 3;
                const QPointF d(3.5 * u * std::cos(a), 3.5 * u * std::sin(a));
                painter->drawLine(c - d, c + d);
            }
        } else { // a triangle pointing at the row
            QPainterPath path;
            path.moveTo(c.x() - 2 * u, c.y() - 4 * u);
            path.lineTo(c.x() + 2 * u, c.y());
            path.lineTo(c.x() - 2 * u, c.y() + 4 * u);
            path.closeSubpath();
            painter->fillPath(path, ink);
        }
    }

    DBGrid *m_grid;
};

DBGrid::DBGrid(QWidget *parent)
    : QTableView(parent)
    , m_model(new DBGridModel(this))
    , m_fixedColor(qColor(clBtnFace))
    , m_titleColor(qColor(clWindowText))
{
    m_titles = new GridHeader(Qt::Horizontal, this);
    m_indicator = new GridHeader(Qt::Vertical, this);
    setHorizontalHeader(m_titles);
    setVerticalHeader(m_indicator);
    setModel(m_model);
    QItemSelectionModel *initial = selectionModel();
    m_selection = new GridSelectionModel(m_model, this);
    setSelectionModel(m_selection);
    delete initial;
    setItemDelegate(new GridDelegate(this));

    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setShowGrid(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);

    // Titles: resized by dragging a border, moved by dragging a title; a press moves no cell.
    m_titles->setSectionsClickable(false);
    m_titles->setSectionsMovable(true);
    m_titles->setSectionResizeMode(QHeaderView::Interactive);
    m_titles->setHighlightSections(false);
    m_titles->setStretchLastSection(false);
    m_titles->setMinimumSectionSize(1);
    // A double-click on a title border would size the column to its contents: not in this grid.
    disconnect(m_titles, SIGNAL(sectionHandleDoubleClicked(int)), this, SLOT(resizeColumnToContents(int)));
    // The indicator column: fixed rows, and a press moves to that row only (see eventFilter).
    m_indicator->setSectionsClickable(false);
    m_indicator->setSectionResizeMode(QHeaderView::Fixed);
    m_indicator->setHighlightSections(false);
    // Beyond the last row and the last column the grid shows its cell colour.
    m_titles->viewport()->setBackgroundRole(QPalette::Base);
    m_indicator->viewport()->setBackgroundRole(QPalette::Base);
    m_titles->viewport()->installEventFilter(this);
    m_indicator->viewport()->installEventFilter(this);
    m_corner = findChild<QAbstractButton *>();
    if (m_corner)
        m_corner->installEventFilter(this);

    connect(m_model, &DBGridModel::currentRecordChanged, this, &DBGrid::followTable);
    connect(m_model, &DBGridModel::stateChanged, m_indicator->viewport(), qOverload<>(&QWidget::update));
    connect(m_selection, &QItemSelectionModel::currentRowChanged, m_indicator->viewport(),
            qOverload<>(&QWidget::update));
    applyMetrics();
}

DBGrid::~DBGrid() = default;

data::DataSource *DBGrid::dataSource() const
{
    return m_model->dataSource();
}

void DBGrid::setDataSource(data::DataSource *source)
{
    m_model->setDataSource(source);
    applyMetrics();
    followTable();
}

data::Table *DBGrid::table() const
{
    return m_model->table();
}

void DBGrid::setColumns(std::span<const ColumnLayout> columns)
{
    QList<DBGridModel::Column> list;
    for (const ColumnLayout &spec : columns) {
        DBGridModel::Column column;
        column.fieldName = QString::fromUtf8(spec.fieldName);
        column.titleStored = spec.title != nullptr;
        column.title = column.titleStored ? QString::fromUtf8(spec.title) : QString();
        list << column;
    }
    m_model->setColumns(list);
    m_currentColumn = 0;
    applyMetrics();
    followTable();
}

int DBGrid::columnCount() const
{
    return m_model->columnCount();
}

QString DBGrid::columnTitle(int column) const
{
    return m_model->columnTitle(column);
}

data::StringField *DBGrid::columnField(int column) const
{
    return m_model->columnField(column);
}

int DBGrid::defaultColumnWidth(int column) const
{
    const data::StringField *field = m_model->columnField(column);
    const int cells = field ? field->Size() * QFontMetrics(font()).horizontalAdvance(QLatin1Char('0')) + 4
                            : qRound(64 * densityRatio(this));
    const int title = QFontMetrics(titleFont()).horizontalAdvance(m_model->columnTitle(column)) + 4;
    return qMax(cells, title);
}

void DBGrid::setFixedColor(const QColor &color)
{
    m_fixedColor = color;
    m_titles->viewport()->update();
    m_indicator->viewport()->update();
    update();
}

QFont DBGrid::titleFont() const
{
    return m_titles->font();
}

void DBGrid::setTitleFont(const QFont &font, const QColor &color)
{
    m_titles->setFont(font);
    m_titleColor = color;
    applyMetrics();
}

void DBGrid::setBorder(bool border)
{
    setFrameShape(border ? QFrame::StyledPanel : QFrame::NoFrame);
}

void DBGrid::applyMetrics()
{
    const QFontMetrics cell(font());
    const QFontMetrics title(titleFont());
    const int rowHeight = cell.height() + 4;   // text, 3 pixels of room and the row line
    const int titleHeight = title.height() + 4;
    m_indicator->setMinimumSectionSize(1);
    m_indicator->setDefaultSectionSize(rowHeight);
    m_indicator->setFixedWidth(qRound(kIndicatorWidth * densityRatio(this)));
    m_titles->setFixedHeight(titleHeight);
    for (int column = 0; column < m_model->columnCount(); ++column)
        m_titles->resizeSection(column, defaultColumnWidth(column));
}

void DBGrid::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        applyMetrics();
}

void DBGrid::setCurrentDirect(const QModelIndex &index)
{
    m_selection->setDirect(index);
}

void DBGrid::followTable()
{
    const data::Table *t = table();
    const qint64 row = t ? t->currentRow() : -1;
    if (row < 0 || row >= m_model->rowCount() || m_model->columnCount() == 0) {
        if (currentIndex().isValid())
            setCurrentDirect(QModelIndex());
        m_indicator->viewport()->update();
        return;
    }
    m_currentColumn = qBound(0, m_currentColumn, m_model->columnCount() - 1);
    const QModelIndex index = m_model->index(int(row), m_currentColumn);
    if (index != currentIndex()) {
        setCurrentDirect(index);
        scrollTo(index);
    }
    m_indicator->viewport()->update();
}

bool DBGrid::requestCurrent(const QModelIndex &target)
{
    data::Table *t = table();
    if (!target.isValid() || !t) {
        followTable();
        return false;
    }
    if (target.row() != t->currentRow()) {
        if (!guard([&] { t->moveTo(target.row()); })) {
            followTable();
            return false;
        }
        followTable();
        if (t->currentRow() < 0)
            return false;
    }
    if (target.column() != m_currentColumn) {
        if (!runColExit()) {
            followTable();
            return false;
        }
        m_currentColumn = target.column();
    }
    followTable();
    return currentIndex() == target;
}

bool DBGrid::runColExit()
{
    if (m_inColExit || !m_onColExit)
        return true;
    m_inColExit = true;
    const bool done = guard([this] { m_onColExit(this); });
    m_inColExit = false;
    return done;
}

void DBGrid::moveToRowOnly(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    requestCurrent(m_model->index(row, m_currentColumn));
}

bool DBGrid::eventFilter(QObject *watched, QEvent *event)
{
    const bool indicator = watched == m_indicator->viewport();
    const bool titles = watched == m_titles->viewport();
    if (!indicator && !titles && (!m_corner || watched != m_corner))
        return QTableView::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            emit dblClick();
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
        setFocus(Qt::MouseFocusReason);
        if (indicator) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            moveToRowOnly(m_indicator->logicalIndexAt(mouse->position().toPoint()));
            return true;
        }
        break;
    case QEvent::Paint:
        if (!indicator && !titles) { // the corner above the indicator column
            QPainter painter(m_corner);
            const QRect r = m_corner->rect();
            painter.fillRect(r, m_fixedColor);
            painter.setPen(m_fixedColor.darker(250));
            painter.drawLine(r.bottomLeft(), r.bottomRight());
            painter.drawLine(r.topRight(), r.bottomRight());
            return true;
        }
        break;
    default:
        break;
    }
    return QTableView::eventFilter(watched, event);
}

void DBGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit dblClick();
}

void DBGrid::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    viewport()->update();
}

void DBGrid::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    viewport()->update();
}

} // namespace ui
