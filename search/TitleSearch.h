// SPDX-License-Identifier: MIT
// The title search as the search window runs it: its match rule, on the program's ANSI text
// (Windows-1252 bytes), and the scan that posts every matching article into the results table.
// The search pattern is the search text with a to z upper-cased and every leading and trailing
// character of code 32 or less removed; a title matches when the pattern is not empty and occurs
// in the title with a to z upper-cased, compared byte by byte.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace data {
class Table;
}

namespace search {

// The search pattern of text (as the program's ANSI text; see data::toAnsi). A text holding a
// character that ANSI text lacks (pasted in) can occur in no title: its pattern is empty, and so
// matches nothing, rather than one with '?' in that place.
QByteArray searchPattern(const QString &text);

// Whether title (its ANSI text; see data::StringField::AsAnsi) matches pattern (see above). An
// empty pattern matches no title.
bool titleMatches(QByteArrayView title, const QByteArray &pattern);

// The scan of a title search: walks the article table in the order of its tag and, for every
// article whose TITLE matches pattern, appends a row to results, assigns it MO, YEAR, MONTH,
// TITLE, PAGE, SHORTTITLE and KEY (in this order) from the article's fields, and posts it. The
// rule and the copies work on the records' ANSI text (StringField::AsAnsi, setAsAnsi): the same
// rows and the same stored values as reading each field with AsString and assigning it through
// FieldValues. Only the records the engine finds holding the pattern are visited (one sequential
// pass over the table file). The rows are posted inside one batch of results (see
// data::Table::beginBatch), opened at the first match, so they reach the file together at the
// end of the scan, also when a failure ends it (the rows posted before it stay). When the disk
// refuses the batch (a full disk), the rows are posted again in batches halved at each refusal,
// so every row before the first that does not fit stays, and the results table is otherwise as
// before the search; that failure is the one thrown. The article table is left on the last
// match it visited. Returns whether any article matched. Throws as the table operations do; a
// failed Post leaves results in dsInsert, as Post does (unless the disk then refused the rows
// before it too: the refused row is cancelled for the rows before it to be posted again).
bool appendMatches(data::Table &articles, data::Table &results, const QByteArray &pattern);

} // namespace search
