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
    // The staging folders of an archive update that a crash cut short before it was committed go
    // now, not at the next update. One cut short after its commit point is finished by the engine
    // when the main window first opens the article table.
    online::TablePairUpdate::removeAbandonedUpdates(online::kTableFileName);
    Application.CreateForm(CorvanetMain);
    return Application.Run();
}
