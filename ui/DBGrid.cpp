// SPDX-License-Identifier: MIT
// The data-aware grid's making and its settings: the helper objects it is built from (model,
// selection model, delegate, title row and indicator column), its columns and their default
// widths, colours, fonts and options, and the table state its other parts ask about.
#include "DBGrid.h"

#include "BandedScrollBar.h"
#include "DBGridModel.h"
#include "GridDelegate.h"
#include "GridHeader.h"
#include "GridSelectionModel.h"

#include <DataSource.h>
#include <StringField.h>
#include <Table.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QScrollBar>

namespace ui {

namespace {

// The indicator column's width at 96 pixels per inch.
constexpr int kIndicatorWidth = 11;

// The scale against 96 pixels per inch: a screen of 144 gives 1.5, which makes the 11 pixel
// indicator column 17 wide after rounding.
double densityRatio(const QWidget *widget)
{
    const QScreen *screen = widget->screen();
    return screen ? screen->logicalDotsPerInch() / 96.0 : 1.0;
}

} // namespace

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
    // Editors are opened by the grid's own keys and clicks only.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setAutoScroll(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    // Bars a few hundred pixels long, painted in bands (BandedScrollBar.h).
    setHorizontalScrollBar(new BandedScrollBar(Qt::Horizontal));
    setVerticalScrollBar(new BandedScrollBar(Qt::Vertical));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);

    // Titles: a press moves no cell. The indicator column: fixed rows, and a press moves to that
    // row only (see eventFilter).
    m_titles->setSectionsClickable(false);
    m_titles->setHighlightSections(false);
    m_titles->setStretchLastSection(false);
    m_titles->setMinimumSectionSize(1);
    // A double-click on a title border would size the column to its contents: not in this grid.
    disconnect(m_titles, SIGNAL(sectionHandleDoubleClicked(int)), this, SLOT(resizeColumnToContents(int)));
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

    connect(m_model, &DBGridModel::currentRecordChanged, this, &DBGrid::tableMoved);
    connect(m_model, &DBGridModel::rowsAboutToChange, this, &DBGrid::hideEditor);
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, &DBGrid::hideEditor);
    connect(m_model, &DBGridModel::currentValuesChanged, this, &DBGrid::refreshEditor);
    // Text that the row refuses fails the post or the settle that asked for it.
    m_model->setPendingTextHandler([this] { takePendingText(); });
    connect(m_model, &DBGridModel::stateChanged, this, &DBGrid::updateIndicator);
    // A reset repaints the whole indicator column, which shows the mark wherever it is then.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { m_markedRow = -2; });
    connect(m_selection, &QItemSelectionModel::currentRowChanged, this, &DBGrid::updateIndicator);
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, &DBGrid::scrollBarAction);
    m_rowBar = new BandedScrollBar(Qt::Vertical, this);
    addScrollBarWidget(m_rowBar, Qt::AlignBottom);
    m_rowBar->hide();
    connect(m_rowBar, &QAbstractSlider::actionTriggered, this, &DBGrid::scrollBarAction);
    connect(m_model, &DBGridModel::extentChanged, this, &DBGrid::syncRowBar);
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        const bool wasInside = old && (old == this || isAncestorOf(old));
        const bool isInside = now && (now == this || isAncestorOf(now));
        // A box or another window taking the focus is not the focus leaving the grid.
        if (wasInside && now && !isInside && now->window() == window())
            focusLeftGrid(now);
    });
    applyOptions();
    applyMetrics();
}

DBGrid::~DBGrid()
{
    // Children going away move the focus; the grid is no longer there to hear of it.
    disconnect(m_focusWatch);
    // The model is still alive after this body has run; a later call to the handler would reach a
    // grid already partly destroyed.
    m_model->setPendingTextHandler(nullptr);
}

data::DataSource *DBGrid::dataSource() const
{
    return m_model->dataSource();
}

void DBGrid::setDataSource(data::DataSource *source)
{
    // Closes the editor without storing its text, while the old source is still connected.
    hideEditor();
    m_model->setDataSource(source);
    // Column widths follow the sizes of the fields, which the new source may change.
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
        // A null title and an empty one are different things; titleStored keeps them apart after
        // both have become an empty QString.
        column.titleStored = spec.title != nullptr;
        column.title = column.titleStored ? QString::fromUtf8(spec.title) : QString();
        list << column;
    }
    m_model->setColumns(list);
    // The old column number may mean nothing in the new list, and followTable below reads it.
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
    // A field of size 10 in a font whose zero is 7 pixels wide gives 74. A column without a field
    // gets 64 pixels, scaled to the screen.
    const int cells = field ? field->Size() * QFontMetrics(font()).horizontalAdvance(QLatin1Char('0')) + 4
                            : qRound(64 * densityRatio(this));
    // The wider of cells and title wins, so a short field under a long title still shows the whole
    // title.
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
    // The title font decides the height of the title row and can widen columns.
    applyMetrics();
}

void DBGrid::setBorder(bool border)
{
    setFrameShape(border ? QFrame::StyledPanel : QFrame::NoFrame);
}

void DBGrid::setOptions(GridOptions options)
{
    m_options = options;
    applyOptions();
}

void DBGrid::applyOptions()
{
    // An editor left open from before would allow changes after editing has been turned off.
    if (!(m_options & dgEditing))
        hideEditor();
    m_model->setEditable(m_options & dgEditing);
    m_titles->setVisible(m_options & dgTitles);
    m_indicator->setVisible(m_options & dgIndicator);
    const bool resize = m_options & dgColumnResize;
    // One option governs both moving columns by their titles and sizing them.
    m_titles->setSectionsMovable(resize);
    m_titles->setSectionResizeMode(resize ? QHeaderView::Interactive : QHeaderView::Fixed);
    // The item view draws both kinds of line or none; the delegate draws one kind alone.
    setShowGrid((m_options & dgColLines) && (m_options & dgRowLines));
    setTabKeyNavigation(m_options & dgTabs);
    viewport()->update();
}

QLineEdit *DBGrid::inplaceEditor() const
{
    return m_editor.data();
}

void DBGrid::applyMetrics()
{
    const QFontMetrics cell(font());
    const QFontMetrics title(titleFont());
    const int rowHeight = cell.height() + 4;   // text, 3 pixels of room and the row line
    const int titleHeight = title.height() + 4;
    // The style's minimum could be larger than the row height wanted for a small font.
    m_indicator->setMinimumSectionSize(1);
    m_indicator->setDefaultSectionSize(rowHeight);
    m_indicator->setFixedWidth(qRound(kIndicatorWidth * densityRatio(this)));
    m_titles->setFixedHeight(titleHeight);
    // Sets each column back to its default, so widths the user has dragged are lost whenever this
    // runs, for instance on a change of font.
    for (int column = 0; column < m_model->columnCount(); ++column)
        m_titles->resizeSection(column, defaultColumnWidth(column));
}

void DBGrid::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        applyMetrics();
}

// Gives the table only while it is active, so callers need a single test for null.
data::Table *DBGrid::activeTable() const
{
    data::Table *t = table();
    return t && t->Active() ? t : nullptr;
}

bool DBGrid::tableChanging() const
{
    const data::Table *t = table();
    return t && (t->State() == data::dsEdit || t->State() == data::dsInsert);
}

bool DBGrid::untouchedNewRow() const
{
    const data::Table *t = table();
    // Text still in the editor counts as a touch, although the table has not heard of it yet.
    return t && t->State() == data::dsInsert && !t->Modified() && !(m_editor && m_editor->isModified());
}

} // namespace ui
