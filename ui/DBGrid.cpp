// SPDX-License-Identifier: MIT
#include "DBGrid.h"

#include "DBGridModel.h"
#include "Guard.h"
#include "MessageBox.h"

#include <DataSource.h>
#include <StringField.h>
#include <Table.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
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

// Modifiers that decide what a key does (the keypad flag does not).
Qt::KeyboardModifiers keyModifiers(const QKeyEvent *event)
{
    return event->modifiers() &
           (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

// A key that types a character into a cell: printable text without Ctrl, Alt or Meta.
bool typesCharacter(const QKeyEvent *event)
{
    const QString text = event->text();
    return !text.isEmpty() && text.at(0).isPrint() &&
           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

// A key with which a line editor changes its text.
bool changesText(const QKeyEvent *event)
{
    static const QKeySequence::StandardKey changing[] = {
        QKeySequence::Paste,          QKeySequence::Cut,
        QKeySequence::Undo,           QKeySequence::Redo,
        QKeySequence::Delete,         QKeySequence::DeleteEndOfWord,
        QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfLine,
        QKeySequence::DeleteCompleteLine,
    };
    for (const QKeySequence::StandardKey key : changing) {
        if (event->matches(key))
            return true;
    }
    return event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete || typesCharacter(event);
}

} // namespace

// The cell editor. Keys that belong to the grid go to it; the first change of the text asks the
// grid to put the table into an editing state, and a table that cannot be changed drops the key.
class GridEditor : public QLineEdit {
public:
    GridEditor(DBGrid *grid, QWidget *parent) : QLineEdit(parent), m_grid(grid)
    {
        setFrame(false);
        setContextMenuPolicy(Qt::NoContextMenu);
        setAcceptDrops(false);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (m_grid->gridKey(event, true)) {
            event->accept();
            return;
        }
        if (changesText(event) && !m_grid->ensureEditing()) {
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

    void inputMethodEvent(QInputMethodEvent *event) override
    {
        if (!event->commitString().isEmpty() && !m_grid->ensureEditing()) {
            event->accept();
            return;
        }
        QLineEdit::inputMethodEvent(event);
    }

    // The middle button pastes the selection on release.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::MiddleButton && !m_grid->ensureEditing()) {
            event->accept();
            return;
        }
        QLineEdit::mouseReleaseEvent(event);
    }

    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            event->accept();
            m_grid->editorDoubleClicked();
            return;
        }
        QLineEdit::mouseDoubleClickEvent(event);
    }

private:
    DBGrid *m_grid;
};

// Paints the current cell highlighted while the grid has the focus (there is no other selection)
// and the lines that the options ask for, and makes the cell editor.
class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(DBGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        auto *editor = new GridEditor(m_grid, parent);
        if (const data::StringField *field = m_grid->columnField(index.column()))
            editor->setMaxLength(field->Size());
        const auto alignment = index.data(Qt::TextAlignmentRole).value<Qt::Alignment>();
        editor->setAlignment(alignment);
        m_grid->m_editor = editor;
        return editor;
    }

    // Shows the cell's value unless the editor holds a change of its own.
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        auto *line = static_cast<QLineEdit *>(editor);
        if (line->isModified())
            return;
        const QString text = index.data(Qt::DisplayRole).toString();
        if (line->text() != text) {
            line->setText(text);
            line->selectAll();
        }
    }

    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        model->setData(index, static_cast<QLineEdit *>(editor)->text(), Qt::EditRole);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        const GridOptions options = m_grid->options();
        if (m_grid->showGrid() || !(options & (dgColLines | dgRowLines)))
            return;
        const QRect r = option.rect;
        painter->save();
        painter->setPen(QColor::fromRgba(
            static_cast<QRgb>(m_grid->style()->styleHint(QStyle::SH_Table_GridLineColor, &option, m_grid))));
        if (options & dgColLines)
            painter->drawLine(r.topRight(), r.bottomRight());
        if (options & dgRowLines)
            painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->restore();
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideNone;
        const bool current = index == m_grid->currentIndex();
        option->state.setFlag(QStyle::State_Selected, current && m_grid->hasFocus());
        option->state.setFlag(QStyle::State_HasFocus, current && m_grid->hasFocus());
    }

    // The grid and its editor handle keys and focus themselves.
    bool eventFilter(QObject *, QEvent *) override { return false; }

