// SPDX-License-Identifier: MIT
// The guard every handler runs inside: an exception ending it goes to the exception box (see
// Guard.h).
#include "Guard.h"

#include "MessageBox.h"

#include <exception>

namespace ui {

bool guard(const std::function<void()> &action) noexcept
{
    // noexcept turns whatever leaves this function, an exception from showExceptionBox included,
    // into the end of the program.
    try {
        action();
        return true;
    } catch (const std::exception &error) {
        showExceptionBox(QString::fromUtf8(error.what()));
        return false;
    }
}

} // namespace ui
