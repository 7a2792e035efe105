// SPDX-License-Identifier: MIT
// The program: the application with its title and icon, the main window, the event loop.
#include <Application.h>
#include <corvanetUnit.h>

int main(int argc, char *argv[])
{
    ui::Application Application(argc, argv);
    Application.Initialize();
    Application.setTitle(QStringLiteral("Corvane Archive"));
    Application.setIcon(QStringLiteral(":/corvane/images/corvane-archive.png"));
    Application.CreateForm(CorvanetMain);
    return Application.Run();
}
