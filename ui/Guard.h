// SPDX-License-Identifier: MIT
// The one way the program's handlers are called: inside a guard that shows any exception ending
// the handler in the exception box, so that no exception ever crosses Qt's event loop.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>

namespace ui {

// Runs action. A std::exception that ends it is shown in the exception box (its what() as
// UTF-8 text) and the call returns false; true when action returned normally. Any other kind of
// exception ends the program (it is a programming error, and Qt cannot unwind it).
bool guard(const std::function<void()> &action) noexcept;

// Connects signal of sender to the handler of form, called as (form->*handler)(sender) inside
// guard(). Handlers receive their sender and return nothing; the signal's arguments are dropped.
template <typename Sender, typename Signal, typename Form>
QMetaObject::Connection connectHandler(Sender *sender, Signal signal, Form *form, void (Form::*handler)(QObject *))
{
    return QObject::connect(sender, signal, form, [sender, form, handler] {
        guard([&] { (form->*handler)(sender); });
    });
}

} // namespace ui
