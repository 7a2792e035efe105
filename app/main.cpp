// SPDX-License-Identifier: MIT
// The program: the application with its title and icon, the main window, the event loop.
#include <Application.h>
#include <corvanetUnit.h>

#include "online/Addresses.h"
#include "online/TablePairUpdate.h"

int main(int argc, char *argv[])
{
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
