// SPDX-License-Identifier: MIT
// The item model behind DBGrid: the table's rows read on demand, its notices turned into model
// signals, and text stored in the current row (see DBGridModel.h).
#include "DBGridModel.h"

#include "Guard.h"
#include "MessageBox.h"

#include <DataSource.h>
#include <StringField.h>
#include <Table.h>

#include <QTimer>

#include <exception>
#include <limits>
#include <utility>

namespace ui {

// Presents a table's records to the views as a window of rows and translates the data source's
// notices into the signal pairs Qt's item models require. m_rows is the count the views have been
// told, so it changes only between a begin call and its end call. An insert or removal arrives as
// two notices: the first decides what will happen and leaves a flag, the second uses up that flag.
// Broader changes go through refreshAll, or through moveWindow, which resets the model. Edited
// text takes the opposite way, from setData through storeText into the current record.
DBGridModel::DBGridModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

// The pending-text handler captures this model, so a source that outlives the model must lose it
// here.
DBGridModel::~DBGridModel()
{
    severConnections();
}

// Asked of the source at each call, so a source switched to another table is followed without
// anything cached here.
data::Table *DBGridModel::table() const
{
    return m_source ? m_source->DataSet() : nullptr;
}

void DBGridModel::setDataSource(data::DataSource *source)
{
    if (m_source == source)
        return;
    // Must come before m_source changes, because the old source is where the handler is taken
    // back.
    severConnections();
    m_source = source;
    if (source) {
        m_connections << connect(source, &data::DataSource::dataChanged, this, &DBGridModel::refreshAll);
        m_connections << connect(source, &data::DataSource::stateChanged, this, &DBGridModel::stateChanged);
        m_connections << connect(source, &data::DataSource::currentChanged, this,
                                 &DBGridModel::currentRecordChanged);
        m_connections << connect(source, &data::DataSource::recordChanged, this, [this] {
            const data::Table *t = table();
            // Example: with the window starting at table row 1000, current row 1005 is model row
            // 5. A row outside the window repaints nothing, but currentValuesChanged still goes
            // out.
            const qint64 row = t ? t->currentRow() - m_first : -1;
            if (row >= 0 && row < m_rows && !m_columns.isEmpty())
                emit dataChanged(index(int(row), 0), index(int(row), columnCount() - 1));
            emit currentValuesChanged();
        });
        // m_pendingText is looked up when the notice comes, so the grid may set or replace its
        // handler after the source is connected.
        source->setPendingTextHandler(this, [this] {
            if (m_pendingText)
                m_pendingText();
        });
        m_connections << connect(source, &data::DataSource::rowAboutToBeInserted, this, [this](qint64 row) {
            // Sent before beginInsertRows, so that an open editor closes while its index is still
            // valid.
            emit rowsAboutToChange();
            // A first record takes over the empty new row already on show; the row count stays 1
            // and no insert is announced.
            m_emptyRowTaken = m_emptyRowShown;
            const qint64 at = row - m_first;
            // A position equal to m_rows is an append at the window's end: with rows 0 to 9 shown,
            // a new row 10 is announced as an insert. The range test also makes the narrowing to
            // int fit.
            m_changeInWindow = !m_emptyRowTaken && at >= 0 && at <= m_rows;
            if (m_changeInWindow)
                beginInsertRows(QModelIndex(), int(at), int(at));
        });
        m_connections << connect(source, &data::DataSource::rowInserted, this, [this](qint64 row) {
            // std::exchange reads the flag and clears it at once, so it cannot affect a later
            // notice.
            if (std::exchange(m_emptyRowTaken, false)) {
                m_emptyRowShown = false;
                emitRowChanged(0);
            } else if (std::exchange(m_changeInWindow, false)) {
                ++m_rows;
                endInsertRows();
            } else if (row < m_first) {
                windowShifted();
            }
            emit extentChanged();
            emit currentRecordChanged();
        });
        m_connections << connect(source, &data::DataSource::rowAboutToBeRemoved, this, [this](qint64 row) {
            emit rowsAboutToChange();
            // When the only record of an editable table goes, its row remains and becomes the
            // empty new row, so the views see a changed row and no removal.
            m_emptyRowKept = m_first == 0 && m_rows == 1 && m_editable && table() && table()->CanModify();
            const qint64 at = row - m_first;
            // Unlike an insert, a removal needs a row that exists, so a position equal to m_rows
            // is outside.
            m_changeInWindow = !m_emptyRowKept && at >= 0 && at < m_rows;
            if (m_changeInWindow)
                beginRemoveRows(QModelIndex(), int(at), int(at));
        });
        m_connections << connect(source, &data::DataSource::rowRemoved, this, [this](qint64 row) {
            if (std::exchange(m_emptyRowKept, false)) {
                m_emptyRowShown = true;
                emitRowChanged(0);
            } else if (std::exchange(m_changeInWindow, false)) {
                --m_rows;
                endRemoveRows();
            } else if (row < m_first) {
                windowShifted();
            }
            // Runs after endRemoveRows, since a reset may not begin inside an unfinished removal.
            // It is needed when the removal left the window starting beyond the table's last row.
            if (fittingFirst() != m_first)
                moveWindow(fittingFirst());
            emit extentChanged();
            emit currentRecordChanged();
        });
        m_connections << connect(source, &data::DataSource::rowCountChanged, this, &DBGridModel::recount);
        // Without a source there is no table, so refreshAll takes the rows away and clears the
        // columns' fields.
        m_connections << connect(source, &QObject::destroyed, this, [this] {
            m_source = nullptr;
            refreshAll();
        });
    }
    refreshAll();
}

void DBGridModel::severConnections()
{
    // The handler is not a Qt connection, so disconnecting does not remove it.
    if (m_source)
        m_source->setPendingTextHandler(this, nullptr);
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
}

// A reset is used because the number of columns may change. It also makes the views drop their
// current index, so currentRecordChanged follows to have the current cell set again.
void DBGridModel::setColumns(const QList<Column> &columns)
{
    emit rowsAboutToChange();
    beginResetModel();
    m_columns = columns;
    resolveFields();
    m_rows = rowsToShow();
    m_emptyRowShown = wantsEmptyRow();
    m_readFailureShown = false;
    noteShown();
    endResetModel();
    emit currentRecordChanged();
}

// Names match without regard to case, and the first match wins. Fields belong to the table, so
// they are looked up again at each refresh; a column without a match keeps a null field and shows
// empty cells.
void DBGridModel::resolveFields()
{
    const data::Table *t = table();
    for (Column &column : m_columns) {
        column.field = nullptr;
        if (!t)
            continue;
        for (data::StringField *field : t->Fields()) {
            if (field->FieldName().compare(column.fieldName, Qt::CaseInsensitive) == 0) {
                column.field = field;
                break;
            }
        }
    }
}

// refreshAll compares against this pair to skip needless repaints. Call it only when the views are
// being told of the content, or a later refresh would pass over a change they have not seen.
void DBGridModel::noteShown()
{
    data::Table *t = table();
    m_shownTable = t;
    m_shownVersion = t ? t->contentVersion() : 0;
}

void DBGridModel::refreshAll()
{
    resolveFields();
    data::Table *t = table();
    // moveWindow resets the model and already emits rowsAboutToChange and extentChanged; only the
    // state and the current record remain to be announced.
    if (fittingFirst() != m_first) {
        moveWindow(fittingFirst());
        emit stateChanged();
        emit currentRecordChanged();
        return;
    }
    const int rows = rowsToShow();
    m_emptyRowShown = wantsEmptyRow();
    m_readFailureShown = false;
    // The rows hold what the views show already (the refresh that ends a pass over the table, a
    // First that found the files unchanged): the current row and the state may have moved, but
    // repainting every row would show the same cells again.
    if (t && t == m_shownTable && t->contentVersion() == m_shownVersion && rows == m_rows) {
        emit extentChanged();
        emit stateChanged();
        emit currentRecordChanged();
        return;
    }
    emit rowsAboutToChange();
    // Only the difference at the end is announced: going from 10 rows to 7 removes rows 7 to 9,
    // and going back inserts them. The dataChanged below then covers all the rows, since their
    // records may differ too.
    if (rows < m_rows) {
        beginRemoveRows(QModelIndex(), rows, m_rows - 1);
        m_rows = rows;
        endRemoveRows();
    } else if (rows > m_rows) {
        beginInsertRows(QModelIndex(), m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    }
    noteShown();
    if (m_rows > 0 && !m_columns.isEmpty())
        emit dataChanged(index(0, 0), index(m_rows - 1, columnCount() - 1));
    // Titles can come from the fields' display names, and the fields may have been replaced.
    emit headerDataChanged(Qt::Horizontal, 0, qMax(0, columnCount() - 1));
    emit extentChanged();
    emit stateChanged();
    emit currentRecordChanged();
}

void DBGridModel::recount()
{
    if (fittingFirst() != m_first) {
        moveWindow(fittingFirst());
        emit currentRecordChanged();
        return;
    }
    const int rows = rowsToShow();
    // Takes the new state and keeps the old one, so that the repaint below happens only when the
    // first row changed its kind.
    const bool emptyRowBefore = std::exchange(m_emptyRowShown, wantsEmptyRow());
    // Only rows at the end come or go; the current row is before them, so an open editor stays.
    if (rows < m_rows) {
        beginRemoveRows(QModelIndex(), rows, m_rows - 1);
        m_rows = rows;
        endRemoveRows();
    } else if (rows > m_rows) {
        beginInsertRows(QModelIndex(), m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    }
    // No record was left at all: the first row is the empty new row now.
    if (m_emptyRowShown != emptyRowBefore)
        emitRowChanged(0);
    emit extentChanged();
}

// At least one row is kept. The size is set before the window moves, because rowsToShow counts
// with it, and currentRecordChanged lets the current cell be found again after the reset.
void DBGridModel::setWindowRows(int rows)
{
    m_windowRows = qMax(1, rows);
    moveWindow(0);
    emit currentRecordChanged();
}

// With the window at table row 1000 and 500 rows in it, row 1200 gives 200 and row 1500 gives -1.
// The range is tested in 64 bits before the cast to int.
int DBGridModel::modelRow(qint64 row) const
{
    const qint64 at = row - m_first;
    return at >= 0 && at < m_rows ? int(at) : -1;
}

bool DBGridModel::windowed() const
{
    const data::Table *t = table();
    return m_first > 0 || (t && t->rowCount() > m_windowRows);
}

// Example with a window of 65536 over 200000 rows: row 100000 puts the start at 67232, half a
// window before it, while row 190000 is held at 134464, the last start that still fills the
// window.
bool DBGridModel::showRow(qint64 row)
{
    const data::Table *t = table();
    if (!t || m_emptyRowShown || row < 0 || row >= t->rowCount() || modelRow(row) >= 0 || !windowed())
        return false;
    // The row comes to the middle of the window, or as near as the table's ends allow.
    moveWindow(qBound<qint64>(0, row - m_windowRows / 2, qMax<qint64>(0, t->rowCount() - m_windowRows)));
    return true;
}

qint64 DBGridModel::fittingFirst() const
{
    const data::Table *t = table();
    if (!t || m_first == 0)
        return 0;
    const qint64 rows = t->rowCount();
    // A start the table still reaches is kept, even if fewer rows follow it. Otherwise the window
    // backs up to the end: start 70000 with 70000 rows left becomes 4464 for a window of 65536.
    return m_first < rows ? m_first : qMax<qint64>(0, rows - m_windowRows);
}

void DBGridModel::moveWindow(qint64 first)
{
    emit rowsAboutToChange();
    beginResetModel();
    // Set before rowsToShow, which counts the rows from m_first on.
    m_first = first;
    m_rows = rowsToShow();
    m_emptyRowShown = wantsEmptyRow();
    m_readFailureShown = false;
    noteShown();
    endResetModel();
    emit extentChanged();
}

void DBGridModel::windowShifted()
{
    // A row came or went before the window: every row in it now shows the table row next to the
    // one it showed.
    if (m_rows > 0 && !m_columns.isEmpty())
        emit dataChanged(index(0, 0), index(m_rows - 1, columnCount() - 1));
}

bool DBGridModel::wantsEmptyRow() const
{
    const data::Table *t = table();
    return m_editable && t && t->CanModify() && t->rowCount() == 0;
}

int DBGridModel::rowsToShow() const
{
    const data::Table *t = table();
    if (wantsEmptyRow())
        return 1;
    // The lower bound of 0 covers a start beyond the table's end, where the difference is
    // negative.
    return t ? int(qBound<qint64>(0, t->rowCount() - m_first, qint64(m_windowRows))) : 0;
}

void DBGridModel::setEditable(bool editable)
{
    if (m_editable == editable)
        return;
    m_editable = editable;
    // The empty new row depends on this setting, so a refresh brings it or takes it away.
    refreshAll();
}

void DBGridModel::emitRowChanged(int row)
{
    if (row >= 0 && row < m_rows && !m_columns.isEmpty())
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

QString DBGridModel::columnTitle(int column) const
{
    if (column < 0 || column >= m_columns.size())
        return {};
    const Column &c = m_columns[column];
    // The flag decides, not the text, so a title stored as empty shows as empty.
    if (c.titleStored)
        return c.title;
    if (c.field)
        return c.field->DisplayName();
    return c.fieldName;
}

data::StringField *DBGridModel::columnField(int column) const
{
    if (column < 0 || column >= m_columns.size())
        return nullptr;
    return m_columns[column].field;
}

int DBGridModel::rowCount(const QModelIndex &parent) const
{
    // The model is flat: a valid parent is a cell, and cells have no rows beneath them.
    return parent.isValid() ? 0 : m_rows;
}

int DBGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant DBGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows || index.column() >= m_columns.size())
        return {};
    const data::StringField *field = m_columns[index.column()].field;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        const data::Table *t = table();
        if (!t || !field)
            return QString();
        // An exception must not escape into Qt's painting code, so a failed read gives an empty
        // cell and a delayed message.
        try {
            return t->valueAt(m_first + index.row(), field);
        } catch (const std::exception &error) {
            reportReadFailure(QString::fromUtf8(error.what()));
            return QString();
        }
    }
    case Qt::TextAlignmentRole: {
        Qt::Alignment horizontal = Qt::AlignLeft;
        if (field && field->Alignment() == data::taCenter)
            horizontal = Qt::AlignHCenter;
        else if (field && field->Alignment() == data::taRightJustify)
            horizontal = Qt::AlignRight;
        return QVariant::fromValue(horizontal | Qt::AlignVCenter);
    }
    default:
        return {};
    }
}

