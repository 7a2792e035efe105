// SPDX-License-Identifier: MIT
// The class library's text helpers that the windows' handlers use (see SysUtils.h).
#include "SysUtils.h"

namespace ui {

QString Trim(const QString &text)
{
    qsizetype first = 0;
    qsizetype end = text.size();
    while (first < end && text.at(first).unicode() <= 32)
        ++first;
    // For text made up only of such characters, first already equals end, so this loop is skipped
    // and the result is empty.
    while (end > first && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(first, end - first);
}

} // namespace ui
