// SPDX-License-Identifier: MIT
// JPEG (JFIF) decoding with libjpeg, for the pictures of the stored layouts.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace ui {

// Decodes a whole JPEG file held in data into an RGB image (greyscale pictures come out as
// grey RGB). Throws UiError PictureNotJpeg ("The picture <name> is not a readable JPEG image:
// <the decoder's words>") when the decoder refuses the data.
QImage decodeJpeg(const QByteArray &data, const QString &name);

// Reads and decodes the JPEG file (or Qt resource) at path. Throws UiError PictureUnreadable
// when it cannot be read, else as decodeJpeg.
QImage loadJpeg(const QString &path);

} // namespace ui
