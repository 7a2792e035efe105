// SPDX-License-Identifier: MIT
// Form printing: an image of a window's client area as it looks at that moment, drawn on one
// page at the top-left corner of the printable area, at the size the window has on a screen of
// the window's pixels per inch: printed width = image width x device's horizontal dots per inch
// / pixels per inch (truncated), the same for the height. Never fitted to the page, no dialog,
// no preview. The printer is the system's default printer as found at the first print of the
// run; later prints of the run go to that printer, with its default settings: the paper and the
// orientation the print queue gives a job by default, and the printable area of that paper.
#pragma once

#include <QSize>
#include <QString>

class QPaintDevice;
class QWidget;

namespace ui {

class FormPrinter {
public:
    // Prints form on the printer of the run (see above) as one job with an empty document name,
    // handed to the system's spooler before returning. Throws UiError "There is no default
    // printer currently selected" (none found; the next print looks again), "Printer selected
    // is not valid" (the printer is gone or its device cannot be opened; nothing is printed), or
    // as print() once the job has begun.
    static void Print(QWidget *form);

    // Begins a job and its page on device, makes the image of form's client area and draws it
    // (see above), then ends the job; the job is ended also when making or drawing the image
    // fails. pixelsPerInch is the density the window is laid out for on this screen. Throws
    // UiError "Printer selected is not valid" when the job cannot begin, "Cannot make an image of
    // the window <caption>" when the client area gives no image, "The print job could not be
    // handed to the printer <name>" when ending the job fails.
    static void print(QWidget *form, QPaintDevice &device, int pixelsPerInch);

    // The size in device pixels that an image of imageSize (in window pixels) takes on a device
    // of dpiX x dpiY dots per inch.
    static QSize printedSize(QSize imageSize, int dpiX, int dpiY, int pixelsPerInch);

    // The density the program's windows are laid out for on this screen (96 on a standard one).
    static int screenPixelsPerInch();

    // The name of the printer found by the first print of the run; empty before it.
    static QString printerOfRun();
};

} // namespace ui
