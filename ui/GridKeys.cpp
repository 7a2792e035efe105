// SPDX-License-Identifier: MIT
// What a key pressed in the grid or in its cell editor is (see GridKeys.h).
#include "GridKeys.h"

#include <QKeyEvent>
#include <QKeySequence>

namespace ui {

// Classifies key events without changing them or keeping any state. changesText() builds on
// typesCharacter() and adds the editing shortcuts and deleting keys.
Qt::KeyboardModifiers keyModifiers(const QKeyEvent *event)
{
    return event->modifiers() &
           (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

bool typesCharacter(const QKeyEvent *event)
{
    const QString text = event->text();
    // Keys without text, such as the arrows, fail the first test; Return and Tab carry control
    // characters and fail isPrint().
    return !text.isEmpty() && text.at(0).isPrint() &&
           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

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
    // Backspace and Delete count with any modifiers, so combinations outside the platform's
    // standard shortcuts are caught too.
    return event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete || typesCharacter(event);
}

} // namespace ui
