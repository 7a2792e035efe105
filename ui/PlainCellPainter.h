// SPDX-License-Identifier: MIT
// A lean painter for the grid's plain text cells: the cell's text laid out and drawn once, where
// the style's item painting lays it out about three times (size, elision, drawing). It paints only
// what the style paints for such a cell (no fill, the text in the option's font, colour and
// alignment, clipped to the cell) and declines every other cell: selected, current, being edited,
// with a background brush, an icon, a check box, wrapped or several lines, or under a style sheet
// or a style other than the built-in Fusion and Windows ones.
#pragma once

class QPainter;
class QStyleOptionViewItem;

namespace ui {

// Whether the cell described by the initialised option is a plain text cell (see above).
bool isPlainCell(const QStyleOptionViewItem &option);

// Paints the cell described by the initialised option and returns true, or returns false
// without painting when the cell is not a plain text cell.
bool paintPlainCell(QPainter *painter, const QStyleOptionViewItem &option);

} // namespace ui
