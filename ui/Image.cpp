// SPDX-License-Identifier: MIT
// The picture control: an image at its top-left corner or stretched to its bounds (see Image.h).
#include "Image.h"

#include "Jpeg.h"

#include <QPainter>

namespace ui {

Image::Image(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void Image::setPicture(const QImage &picture)
{
    m_picture = picture;
    // update() only schedules a repaint; paintEvent runs later from the event loop.
    update();
}

void Image::loadPicture(const QString &path)
{
    // loadJpeg throws before setPicture is reached, so a failed load leaves the previous picture
    // in place.
    setPicture(loadJpeg(path));
}

void Image::setStretch(bool stretch)
{
    m_stretch = stretch;
    update();
}

void Image::paintEvent(QPaintEvent *)
{
    // Without a picture nothing is drawn.
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_stretch)
        painter.drawImage(rect(), m_picture);
    else
        painter.drawImage(QPoint(0, 0), m_picture);
}

} // namespace ui
