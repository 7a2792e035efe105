// SPDX-License-Identifier: MIT
// A scroll bar of the widget layer that paints itself in bands across its length. The raster
// engine hands a fill or a line of 96 pixel runs or more to worker threads and waits for them,
// which for a bar a few hundred pixels long costs several times the painting itself. Painted a
// band at a time (bandLength), through the paint engine's system clip (which the style's own
// clips stay inside), each of the style's fills and lines stays below that and is done on the
// painting thread; the style paints the same pixels either way. A bar under the mouse or
// pressed is painted as QScrollBar paints it (its hovered or pressed part is known only there).
#pragma once

#include <QScrollBar>

namespace ui {

class BandedScrollBar : public QScrollBar {
    Q_OBJECT
public:
    // The longest band, in pixels along the bar. A line across the rows (a vertical bar's
    // length) goes to the engine alone, one run per row; the lines along a horizontal bar come
    // two at a time (a rectangle's top and bottom edges), one run per pixel, whose runs the
    // engine takes together.
    static constexpr int bandLength(Qt::Orientation orientation)
    {
        return orientation == Qt::Horizontal ? 47 : 90;
    }

    explicit BandedScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

    // Whether the bar paints in bands (on until set); off, it paints as QScrollBar does.
    bool banded() const { return m_banded; }
    void setBanded(bool banded);
    // The number of bands of the last paint; 0 when it was painted whole.
    int lastBands() const { return m_lastBands; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // Paints the bar's area in bands; false, having painted nothing, where the bar's pixels are
    // not whole device pixels.
    bool paintBands(const QRect &area);

    bool m_banded = true;
    bool m_pressed = false; // a mouse button went down on the bar and has not come up
    int m_lastBands = 0;
};

} // namespace ui
