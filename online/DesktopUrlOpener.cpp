// SPDX-License-Identifier: MIT
// Opening an address with the desktop's opener (see DesktopUrlOpener.h).
#include "online/DesktopUrlOpener.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace online {

bool DesktopUrlOpener::open(const std::string &address)
{
    const QByteArray encoded(address.data(), static_cast<qsizetype>(address.size()));
    const QUrl url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    // Only web addresses: a leading '-' or another scheme never reaches xdg-open.
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return false;

    // Without a GUI application Qt has no platform services to ask.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) &&
        QDesktopServices::openUrl(url))
        return true;
    // Platforms without desktop services (offscreen, minimal) answer false above. xdg-open gets
    // the address as its one argument, exactly as encoded.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromLatin1(encoded)});
}

} // namespace online
