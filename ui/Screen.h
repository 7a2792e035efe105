// SPDX-License-Identifier: MIT
// The screen cursor: the mouse pointer shown over every window of the program.
//   const ui::Cursor saved = ui::Screen::cursor();
//   ui::Screen::setCursor(ui::crHourGlass);
//   ... (also when this throws:) ui::Screen::setCursor(saved);
#pragma once

#include <Qt>

namespace ui {

// Cursor values as the class library numbers them.
enum Cursor : int {
    crDefault = 0,
    crArrow = -2,
    crCross = -3,
    crIBeam = -4,
    crHourGlass = -11,
};

class Screen {
public:
    // The cursor last set for the whole program; crDefault when each window shows its own.
    static Cursor cursor();
    // Shows cursor over every window of the program; crDefault gives each window its own cursor
    // back.
    static void setCursor(Cursor cursor);
};

// Sets a cursor for the lifetime of the object and puts the previous one back when it ends,
// also when an exception ends the scope.
class CursorSaver {
public:
    explicit CursorSaver(Cursor cursor) : m_saved(Screen::cursor()) { Screen::setCursor(cursor); }
    ~CursorSaver() { Screen::setCursor(m_saved); }
    CursorSaver(const CursorSaver &) = delete;
    CursorSaver &operator=(const CursorSaver &) = delete;

private:
    Cursor m_saved;
};

} // namespace ui
