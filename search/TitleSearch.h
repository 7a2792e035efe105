// SPDX-License-Identifier: MIT
// The match rule of the title search, on the program's ANSI text (Windows-1252 bytes): the
// search pattern is the search text with a to z upper-cased and every leading and trailing
// character of code 32 or less removed; a title matches when the pattern is not empty and occurs
// in the title with a to z upper-cased, compared byte by byte.
#pragma once

#include <QByteArray>
#include <QString>

namespace search {

// The search pattern of text (as the program's ANSI text; see data::toAnsi).
QByteArray searchPattern(const QString &text);

// Whether title matches pattern (see above). An empty pattern matches no title.
bool titleMatches(const QString &title, const QByteArray &pattern);

} // namespace search
