// SPDX-License-Identifier: MIT
// What the print tests share: running the CUPS scripts and poppler's tools, the PDF files a
// cups-pdf queue wrote, and comparing a window's image with a rendered page.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTest>

namespace printtest {

// The path of one of the repository's scripts (scripts/NAME).
QString script(const char *name);

// Runs program with args; true when it exited with 0. Its output (both streams) goes to output.
bool run(const QString &program, const QStringList &args, QString *output = nullptr);

// Starts cupsd with a cups-pdf queue through scripts/cups-up.sh (args: its state folder, the
// queue, the output folder and any options). Empty when the queue is up; otherwise why it cannot
// be had here (not root, CUPS or cups-pdf missing, the script failed).
QString startCups(const QStringList &args);

// The PDF files in dir, by name.
QStringList pdfFiles(const QString &dir);

// Mean difference per channel (0 to 255) between image and page at offset, over the part of
// image that lies inside area.
double meanDifference(const QImage &image, const QImage &page, QPoint offset, const QRect &area);

} // namespace printtest

// In initTestCase: when why (from startCups) is not empty, skips the test program, or fails it
// where CORVANE_REQUIRE_PRINTER=1 asks for a printer.
#define PRINTTEST_SKIP_UNLESS_CUPS(why)                                                            \
    do {                                                                                           \
        const QString printtestWhy_ = (why);                                                       \
        if (!printtestWhy_.isEmpty()) {                                                            \
            if (qgetenv("CORVANE_REQUIRE_PRINTER") == "1")                                         \
                QFAIL(qPrintable(printtestWhy_));                                                  \
            QSKIP(qPrintable(printtestWhy_));                                                      \
        }                                                                                          \
    } while (false)
