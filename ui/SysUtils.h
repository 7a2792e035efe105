// SPDX-License-Identifier: MIT
// Text helpers of the class library that the windows' handlers use, with its exact rules.
#pragma once

#include <QString>

namespace ui {

// text without its leading and trailing characters whose code is 32 or less (blanks and control
// characters; other kinds of space, such as the no-break space, stay).
QString Trim(const QString &text);

} // namespace ui
