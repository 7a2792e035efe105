// SPDX-License-Identifier: MIT
// A picture control: shows an image at its top-left corner, or stretched to fill the control's
// bounds exactly (no aspect ratio kept) with stretch on.
#pragma once

#include <QImage>
#include <QWidget>

namespace ui {

class Image : public QWidget {
    Q_OBJECT
public:
    explicit Image(QWidget *parent = nullptr);

    const QImage &picture() const { return m_picture; }
    void setPicture(const QImage &picture);
    // Loads a JPEG (JFIF) picture from a file or Qt resource path. Throws UiError (see loadJpeg).
    void loadPicture(const QString &path);

    bool stretch() const { return m_stretch; }
    void setStretch(bool stretch);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_picture;
    bool m_stretch = false;
};

} // namespace ui
