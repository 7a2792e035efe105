// SPDX-License-Identifier: MIT
// JPEG (JFIF) decoding with libjpeg (see Jpeg.h).
#include "Jpeg.h"

#include "UiError.h"

#include <QFile>
#include <QFileInfo>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace ui {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return; the default one
// ends the process. Ours keeps the words and jumps back to decode(), the only frame between the
// setjmp and libjpeg's C code, so no C++ destructor is skipped.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char words[JMSG_LENGTH_MAX];
};

void onFatalError(j_common_ptr info)
{
    auto *manager = reinterpret_cast<ErrorManager *>(info->err);
    (*info->err->format_message)(info, manager->words);
    std::longjmp(manager->jump, 1);
}

// Warnings (such as a file cut short, whose missing rows come out grey) are not shown.
void onMessage(j_common_ptr, int)
{
}

// Decodes into *image (already empty). Returns false with the decoder's words in words.
bool decode(const unsigned char *data, unsigned long size, QImage *image, char *words)
{
    jpeg_decompress_struct info;
    ErrorManager manager;
    info.err = jpeg_std_error(&manager.base);
    manager.base.error_exit = onFatalError;
    manager.base.emit_message = onMessage;
    manager.words[0] = '\0';
    if (setjmp(manager.jump)) {
        jpeg_destroy_decompress(&info);
        std::memcpy(words, manager.words, JMSG_LENGTH_MAX);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    *image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB888);
    if (image->isNull()) {
        jpeg_destroy_decompress(&info);
        std::snprintf(words, JMSG_LENGTH_MAX, "Insufficient memory for %ux%u pixels", info.output_width,
                      info.output_height);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image->scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

QImage decodeJpeg(const QByteArray &data, const QString &name)
{
    QImage image;
    char words[JMSG_LENGTH_MAX];
    if (!decode(reinterpret_cast<const unsigned char *>(data.constData()), static_cast<unsigned long>(data.size()),
                &image, words))
        throw UiError::create(UiMessage::PictureNotJpeg, name, QString::fromLocal8Bit(words));
    return image;
}

QImage loadJpeg(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UiError::create(UiMessage::PictureUnreadable, name);
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw UiError::create(UiMessage::PictureUnreadable, name);
    return decodeJpeg(data, name);
}

} // namespace ui
