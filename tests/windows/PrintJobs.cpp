// SPDX-License-Identifier: MIT
#include "PrintJobs.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

namespace printtest {

QString script(const char *name)
{
    // The macro has to expand to a string literal, because it is joined to "/scripts/" at compile
    // time.
    return QStringLiteral(CORVANE_SOURCE_DIR "/scripts/") + QLatin1String(name);
}

bool run(const QString &program, const QStringList &args, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // Waits at most 60 seconds. A program that could not start or is still running then gives
    // false here, and output still receives whatever was read so far.
    const bool finished = process.waitForFinished(60000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    // The exit code means something only after a normal exit, so a crash is ruled out before it is
    // compared with 0.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString startCups(const QStringList &args)
{
    QString output;
    if (geteuid() != 0)
        return QStringLiteral("starting cupsd and adding print queues needs root");
    if (!QFile::exists(QStringLiteral("/usr/sbin/cupsd")) ||
        !QFile::exists(QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd")))
        return QStringLiteral("CUPS or cups-pdf is not installed");
    if (!run(script("cups-up.sh"), args, &output))
        return QStringLiteral("cups-up.sh failed: ") + output;
    return {};
}

QStringList pdfFiles(const QString &dir)
{
    QStringList files;
    for (const QString &name :
         QDir(dir).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name))
        files << dir + QLatin1Char('/') + name;
    return files;
}

double meanDifference(const QImage &image, const QImage &page, QPoint offset, const QRect &area)
{
    // The overlap is in page coordinates: an image 100 wide at offset x 10 covers columns 10 to
    // 109. Clipping to the image, area and page keeps both pixel reads in range.
    const QRect overlap = QRect(offset, image.size()) & area & page.rect();
    // No overlap counts as the largest difference, so it can't pass for a match, and the division
    // below never sees zero.
    if (overlap.isEmpty())
        return 255;
    // A pixel adds up to 765, so about 2.8 million fully different pixels would overflow 32 bits.
    qint64 sum = 0;
    for (int y = overlap.top(); y <= overlap.bottom(); ++y) {
        for (int x = overlap.left(); x <= overlap.right(); ++x) {
            const QRgb a = image.pixel(x - offset.x(), y - offset.y());
            const QRgb b = page.pixel(x, y);
            sum +=
                qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
        }
    }
    return double(sum) / (3.0 * overlap.width() * overlap.height());
}

} // namespace printtest
