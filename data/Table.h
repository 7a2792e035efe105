// SPDX-License-Identifier: MIT
// A table component: one dBase table file, opened by name in the working directory through the
// engine library, walked in the order of one index tag, read and changed one record at a time
// through its persistent string fields, and watched by data sources. Its sources are split by
// job: Table.cpp (life), TableRecord.cpp, TableNavigation.cpp, TableCount.cpp, TableChanges.cpp,
// TableNotices.cpp.
#pragma once

#include "StringField.h"
#include "TableMessages.h"

#include <corvane/engine_api.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

namespace data {

class DataSource;

enum DataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

/*
 * States of a Table
 *
 *                 setActive(true)
 *   +------------+ ------------> +----------+   Edit (records) --> +--------+
 *   | dsInactive |               | dsBrowse | <-- Post, Cancel,    | dsEdit |
 *   +------------+ <------------ +----------+     Delete, settle --+--------+
 *         ^        setActive(false)  |   ^
 *         |                          |   | Post, Cancel, Delete, settle
 *         |      Append, Insert,     v   |
 *         |      Edit (no records) +----------+
 *         +----setActive(false)--- | dsInsert |
 *          (also from dsEdit)      +----------+
 *
 * Transitions:
 *   dsInactive -> dsBrowse   setActive(true): engine started, file and tag opened, fields bound,
 *                            first record in tag order read
 *   any        -> dsInactive setActive(false) (and the destructor): a pending change is dropped,
 *                            a record lock released
 *   dsBrowse   -> dsEdit     Edit on a table with records: record locked and read afresh
 *   dsBrowse   -> dsInsert   Append (row after the last), Insert (row before the current one),
 *                            Edit on a table without records (as Insert)
 *   dsEdit     -> dsBrowse   Post (written, lock released), Cancel (stored values back, lock
 *                            released), Delete (record removed), settle (post or cancel); a
 *                            Post refused because the record is gone (change dropped, rows read
 *                            afresh)
 *   dsInsert   -> dsBrowse   Post (added), Cancel or Delete (new row dropped), settle
 *   First, Next, Append, Insert, moveTo and EmptyTable (open) settle first: in dsEdit/dsInsert
 *   they ask controls for pending cell text, then Post when a field was assigned since the
 *   change began, else Cancel.
 *
 * Invariants (checked by checkInvariants in debug builds):
 *   dsInactive  no engine table, no current record, no lock, Eof, no rows
 *   dsBrowse    engine table open; no lock; nothing modified; a current record (position in
 *               [0, RecordCount)) exactly when RecordCount > 0
 *   dsEdit      as dsBrowse with a current record, plus its lock held; table not read-only
 *   dsInsert    no lock; insert row in [0, RecordCount]; the record current before the new one
 *               kept for Cancel; table not read-only
 *
 * Rows and positions: a position is a place among the stored records in tag order (0-based). A
 * row is what a grid shows: the positions, plus in dsInsert the new record's row, before which
 * rows equal positions and after which they are one more.
 */

// Assignment through FieldValues["NAME"] = text; reading it gives the field's AsString.
class FieldValueRef
{
public:
    FieldValueRef(Table *table, QString fieldName)
        : m_table(table), m_fieldName(std::move(fieldName))
    {
    }
    FieldValueRef &operator=(const QString &text);
    operator QString() const;

private:
    Table *m_table;
    QString m_fieldName;
};

class FieldValueList
{
public:
    explicit FieldValueList(Table *table) : m_table(table) {}
    FieldValueRef operator[](const QString &fieldName) const { return {m_table, fieldName}; }

private:
    Table *m_table;
};

class Table : public QObject
{
public:
    explicit Table(QObject *parent = nullptr);
    // A closed table named name (the component name that prefixes its messages) over the file
    // tableName in the working directory, in the order of the tag indexName.
    Table(const QString &name, const QString &tableName, const QString &indexName,
          QObject *parent = nullptr);
    // Closes the table (dropping a change that was not posted) without telling any control.
    ~Table() override;

    // The component name: messages of this table begin with it, a colon and a blank.
    QString Name() const { return objectName(); }
    // File name of the table, opened as given (a bare name: in the working directory).
    const QString &TableName() const { return m_tableName; }
    // The production index tag whose order the table follows, found without regard to case;
    // empty: physical order.
    const QString &IndexName() const { return m_indexName; }