private:
    DBGrid *m_grid;
};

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
        // The empty new row of a table without rows is marked as the new row it becomes.
        const data::DataSetState state =
            m_grid->gridModel()->showsEmptyRow() ? data::dsInsert : table ? table->State() : data::dsInactive;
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
    // Editors are opened by the grid's own keys and clicks only.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setAutoScroll(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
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
    connect(m_model, &DBGridModel::stateChanged, m_indicator->viewport(), qOverload<>(&QWidget::update));
    connect(m_selection, &QItemSelectionModel::currentRowChanged, m_indicator->viewport(),
            qOverload<>(&QWidget::update));
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, &DBGrid::scrollBarAction);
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
    m_model->setPendingTextHandler(nullptr);
}

data::DataSource *DBGrid::dataSource() const
{
    return m_model->dataSource();
}

void DBGrid::setDataSource(data::DataSource *source)
{
    hideEditor();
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

void DBGrid::setOptions(GridOptions options)
{
    m_options = options;
    applyOptions();
}

void DBGrid::applyOptions()
{
    if (!(m_options & dgEditing))
        hideEditor();
    m_model->setEditable(m_options & dgEditing);
    m_titles->setVisible(m_options & dgTitles);
    m_indicator->setVisible(m_options & dgIndicator);
    const bool resize = m_options & dgColumnResize;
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
    return t && t->State() == data::dsInsert && !t->Modified() && !(m_editor && m_editor->isModified());
}

void DBGrid::setCurrentDirect(const QModelIndex &index)
{
    m_selection->setDirect(index);
}

void DBGrid::followTable()
{
    const qint64 row = shownCurrentRow();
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
        showCell(index);
    }
    m_indicator->viewport()->update();
}

void DBGrid::tableMoved()
{
    hideEditor();
    followTable();
}

qint64 DBGrid::shownCurrentRow() const
{
    const data::Table *t = table();
    const qint64 row = t ? t->currentRow() : -1;
    return row < 0 && m_model->showsEmptyRow() ? 0 : row;
}

bool DBGrid::requestCurrent(const QModelIndex &target)
{
    data::Table *t = activeTable();
    if (!target.isValid() || !t || !storePendingText()) {
        followTable();
        return false;
    }
    if (target.row() != shownCurrentRow()) {
        hideEditor();
        if (!moveToRow(target.row()) || t->currentRow() < 0)
            return false;
    }
    if (target.column() != m_currentColumn && !moveColumn(target.column()))
        return false;
    followTable();
    return currentIndex() == target;
}

bool DBGrid::moveToRow(qint64 row)
{
    data::Table *t = activeTable();
    if (!t || row < 0 || row >= t->rowCount() || row == t->currentRow())
        return true;
    // Table::moveTo settles the row being left, taking the editor's pending text with it.
    const bool moved = guard([&] { t->moveTo(row); });
    followTable();
    return moved;
}

bool DBGrid::moveBy(qint64 delta)
{
    const data::Table *t = activeTable();
    if (!t || t->rowCount() == 0)
        return true;
    return moveToRow(qBound<qint64>(0, t->currentRow() + delta, t->rowCount() - 1));
}

bool DBGrid::nextRow()
{
    data::Table *t = activeTable();
    if (!t)
        return true;
    const qint64 row = t->currentRow();
    const qint64 last = t->rowCount() - 1;
    if (untouchedNewRow())
        return row == last || moveToRow(row + 1); // at the end it stays; elsewhere it is dropped
    if (row < last)
        return moveToRow(row + 1);
    if (!(m_options & dgEditing) || !t->CanModify())
        return true;
    // Append settles the row being left first, taking the editor's pending text with it.
    const bool appended = guard([&] { t->Append(); });
    followTable();
    return appended;
}

bool DBGrid::priorRow()
{
    data::Table *t = activeTable();
    if (!t)
        return true;
    const qint64 row = t->currentRow();
    if (untouchedNewRow() && (row == t->rowCount() - 1 || row == 0)) {
        hideEditor();
        t->Cancel();
        followTable();
        return true;
    }
    return row <= 0 || moveToRow(row - 1);
}

bool DBGrid::moveColumn(int column)
{
    if (!activeTable() || column < 0 || column >= m_model->columnCount())
        return false;
    if (!storePendingText())
        return false;
    if (column == m_currentColumn)
        return true;
    if (!runColExit()) {
        followTable();
        return false;
    }
    hideEditor();
    m_currentColumn = column;
    followTable();
    return true;
}

int DBGrid::columnAtPlace(int place) const
{
    return m_titles->logicalIndex(place);
}

