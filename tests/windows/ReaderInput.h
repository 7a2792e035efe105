// SPDX-License-Identifier: MIT
// A reader's keyboard and mouse on the test's X server: xdotool sends real key presses and
// pointer clicks through the X server (its XTEST extension), so they reach the program the way a
// reader's do, through the xcb platform, its keyboard map and its focus. Each call returns once
// the X server holds the events; the program takes them from its event loop.
#pragma once

#include <QPoint>
#include <QString>

class QWidget;

namespace testing_desktop {

// Whether xdotool can be run (package xdotool).
bool readerInputAvailable();

// Presses and releases keys, as xdotool names them ("ctrl+End", "Tab", "alt+f"), one after the
// other. False when xdotool failed.
bool pressKeys(const QString &keys);
// Types text character by character, as the keyboard map of the server gives them.
bool typeText(const QString &text);
// Moves the pointer over point of widget (in widget coordinates) and clicks the left button
// clicks times in a row (2: a double-click).
bool clickAt(const QWidget *widget, QPoint point, int clicks = 1);

} // namespace testing_desktop
