// SPDX-License-Identifier: MIT
// The text label that sizes itself to its plain text (see Label.h).
#include "Label.h"

#include <QEvent>

namespace ui {

Label::Label(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void Label::setText(const QString &text)
{
    QLabel::setText(text);
    fitText();
}

void Label::setAutoSize(bool autoSize)
{
    m_autoSize = autoSize;
    fitText();
}

void Label::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // A new font changes the text's measurements, so the size is worked out again.
    if (event->type() == QEvent::FontChange)
        fitText();
}

void Label::fitText()
{
    if (!m_autoSize)
        return;
    const QFontMetrics metrics(font());
    // An empty caption still gets a width of 1 pixel and one line's height; resize() leaves the
    // top-left corner alone.
    resize(qMax(metrics.horizontalAdvance(text()), 1), metrics.height());
}

} // namespace ui
