// SPDX-License-Identifier: MIT
#include "ReaderInput.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QWidget>

namespace testing_desktop {

namespace {

bool xdotool(const QStringList &args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("xdotool"), args);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

bool readerInputAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
}

bool pressKeys(const QString &keys)
{
    QStringList args{QStringLiteral("key"), QStringLiteral("--clearmodifiers")};
    args << keys.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return xdotool(args);
}

bool typeText(const QString &text)
{
    return xdotool(
        {QStringLiteral("type"), QStringLiteral("--clearmodifiers"), QStringLiteral("--"), text});
}

bool clickAt(const QWidget *widget, QPoint point, int clicks)
{
    const QPoint global = widget->mapToGlobal(point);
    // The clicks of a double-click follow each other well inside the double-click interval. (The
    // server takes the motion before the clicks; mousemove --sync would wait for a motion that
    // never comes when the pointer stands there already.)
    return xdotool({QStringLiteral("mousemove"), QString::number(global.x()),
                    QString::number(global.y()), QStringLiteral("click"),
                    QStringLiteral("--repeat"), QString::number(clicks), QStringLiteral("--delay"),
                    QStringLiteral("60"), QStringLiteral("1")});
}

} // namespace testing_desktop