    // True in every state but dsInactive.
    bool Active() const { return m_state != dsInactive; }
    // true on a closed table opens it (engine start, file, tag, field binding, first record in
    // tag order, dsBrowse); on an open table it does nothing. Throws EngineError (start failure,
    // missing/damaged/locked file, with the engine's words) or DatabaseError "Index does not
    // exist. Index: <IndexName>", "Field '<name>' not found", "Type mismatch for field '<name>',
    // expecting: String actual: <type>"; the table then stays closed.
    // <type> names the column's dBase type: N, F, O "Float"; D "Date"; L "Boolean"; M "Memo";
    // B "Blob"; G "DBaseOle"; I "Integer"; + "AutoInc"; @ "DateTime"; any other "Unknown". Only
    // C columns bind; their widths are not compared with the fields' sizes.
    // false closes an open table, dropping a change that was not posted; linked grids show no rows.
    void setActive(bool active);
    void Open() { setActive(true); }
    void Close() { setActive(false); }

    DataSetState State() const { return m_state; }
    // True in dsEdit and dsInsert once a field was assigned since the change began.
    bool Modified() const { return m_modified; }
    // True when the table is open and not opened for reading only.
    bool CanModify() const { return Active() && !m_readOnly; }

    // Settles, then makes the first record in tag order current (none on an empty table, Eof
    // true) after taking in what other programs changed, and tells controls the data changed.
    // Throws DatabaseError "Cannot perform this operation on a closed dataset"; a failed settle
    // throws as Post does and moves nothing.
    void First();
    // Settles, then, unless Eof, makes the following record current; at the last record sets
    // Eof and keeps it current. Throws as First.
    void Next();
    // True while closed, after opening or emptying an empty table and after a Next past the last
    // record; false once a record is made current.
    bool Eof() const { return m_eof; }

    // The field whose FieldName equals name without regard to case, open or closed. Throws
    // DatabaseError "Field '<name>' not found".
    StringField *FieldByName(const QString &name) const;
    // The fields in the order they were made (the order in which they are bound).
    const QList<StringField *> &Fields() const { return m_fields; }

    // dsEdit/dsInsert: nothing. Without records: as Insert. Otherwise takes the engine's lock on
    // the current record, reads it afresh and enters dsEdit. Throws DatabaseError "Cannot perform
    // this operation on a closed dataset", "Cannot modify a read-only dataset", or EngineError
    // (record locked elsewhere, read failure); the table then stays in dsBrowse.
    void Edit();
    // Settles, then begins a blank new record shown after the last row (dsInsert). Throws as First
    // and DatabaseError "Cannot modify a read-only dataset".
    void Append();
    // Settles, then begins a blank new record shown before the current record (dsInsert). Throws
    // as Append.
    void Insert();

    // Stores text in the record being changed: cut at an embedded NUL and to the field's Size
    // (and the column's width), converted to ANSI, padded with blanks; marks the record changed.
    // Throws DatabaseError "Field '<name>' not found", then "Dataset not in edit or insert mode",
    // then "Character cannot be stored in the table's code page: U+XXXX in field <name>" for the
    // first kept character that ANSI text lacks (nothing is stored then).
    void setFieldValue(const QString &fieldName, const QString &text);
    // CorvanetTable->FieldValues["MO"] = m; the same as setFieldValue("MO", m).
    FieldValueList FieldValues{this};

