// SPDX-License-Identifier: MIT
// The application object: the forms it owns, the main form and the event loop (see Application.h).
#include "Application.h"

#include "Form.h"

#include <QApplication>
#include <QEvent>

namespace ui {

namespace {
Application *g_instance = nullptr;
}

Application::Application(int &argc, char **argv)
    : m_qtApplication(std::make_unique<QApplication>(argc, argv))
{
    Q_ASSERT(!g_instance);
    g_instance = this;
}

Application::Application()
{
    // m_qtApplication stays empty here, so the destructor leaves the existing QApplication alone.
    Q_ASSERT(qApp && !g_instance);
    g_instance = this;
}

Application::~Application()
{
    // A form already deleted elsewhere has a null QPointer, and deleting null does nothing; forget
    // still resets the caller's reference. The forms go before m_qtApplication, a member, because
    // widgets must not outlive the QApplication.
    for (qsizetype i = m_forms.size() - 1; i >= 0; --i) {
        delete m_forms[i].form.data();
        m_forms[i].forget();
    }
    m_forms.clear();
    g_instance = nullptr;
}

Application *Application::instance()
{
    return g_instance;
}

void Application::Initialize()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void Application::setIcon(const QString &path)
{
    QApplication::setWindowIcon(QIcon(path));
}

void Application::adoptForm(Form *form, std::function<void()> forget)
{
    m_forms.append({form, std::move(forget)});
    if (!m_mainForm)
        m_mainForm = form;
}

int Application::Run()
{
    if (!m_mainForm)
        return 1;
    // Initialize turns off quitting with the last window, so this connection is what ends the
    // event loop when the main form closes.
    connect(m_mainForm, &Form::closed, qApp, &QCoreApplication::quit);
    m_mainForm->show();
    m_mainForm->activateWindow();
    return QApplication::exec();
}

void Application::ProcessMessages()
{
    QCoreApplication::processEvents();
    // A control shown or changed while those events ran asks for its repaint with events of
    // its own, posted on the way (the control's, then its window's); painting what the waiting
    // events changed is part of handling them, so those run now too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

QString applicationTitle()
{
    return g_instance ? g_instance->Title() : QString();
}

} // namespace ui
