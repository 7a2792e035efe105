// SPDX-License-Identifier: MIT
// What a key pressed in the grid or in its cell editor is: the modifiers that decide what it
// does, whether it types a character into a cell, whether it changes a line editor's text.
#pragma once

#include <Qt>

class QKeyEvent;

namespace ui {

// Modifiers that decide what a key does (the keypad flag does not).
Qt::KeyboardModifiers keyModifiers(const QKeyEvent *event);

// A key that types a character into a cell: printable text without Ctrl, Alt or Meta.
bool typesCharacter(const QKeyEvent *event);

// A key with which a line editor changes its text.
bool changesText(const QKeyEvent *event);

} // namespace ui
