// SPDX-License-Identifier: MIT
// The screen cursor shown over every window of the program (see Screen.h).
#include "Screen.h"

#include <QApplication>
#include <QCursor>

namespace ui {

namespace {

Cursor g_cursor = crDefault;

Qt::CursorShape shapeOf(Cursor cursor)
{
    switch (cursor) {
    case crHourGlass: return Qt::WaitCursor;
    case crCross: return Qt::CrossCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crArrow:
    case crDefault:
    default: return Qt::ArrowCursor;
    }
}

} // namespace

Cursor Screen::cursor()
{
    return g_cursor;
}

void Screen::setCursor(Cursor cursor)
{
    if (cursor == g_cursor)
        return;
    // One override cursor at most: Qt keeps a stack of them, the program only one value.
    if (g_cursor != crDefault)
        QApplication::restoreOverrideCursor();
    g_cursor = cursor;
    if (cursor != crDefault)
        QApplication::setOverrideCursor(QCursor(shapeOf(cursor)));
}

} // namespace ui
