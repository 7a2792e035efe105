// SPDX-License-Identifier: MIT
// The scroll bar painted in bands (see BandedScrollBar.h).
#include "BandedScrollBar.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QStyleOptionSlider>

namespace ui {

BandedScrollBar::BandedScrollBar(Qt::Orientation orientation, QWidget *parent) : QScrollBar(orientation, parent)
{
}

void BandedScrollBar::setBanded(bool banded)
{
    m_banded = banded;
    update();
}

void BandedScrollBar::paintEvent(QPaintEvent *event)
{
    m_lastBands = 0;
    if (!m_banded || m_pressed || underMouse() || !paintBands(event->rect()))
        QScrollBar::paintEvent(event);
}

bool BandedScrollBar::paintBands(const QRect &area)
{
    QPainter probe(this);
    QPaintEngine *engine = probe.paintEngine();
    const QTransform toDevice = probe.deviceTransform();
    probe.end();
    // The bands are clipped by the paint engine's system clip, which the style's own clips
    // (it sets some, replacing the painter's) stay inside. Only where the bar's pixels are
    // whole device pixels, so that the bands meet without overlap.
    if (!engine || toDevice.type() > QTransform::TxTranslate || toDevice.dx() != qRound(toDevice.dx()) ||
        toDevice.dy() != qRound(toDevice.dy()))
        return false;
    const QRegion systemClip = engine->systemClip();
    // What QScrollBar paints while no part of it is hovered or pressed.
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    const bool horizontal = orientation() == Qt::Horizontal;
    const int length = horizontal ? area.width() : area.height();
    const int bandLength = BandedScrollBar::bandLength(orientation());
    for (int at = 0; at < length; at += bandLength) {
        const int size = qMin(bandLength, length - at);
        const QRect band = horizontal ? QRect(area.x() + at, area.y(), size, area.height())
                                      : QRect(area.x(), area.y() + at, area.width(), size);
        const QRect deviceBand = toDevice.mapRect(band);
        engine->setSystemClip(systemClip.isEmpty() ? QRegion(deviceBand) : systemClip.intersected(deviceBand));
        QPainter painter(this);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        ++m_lastBands;
    }
    engine->setSystemClip(systemClip);
    return true;
}

void BandedScrollBar::mousePressEvent(QMouseEvent *event)
{
    m_pressed = true;
    QScrollBar::mousePressEvent(event);
}

void BandedScrollBar::mouseReleaseEvent(QMouseEvent *event)
{
    QScrollBar::mouseReleaseEvent(event);
    m_pressed = event->buttons() != Qt::NoButton;
    update();
}

} // namespace ui