    // Asks controls for pending cell text, then writes the record (dsEdit: over the stored one,
    // lock released; dsInsert: added) and returns to dsBrowse with it current at its place in tag
    // order; controls are refreshed. Throws DatabaseError "Dataset not in edit or insert mode"
    // outside those states, or EngineError when the engine refuses the write (locked record, key
    // refused, full disk, the files replaced or removed by another program since the table read
    // them, the edited record rewritten under its lock); then the state and the values assigned
    // so far stay (Cancel discards them, and First shows the files as they are now). When the
    // refusal is that the record being changed is gone from the file ("Record <n> was deleted by
    // another user."), the change ends instead (dsBrowse) and controls show the rows the files
    // hold now.
    void Post();
    // dsEdit: stored values back, lock released; dsInsert: the new row disappears and the record
    // current before it is current again. Returns to dsBrowse. Other states: nothing.
    void Cancel();
    // dsInsert: as Cancel. Otherwise removes the current record (a change in dsEdit is dropped
    // with it) and makes the record now in its place current (or the new last one). Throws
    // DatabaseError "Cannot perform this operation on a closed dataset", "Cannot perform this
    // operation on an empty dataset", "Cannot modify a read-only dataset", or EngineError (the
    // record is locked elsewhere, the write fails, or the record no longer holds what the row
    // shows: another program rewrote the file, and the number names another article); then
    // nothing changes. A record the engine reports as already gone is no error.
    void Delete();
    // Open: settles, removes every record (tags stay, empty), no current record, Eof, data
    // changed. Closed: has the engine empty the named file (starting the engine if needed); the
    // table stays closed. Throws as settling does, or EngineError.
    void EmptyTable();

    // A batch of changes: between beginBatch() and endBatch() every record that Post, Delete and
    // EmptyTable write is checked, refused and shown exactly as without a batch, but the records
    // reach the file together at endBatch(), as one change with one sync: a crash leaves the table
    // as it was before the batch or after it. Batches nest; the outermost endBatch() writes. The
    // engine holds the table's change locks meanwhile, so other programs' changes wait. On a
    // closed or read-only table both do nothing (each operation then fails as it would).
    // beginBatch throws EngineError (the table locked by another program); endBatch throws
    // EngineError when the records cannot be written: none of the batch's records stay, and the
    // table shows no rows until First reads it afresh.
    // Controls hear nothing of a batch's changes while it runs (a pending text request still
    // reaches them): the outermost endBatch, whether it writes or fails, tells them once that the
    // state and the data changed, so a grid takes all of the batch's rows as one insertion and
    // its current row is the table's. Closing the table inside a batch tells them at once.
    void beginBatch();
    void endBatch();
    bool InBatch() const { return m_batchDepth > 0; }

    // Raise and lower the controls' suspension counter. While it is above zero no notice reaches
    // a data source. The first DisableControls records the state; the EnableControls that brings
    // the counter back to zero tells the controls the state if it differs from the recorded one,
    // and refreshes them once in full if the table was open then and is open now. EnableControls
    // at zero does nothing. Opening and closing leave the counter alone.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return m_disableCount > 0; }

    // The number of stored records in tag order (0 when closed), exact: on a large table whose
    // tag order is still being read it reads the rest of the order first. Throws EngineError
    // when the engine cannot read it.
    qint64 RecordCount() const;
    // For grids. A number that changes whenever what a control shows of the table may have changed:
    // the records, their order or their count, the current record's values (an assignment, a fresh
    // read by Edit, Cancel), a new record's row, opening and closing. A move from record to record
    // leaves it as it is, and so does a First that finds the files as they were. A control that
    // is told the data changed and finds the same number (and the same row count) as at its last
    // refresh has nothing new to show.
    quint64 contentVersion() const { return m_contentVersion; }
    // For grids. The rows a grid shows: the stored records, plus the new record's row in dsInsert.
    // A large table's tag order is read as its rows are asked for: until that reading reaches
    // the end, the stored records are counted as the header's record count, an upper bound
    // (rowCountExact() false). When the end is met (a row past it read, Next at the last record,
    // a move past it, RecordCount, a change) the count is corrected and the data sources get
    // rowCountChanged: at once where the table is being moved or changed, or right after the
    // current event where the reading happened inside a const read (a grid painting).
    qint64 rowCount() const { return m_state == dsInsert ? m_count + 1 : m_count; }
    bool rowCountExact() const { return m_countExact; }
    // The row of the current record; -1 when there is none (closed, or empty and not inserting).
    qint64 currentRow() const;
    // field's text at row as AsString gives it, reading the record on demand (the current row in
    // dsEdit/dsInsert: the values so far); "" for a row out of range, a row past the end of an
    // order not yet read to its end (the count is then corrected) or a closed table. Throws
    // EngineError when the engine cannot read the record.
    QString valueAt(qint64 row, const StringField *field) const;
    // A grid's row move: nothing when row is current or out of range; otherwise settles and makes
    // the record shown at row current (Eof false), following it when the settle moved it in tag
    // order. A row that turns out to lie past the end of the order (the count was an estimate)
    // corrects the count and moves to the last row instead. Throws as First.
    void moveTo(qint64 row);

