// SPDX-License-Identifier: MIT
// Form printing: the image of a window's client area on one page at the window's size (see
// FormPrinter.h).
#include "FormPrinter.h"

#include "PrinterDefaults.h"
#include "UiError.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QWidget>

namespace ui {

namespace {

// The printer found by the first print of the run. A failed look-up is not kept: the next
// print looks for the system's default printer again.
QString &printerName()
{
    static QString name;
    return name;
}

} // namespace

void FormPrinter::Print(QWidget *form)
{
    QString &name = printerName();
    if (name.isEmpty()) {
        const QPrinterInfo found = QPrinterInfo::defaultPrinter();
        if (found.isNull())
            throw UiError::create(UiMessage::NoDefaultPrinter);
        name = found.printerName();
    }
    // A QPrinter made from a null printer would go to whatever printer is the default now, so
    // a printer of the run that has disappeared is refused here.
    const QPrinterInfo info = QPrinterInfo::printerInfo(name);
    if (info.isNull())
        throw UiError::create(UiMessage::PrinterNotValid);
    QPrinter printer(info, QPrinter::HighResolution);
    if (!printer.isValid() || printer.outputFormat() != QPrinter::NativeFormat || printer.printerName() != name)
        throw UiError::create(UiMessage::PrinterNotValid);
    applyPrinterDefaults(printer);
    print(form, printer, screenPixelsPerInch());
}

void FormPrinter::print(QWidget *form, QPaintDevice &device, int pixelsPerInch)
{
    QPainter painter;
    if (!painter.begin(&device))
        throw UiError::create(UiMessage::PrinterNotValid);
    // From here on the painter ends the job when it goes out of scope, also on a failure.
    const QImage image = form->grab().toImage();
    if (image.isNull())
        throw UiError::create(UiMessage::PrintImageFailed, form->windowTitle());
    const QSize windowSize = image.deviceIndependentSize().toSize();
    const QSize size = printedSize(windowSize, device.logicalDpiX(), device.logicalDpiY(), pixelsPerInch);
    // With the default (not full-page) printer settings the painter's origin is the top-left
    // corner of the printable area, and the device's size is that area's: what lies beyond it
    // is not printed.
    painter.setClipRect(QRect(0, 0, device.width(), device.height()));
    painter.drawImage(QRect(QPoint(0, 0), size), image);
    if (!painter.end()) {
        const auto *printer = dynamic_cast<const QPrinter *>(&device);
        throw UiError::create(UiMessage::PrintJobFailed, printer ? printer->printerName() : QString());
    }
}

QSize FormPrinter::printedSize(QSize imageSize, int dpiX, int dpiY, int pixelsPerInch)
{
    return {int(qint64(imageSize.width()) * dpiX / pixelsPerInch),
            int(qint64(imageSize.height()) * dpiY / pixelsPerInch)};
}

int FormPrinter::screenPixelsPerInch()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInchY()) : 96;
}

QString FormPrinter::printerOfRun()
{
    return printerName();
}

} // namespace ui
