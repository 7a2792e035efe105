// SPDX-License-Identifier: MIT
// What the print tests share: running the CUPS scripts and poppler's tools, the PDF files a
// cups-pdf queue wrote, and comparing a window's image with a rendered page.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

namespace printtest {

// The path of one of the repository's scripts (scripts/NAME).
QString script(const char *name);

// Runs program with args; true when it exited with 0. Its output (both streams) goes to output.
bool run(const QString &program, const QStringList &args, QString *output = nullptr);

// The PDF files in dir, by name.
QStringList pdfFiles(const QString &dir);

// Mean difference per channel (0 to 255) between image and page at offset, over the part of
// image that lies inside area.
double meanDifference(const QImage &image, const QImage &page, QPoint offset, const QRect &area);

} // namespace printtest