    // Positions (ascending, tag order) of the stored records whose field contains pattern, compared
    // as ANSI text with the letters a to z without regard to case; nothing for an empty pattern.
    // The caller forms the pattern (trimming). Throws DatabaseError "Cannot perform this operation
    // on a closed dataset", "Field '<name>' not found", or EngineError. In dsBrowse a position is
    // the row that moveTo takes.
    std::vector<qint64> findContaining(const QString &fieldName, const QString &pattern);

private:
    friend class StringField;
    friend class DataSource;

    struct CursorCloser
    {
        CursorCloser() noexcept {}
        explicit CursorCloser(const cve_api *engine) noexcept : api(engine) {}
        void operator()(cve_table *table) const { api->close(table); }
        const cve_api *api = nullptr;
    };
    using Cursor = std::unique_ptr<cve_table, CursorCloser>;

    struct StoredRow
    {
        uint32_t recno = 0;
        QByteArray image;
    };

    // Table.cpp: the table's life.
    void addField(StringField *field);
    void removeField(StringField *field);
    void linkSource(DataSource *source);
    void unlinkSource(DataSource *source);
    void open();
    void close();
    void requireOpen() const;
    void requireCanModify() const;
    [[noreturn]] void fail(TableMessage id,
                           std::initializer_list<std::string_view> args = {}) const;
    [[noreturn]] static void engineFail(const cve_error &err);
    void checkInvariants() const;

    // TableRecord.cpp: records as they move, and the current-record buffer (m_buffer).
    // Records move between the engine and the table through one door, loadRow: the record at
    // position into row, reusing row's image where it is not shared. False when the reading of
    // the order ended before position (the count was an estimate: it is now exact and a
    // correction is due); pastEnd, when given, then gets the engine's words for it. Throws
    // EngineError when the engine cannot read the record. (Edit reads the current record afresh
    // by its number, under its lock.)
    bool loadRow(qint64 position, StoredRow &row, cve_error *pastEnd = nullptr) const;
    // The row at position as a grid reads it again and again: from the rows read lately
    // (m_rows), else loaded into them. nullptr as loadRow's false.
    const StoredRow *cachedRow(qint64 position) const;
    // Makes the record at position current: taken from the rows read lately when there, else
    // loaded into the spare buffer, which then takes turns with the current one (a walk reads
    // each record once and keeps none). False as loadRow; nothing changes then.
    bool loadCurrent(qint64 position, cve_error *pastEnd = nullptr);
    // loadCurrent for a position that must exist: throws the engine's words past the end.
    void makeCurrent(qint64 position);
    // No current record: position -1, a blank buffer.
    void clearCurrent();
    QByteArray blankRecord() const;
    void forgetRows() const { m_rows.clear(); }
    QString fieldText(const StringField *field) const;
    QByteArrayView fieldAnsi(const StringField *field) const;
    bool fieldHoldsNul(const StringField *field) const;
    void setFieldAnsi(const StringField *field, QByteArrayView ansi);
    void setFieldFrom(const StringField *field, const StringField *source);
    // Writes ansi into field's column of the record being changed: cut at a NUL and to the
    // field's size and the column's width, padded with blanks; marks the record changed.
    void storeAnsi(const StringField *field, QByteArrayView ansi);

    // TableCount.cpp: the row count (m_count). A large table's tag order is read as its rows are
    // asked for, so the count starts as the engine's estimate, the header's record count (an
    // upper bound, m_countExact false), and becomes exact when a read meets the order's end or
    // something needs the real end. Controls hear of a correction once (m_countNoticeDue), by
    // rowCountChanged: at once where the table is being moved or changed (tellCount), or right
    // after the current event where the read happened inside a const call such as a grid's
    // painting (queueCountNotice). A notice that tells them everything (dataChanged) takes a
    // due one with it.
    //   readCount(whole)  the engine's count: whole reads the rest of the order (exact), else as
    //                     far as known; returns whether the count changed. Tells no one.
    //   noteCount()       after a read that may have met the order's end: the count as known
    //                     now, a change queued for the controls.
    //   completeCount()   before something that needs the real end: exact, the controls told now.
    bool readCount(bool whole) const;
    void noteCount() const;
    void completeCount();
    void tellCount();
    void queueCountNotice() const;

