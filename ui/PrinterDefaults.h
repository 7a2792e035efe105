// SPDX-License-Identifier: MIT
// A print queue's own default settings, as the print service (CUPS) holds them: the paper and
// the orientation a job gets when it asks for nothing else. Qt's printer object starts every job
// on A4 portrait paper with margins of 10 points of its own; form printing takes the queue's
// settings instead, and the printable area the queue gives for that paper.
#pragma once

#include <QPageLayout>
#include <QPageSize>
#include <QString>

class QPrinter;

namespace ui {

struct PrinterDefaults
{
    QPageSize pageSize; // the queue's default paper
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
};

// The default paper and orientation of the queue printerName; where the print service does not
// say (no such queue, no default given), A4 paper and portrait.
PrinterDefaults printerDefaults(const QString &printerName);

// Lays printer's page out as the queue's defaults say, with its margins at the printable area's
// edges for that paper (none where the printer can print the whole sheet).
void applyPrinterDefaults(QPrinter &printer);

} // namespace ui
