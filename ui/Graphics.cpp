// SPDX-License-Identifier: MIT
// Colours and fonts as the stored window layouts give them, turned into Qt's (see Graphics.h).
#include "Graphics.h"

#include <QApplication>
#include <QPalette>

namespace ui {

// The high bit of the stored value decides the route: system colours go through the palette, plain
// ones are split into bytes.
QColor qColor(Color color)
{
    const uint32_t value = color;
    if (value & 0x80000000u) {
        const QPalette palette = QApplication::palette();
        switch (color) {
        case clWindow: return palette.color(QPalette::Base);
        case clWindowText: return palette.color(QPalette::WindowText);
        case clHighlight: return palette.color(QPalette::Highlight);
        case clHighlightText: return palette.color(QPalette::HighlightedText);
        case clBtnFace:
        // clBtnFace and any system colour without a case of its own take the Window role.
        default: return palette.color(QPalette::Window);
        }
    }
    // Red is the low byte: clMaroon, 0x000080, gives red 128, green 0, blue 0.
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

int FontSpec::pixelSize() const
{
    Q_ASSERT(height < 0); // the stored layouts give character heights only
    return -height;
}

QFont makeFont(const FontSpec &spec, int pixelSize)
{
    QFont font(QString::fromLatin1(spec.name));
    // The size comes from the parameter, not from spec.height, so a caller can pass a scaled
    // height.
    font.setPixelSize(pixelSize);
    font.setBold(spec.style & fsBold);
    font.setItalic(spec.style & fsItalic);
    font.setUnderline(spec.style & fsUnderline);
    font.setStrikeOut(spec.style & fsStrikeOut);
    return font;
}

} // namespace ui
