// SPDX-License-Identifier: MIT
// A painter for the grid's plain text cells that looks the text's glyphs and their kerned
// advances up in the cell font's raw font (its character map and kerning pairs) instead of
// shaping the text, and draws them as one glyph run, placed as the lean painter
// (PlainCellPainter.h) places its laid-out line. For text of the single-byte code page in one
// font, left to right, these are the glyphs and positions the shaper gives, so the cell shows
// the same pixels. It declines, leaving the cell to the lean painter, every cell that is not a
// plain text cell and every text it cannot vouch for: a character outside the code page's
// printable set (controls, the soft hyphen), one the font lacks (the shaper would take it from
// another font), trailing blanks in text that is not left-aligned, a font with letter or word
// spacing, stretch, capitals, decorations or kerning off, right-to-left cells.
#pragma once

class QPainter;
class QStyleOptionViewItem;

namespace ui {

// Paints the cell described by the initialised option and returns true, or returns false
// without painting (see above).
bool paintGlyphCell(QPainter *painter, const QStyleOptionViewItem &option);

} // namespace ui
