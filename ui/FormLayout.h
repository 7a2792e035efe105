// SPDX-License-Identifier: MIT
// Stored window layouts: plain tables that a form's unit keeps and ui::Form builds the window
// from. Positions, sizes and fonts are stored for 96 pixels per inch and the window font's text
// height at that density (see Form for the scaling); strings are UTF-8.
#pragma once

#include "Graphics.h"

#include <optional>
#include <span>

namespace ui {

// Where a window stands when it is first shown.
enum class Position {
    Designed,       // at the stored left and top
    ScreenCenter,   // centred on the screen (outer size)
    MainFormCenter, // centred over the main form, each coordinate at least 0
};

// The stored window.
struct FormLayout {
    const char *name = "";
    const char *caption = "";
    int left = 0;
    int top = 0;
    int width = 0;  // outer size, frame and caption included
    int height = 0;
    Position position = Position::Designed;
    Color color = clBtnFace;
    FontSpec font{};
    int pixelsPerInch = 96;
    int textHeight = 16; // the window font's text height at pixelsPerInch
};

enum class ControlKind { Label, Button, Edit, Image, DBGrid };

// One persistent grid column: the field it shows and its stored title (nullptr: no title
// stored, the field's display name is shown).
struct ColumnLayout {
    const char *fieldName = "";
    const char *title = nullptr;
};

// One stored control, in the window's client area. Settings that do not apply to a kind are
// ignored for it.
struct ControlLayout {
    const char *name = "";
    ControlKind kind = ControlKind::Label;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    const char *text = "";        // a label's or button's caption, an edit's text
    const char *hint = "";
    bool showHint = false;        // the hint shows as a tooltip only when this is on
    int tabOrder = -1;            // place in the tab order; -1: not a tab stop
    std::optional<FontSpec> font{}; // empty: the window's font
    bool visible = true;
    bool autoSize = true;         // labels: the size follows the text
    const char *picture = "";     // images: path of the JPEG (JFIF) picture, a Qt resource path
    bool stretch = false;         // images: drawn stretched to the bounds
    std::optional<FontSpec> titleFont{}; // grids: the title row's font; empty: the grid's font
    Color fixedColor = clBtnFace;      // grids: the title row and the indicator column
    bool border = true;                // grids: false for no border
    std::span<const ColumnLayout> columns{}; // grids: persistent columns, in order
};

} // namespace ui
