// SPDX-License-Identifier: MIT
// Colours and fonts as the stored window layouts give them: colour values in the class library's
// encoding (0x00BBGGRR, or a system colour with the high bit set) and fonts by name, stored
// height in pixels (negative: character height without internal leading), style and colour.
#pragma once

#include <QColor>
#include <QFont>

#include <cstdint>

namespace ui {

// A stored colour. Plain values are 0x00BBGGRR; values with the high bit set name a system
// colour, resolved through the application's palette.
enum Color : uint32_t {
    clBlack = 0x000000,
    clMaroon = 0x000080,
    clWhite = 0xFFFFFF,
    clWindow = 0x80000005,
    clWindowText = 0x80000008,
    clBtnFace = 0x8000000F,
    clHighlight = 0x8000000D,
    clHighlightText = 0x8000000E,
};

// The colour as Qt paints it.
QColor qColor(Color color);

enum FontStyle : unsigned { fsBold = 1u, fsItalic = 2u, fsUnderline = 4u, fsStrikeOut = 8u };

// A font as a layout stores it, for a screen of 96 pixels per inch. A negative height is the
// character height in pixels (-13: 13-pixel characters, 10 points at 96 ppi); the character set
// of the stored layouts (ANSI) has no counterpart in Qt's Unicode text and is not kept.
struct FontSpec {
    const char *name = "Arial";
    int height = -13;
    unsigned style = 0;
    Color color = clWindowText;

    // The character height in pixels that the stored height gives.
    int pixelSize() const;
};

// A QFont of spec's name and style with the given character height in pixels. "Arial" and
// "Georgia" resolve through fontconfig to their metric-compatible faces.
QFont makeFont(const FontSpec &spec, int pixelSize);

} // namespace ui
