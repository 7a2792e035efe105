// SPDX-License-Identifier: MIT
// The program: the application with its title and icon, the main window, the event loop.
// --version and --help are answered first, without a display.
#include "CommandLine.h"

#include <Application.h>
#include <corvanetUnit.h>

#include "online/Addresses.h"
#include "online/TablePairUpdate.h"

#include <QGuiApplication>

int main(int argc, char *argv[])
{
    if (const auto status = app::answerCommandLine(argc, argv))
        return *status;
    // The launcher's file name: a Wayland compositor matches the windows to their menu entry
    // and icon by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("corvane-archive"));
    ui::Application Application(argc, argv);
    Application.Initialize();
    Application.setTitle(QStringLiteral("Corvane Archive"));
    Application.setIcon(QStringLiteral(":/corvane/images/corvane-archive.png"));
    // An archive update that a crash cut short after it was committed is finished before the
    // main window first reads the article table.
    online::TablePairUpdate::completeInterruptedInstall(online::kTableFileName, online::kIndexFileName);
    Application.CreateForm(CorvanetMain);
    return Application.Run();
}
