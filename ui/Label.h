// SPDX-License-Identifier: MIT
// A text label that sizes itself to its text (auto-size on), keeping its left and top. Its text
// is plain: nothing in it is read as markup.
#pragma once

#include <QLabel>

namespace ui {

class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget *parent = nullptr);

    // Sets the caption and, with auto-size on, resizes the label to it. (Hides QLabel::setText,
    // which does not resize.)
    void setText(const QString &text);

    bool autoSize() const { return m_autoSize; }
    void setAutoSize(bool autoSize);

protected:
    void changeEvent(QEvent *event) override;

private:
    void fitText();

    bool m_autoSize = true;
};

} // namespace ui