QVariant DBGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return columnTitle(section);
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        return {};
    }
    // The base class would number the rows; an empty text keeps the indicator column free of
    // numbers.
    if (role == Qt::DisplayRole)
        return QString();
    return {};
}

Qt::ItemFlags DBGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Set for every cell alike, although storeText accepts text only for the table's current row.
    if (m_editable)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool DBGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole)
        return false;
    bool stored = false;
    // Both parts are needed: guard gives false when storing threw, and stored stays false when
    // storeText refused the cell.
    return guard([&] { stored = storeText(index, value.toString()); }) && stored;
}

bool DBGridModel::storeText(const QModelIndex &index, const QString &text)
{
    data::Table *t = table();
    // The field writes into the table's current record, so text meant for another row would end up
    // in the wrong record.
    if (!t || !index.isValid() || index.row() >= m_rows || m_first + index.row() != t->currentRow())
        return false;
    data::StringField *field = columnField(index.column());
    if (!field)
        return false;
    field->setAsString(text);
    return true;
}

void DBGridModel::reportReadFailure(const QString &message) const
{
    // data() runs while a view paints, where no box may open; the box comes right after.
    if (m_readFailureShown)
        return;
    // A failing table can fail for each cell painted; the flag reduces that to one box until a
    // refresh, a column change or a window move clears it.
    m_readFailureShown = true;
    // With this model as context the call is dropped if the model is destroyed first; the message
    // is copied because the exception is gone by then.
    QTimer::singleShot(0, this, [message] { showExceptionBox(message); });
}

} // namespace ui