int DBGrid::placeOfColumn(int column) const
{
    return m_titles->visualIndex(column);
}

void DBGrid::tab(bool forward)
{
    const int count = m_model->columnCount();
    if (!activeTable() || count == 0)
        return;
    int place = placeOfColumn(m_currentColumn) + (forward ? 1 : -1);
    if (place >= count) {
        if (!nextRow())
            return;
        place = 0;
    } else if (place < 0) {
        if (!priorRow())
            return;
        place = count - 1;
    }
    moveColumn(columnAtPlace(place));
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

bool DBGrid::ensureEditing()
{
    data::Table *t = activeTable();
    if (!t)
        return false;
    if (tableChanging())
        return true;
    // A table that cannot be changed refuses the keystroke, as a read-only field does.
    if (!t->CanModify())
        return false;
    guard([this] { m_model->dataSource()->Edit(); });
    return tableChanging();
}

bool DBGrid::showEditor()
{
    if (!(m_options & dgEditing) || !activeTable())
        return false;
    if (m_editor) {
        m_editor->setFocus();
        return true;
    }
    const QModelIndex index = currentIndex();
    if (!index.isValid() || !columnField(index.column()))
        return false;
    showCell(index);
    QAbstractItemView::edit(index);
    return m_editor != nullptr;
}

void DBGrid::hideEditor()
{
    if (m_editor)
        closeEditor(m_editor, QAbstractItemDelegate::NoHint);
}

void DBGrid::commitData(QWidget *)
{
}

void DBGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint)
{
    if (editor == m_editor)
        m_editor = nullptr;
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool DBGrid::storePendingText()
{
    bool stored = true;
    return guard([&] { stored = takePendingText(); }) && stored;
}

bool DBGrid::takePendingText()
{
    if (!m_editor || !m_editor->isModified())
        return true;
    if (!tableChanging()) {
        // The change was ended meanwhile (cancelled, table closed): there is nothing to store into.
        m_editor->setModified(false);
        return true;
    }
    if (!m_model->storeText(currentIndex(), m_editor->text()))
        return false;
    if (m_editor)
        m_editor->setModified(false);
    return true;
}

void DBGrid::refreshEditor()
{
    if (m_editor && !m_editor->isModified())
        itemDelegate()->setEditorData(m_editor, currentIndex());
}

void DBGrid::startTyping(QKeyEvent *event)
{
    if (!(m_options & dgEditing) || !activeTable())
        return;
    if (!m_editor && (!ensureEditing() || !showEditor()))
        return;
    m_editor->setFocus();
    QKeyEvent key(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat(),
                  ushort(event->count()));
    QCoreApplication::sendEvent(m_editor, &key);
}

void DBGrid::escape()
{
    if (m_editor && m_editor->isModified()) {
        m_editor->setModified(false);
        hideEditor();
        return;
    }
    hideEditor();
    if (data::Table *t = activeTable())
        t->Cancel();
    followTable();
}

void DBGrid::insertRow()
{
    data::Table *t = activeTable();
    if (!(m_options & dgEditing) || !t || !t->CanModify())
        return;
    // Insert settles the current row first, taking the editor's pending text with it.
    guard([t] { t->Insert(); });
    followTable();
}

void DBGrid::deleteRow()
{
    data::Table *t = activeTable();
    if (!t || t->rowCount() == 0 || !t->CanModify())
        return;
    guard([&] {
        if ((m_options & dgConfirmDelete) &&
            MessageDlg(QStringLiteral("Delete record?"), mtConfirmation, mbOKCancel) == mrCancel)
            return;
        if (!t->Active())
            return;
        hideEditor();
        t->Delete();
    });
    followTable();
}

bool DBGrid::gridKey(QKeyEvent *event, bool fromEditor)
{
    const Qt::KeyboardModifiers modifiers = keyModifiers(event);
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier))
        return false;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool editing = m_options & dgEditing;
    const int count = m_model->columnCount();
    const int place = placeOfColumn(m_currentColumn);
    const qint64 page = qMax<qint64>(1, bottomRowInView() - topRowInView() + 1);
    switch (event->key()) {
    case Qt::Key_Up:
        ctrl ? moveToRow(topRowInView()) : priorRow();
        return true;
    case Qt::Key_Down:
        ctrl ? moveToRow(bottomRowInView()) : nextRow();
        return true;
    case Qt::Key_PageUp:
        ctrl ? moveToRow(topRowInView()) : moveBy(-page);
        return true;
    case Qt::Key_PageDown:
        ctrl ? moveToRow(bottomRowInView()) : moveBy(page);
        return true;
    // In an open editor these move the caret, also with Ctrl (which the line editor leaves to
    // the grid otherwise).
    case Qt::Key_Home:
        if (fromEditor && m_editor) {
            m_editor->home(modifiers & Qt::ShiftModifier);
            return true;
        }
        ctrl ? moveToRow(0) : moveColumn(columnAtPlace(0));
        return true;
    case Qt::Key_End:
        if (fromEditor && m_editor) {
            m_editor->end(modifiers & Qt::ShiftModifier);
            return true;
        }
        if (const data::Table *t = activeTable(); ctrl && t)
            moveToRow(t->rowCount() - 1);
        else if (!ctrl)
            moveColumn(columnAtPlace(count - 1));
        return true;
    case Qt::Key_Left:
        if (fromEditor)
            return false;
        if (ctrl || place > 0)
            moveColumn(columnAtPlace(ctrl ? 0 : place - 1));
        return true;
    case Qt::Key_Right:
        if (fromEditor)
            return false;
        if (ctrl || place < count - 1)
            moveColumn(columnAtPlace(ctrl ? count - 1 : place + 1));
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (ctrl || !(m_options & dgTabs))
            return false;
        tab(event->key() == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier));
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!editing)
            return false;
        if (m_editor) {
            if (storePendingText())
                hideEditor();
        } else {
            showEditor();
        }
        return true;
    case Qt::Key_F2:
        if (!editing)
            return false;
        if (fromEditor && m_editor)
            m_editor->deselect();
        else
            showEditor();
        return true;
    case Qt::Key_Escape:
        escape();
        return true;
    case Qt::Key_Insert:
        if (modifiers != Qt::NoModifier || !editing)
            return false;
        insertRow();
        return true;
    case Qt::Key_Delete:
        if (!ctrl)
            return false;
        deleteRow();
        return true;
    default:
        break;
    }
    if (!fromEditor && editing && (typesCharacter(event) || (event->key() == Qt::Key_Backspace && !ctrl))) {
        startTyping(event);
        return true;
    }
    return false;
}

