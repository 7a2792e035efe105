// SPDX-License-Identifier: MIT
// A print queue's own default paper and orientation, read from the print service (see
// PrinterDefaults.h).
#include "PrinterDefaults.h"

#include <QPrinter>
#include <QPrinterInfo>

#include <cups/cups.h>

#include <memory>

namespace ui {

namespace {

// orientation-requested (RFC 8011): 3 portrait, 4 landscape, 5 reverse landscape, 6 reverse
// portrait. The image is placed at the printable area's top-left corner either way.
QPageLayout::Orientation orientationOf(const char *value)
{
    const QByteArray v(value ? value : "");
    return v == "4" || v == "5" ? QPageLayout::Landscape : QPageLayout::Portrait;
}

struct DestFree
{
    void operator()(cups_dest_t *dest) const { cupsFreeDests(1, dest); }
};

} // namespace

PrinterDefaults printerDefaults(const QString &printerName)
{
    PrinterDefaults defaults;
    const QPrinterInfo info = QPrinterInfo::printerInfo(printerName);
    const QPageSize paper = info.isNull() ? QPageSize() : info.defaultPageSize();
    defaults.pageSize = paper.isValid() ? paper : QPageSize(QPageSize::A4);
    const std::unique_ptr<cups_dest_t, DestFree> dest(
        cupsGetNamedDest(CUPS_HTTP_DEFAULT, printerName.toLocal8Bit().constData(), nullptr));
    if (dest)
        defaults.orientation =
            orientationOf(cupsGetOption("orientation-requested", dest->num_options, dest->options));
    return defaults;
}

void applyPrinterDefaults(QPrinter &printer)
{
    const PrinterDefaults defaults = printerDefaults(printer.printerName());
    printer.setPageOrientation(defaults.orientation);
    // Setting the paper gives the layout the printer's printable area as its minimum margins.
    printer.setPageSize(defaults.pageSize);
    printer.setPageMargins(printer.pageLayout().minimumMargins(), printer.pageLayout().units());
}

} // namespace ui