    // TableChanges.cpp: changes, and finding the table's place again after one.
    void settle();
    void beginInsert(qint64 row);
    void writeRecord();
    // Makes record recno current at its place in tag order after a post; appended: it was added,
    // else it was changed and stands at position previous (where it stood, or where the engine
    // said the change moved it) unless the order changed meanwhile.
    void relocate(uint32_t recno, bool appended, qint64 previous);
    // Makes the record just appended current at position, where the engine put it, with the
    // buffer as it was sent (the engine stored it so).
    void placeAppended(uint32_t recno, qint64 position);
    // No rows, no current record, Eof, and the controls told the data changed: after emptying,
    // and where a change reached the file but the table could not find its place again (rather
    // than a position that may be wrong; the next First reads the table afresh).
    void showNoRows();
    // The engine refused a change because the record is no longer in the file (another program
    // deleted it, or the file was replaced): the table changed under it. dropVanishedRecord ends
    // the change of the gone record (there is nothing to write it over; dsEdit -> dsBrowse, lock
    // released) and then shows the files as they are. showFilesAsTheyAre (in dsBrowse) takes in
    // what other programs changed, reads the count afresh, makes the record now at the current
    // position (or the new last one) current and tells the controls the data changed, so grids
    // show the rows as the files hold them; a Delete's notices do the same when more rows came
    // or went than the one. Neither throws: when the files cannot be read, the table shows no
    // rows until the next First (showNoRows).
    void dropVanishedRecord();
    void showFilesAsTheyAre();
    // What a control shows of the table may have changed (see contentVersion).
    void touchContent() const { ++m_contentVersion; }

    // TableNotices.h, TableNotices.cpp: telling the data sources, unless the controls are
    // disabled; while a batch runs the notice waits for its end (notify) or goes at once
    // (deliver: requests that need an answer now). releaseNotices sends the held ones as one.
    template <typename Notice> void notify(Notice notice);
    template <typename Notice> void deliver(Notice notice);
    void requestPendingText();
    void releaseNotices();

    QString m_tableName;
    QString m_indexName;
    QList<StringField *> m_fields;
    QList<QPointer<DataSource>> m_sources;

    const cve_api *m_api = nullptr;
    Cursor m_cursor;
    bool m_readOnly = false;
    uint32_t m_recordLength = 0;

    DataSetState m_state = dsInactive;
    mutable qint64 m_count = 0;       // stored records in tag order (an upper bound until exact)
    mutable bool m_countExact = true; // the order has been read to its end
    mutable bool m_countNoticeDue = false; // the controls have not heard of the count's change
    qint64 m_position = -1;  // the current stored record; in dsInsert the one current before
    uint32_t m_recno = 0;    // its record number
    QByteArray m_buffer;     // the current record's image: as stored, or the change in progress
    QByteArray m_stored;     // dsEdit: the image read by Edit; dsInsert: the image of m_position
    StoredRow m_spare;       // loadCurrent's read, kept for its buffer (takes turns with m_buffer)
    qint64 m_insertRow = -1; // dsInsert: the row of the new record
    bool m_modified = false; // a field was assigned since the change began
    bool m_locked = false;   // the lock of m_recno is held
    bool m_eof = true;
    qint64 m_removingRow = -1; // Delete: the row whose removal the controls are being told of

    int m_disableCount = 0;
    int m_batchDepth = 0;          // beginBatch calls not yet ended
    bool m_batchOpen = false;      // the engine holds a batch of this table
    bool m_holdNotices = false;    // a batch runs: notices wait for its end
    bool m_noticesHeld = false;    // some notice waited
    DataSetState m_disabledState = dsInactive;

    mutable QHash<qint64, StoredRow> m_rows; // recently read records by position
    mutable quint64 m_contentVersion = 0;    // see contentVersion
};

} // namespace data