void DBGrid::keyPressEvent(QKeyEvent *event)
{
    if (gridKey(event, false))
        event->accept();
    else
        event->ignore();
}

bool DBGrid::focusNextPrevChild(bool next)
{
    if (!(m_options & dgTabs))
        return QTableView::focusNextPrevChild(next);
    tab(next);
    return true;
}

bool DBGrid::pressCell(const QModelIndex &index, Qt::MouseButton button)
{
    data::Table *t = activeTable();
    if (!index.isValid() || !t)
        return false;
    const bool currentCell = index == currentIndex();
    if (!storePendingText())
        return false;
    hideEditor();
    if (index.row() != shownCurrentRow() && !moveToRow(index.row()))
        return false;
    if (index.column() != m_currentColumn && !moveColumn(index.column()))
        return false;
    if (currentCell && button == Qt::LeftButton)
        showEditor();
    return true;
}

void DBGrid::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        m_lastLeftPress = pos;
    pressCell(indexAt(pos), event->button());
}

void DBGrid::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
}

void DBGrid::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void DBGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double-click comes only as this event.
    if (event->button() != Qt::LeftButton) {
        mousePressEvent(event);
        return;
    }
    event->accept();
    const QPoint pos = event->position().toPoint();
    const bool firstPressSeen = m_lastLeftPress.has_value() &&
                                (*m_lastLeftPress - pos).manhattanLength() <= QApplication::startDragDistance();
    m_lastLeftPress.reset();
    // Without a first press here (a double-click made by software) the press is made now. After a
    // real first press the cell under the pointer may show another record (the post moved it).
    if (!firstPressSeen) {
        const QModelIndex index = indexAt(pos);
        if (index.isValid() && index != currentIndex() && !pressCell(index, Qt::NoButton))
            return;
    }
    emit dblClick();
}

void DBGrid::editorDoubleClicked()
{
    emit dblClick();
}

void DBGrid::focusLeftGrid(QWidget *)
{
    data::Table *t = activeTable();
    if (!t)
        return;
    if ((m_options & dgCancelOnExit) && untouchedNewRow()) {
        hideEditor();
        t->Cancel();
        followTable();
        return;
    }
    if (!storePendingText())
        setFocus(Qt::OtherFocusReason);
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
            const int row = m_indicator->logicalIndexAt(mouse->position().toPoint());
            if (row >= 0)
                moveToRow(row);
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
