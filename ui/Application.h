// SPDX-License-Identifier: MIT
// The application object: one per process, over Qt's QApplication. It keeps the application
// title (the caption of the exception box and of ShowMessage), creates the forms, shows the main
// form and runs the event loop until the main form closes.
#pragma once

#include "Form.h"
#include "Guard.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QApplication;

namespace ui {

class Application : public QObject {
    Q_OBJECT
public:
    // Creates the process's QApplication from the command line.
    Application(int &argc, char **argv);
    // Works over the QApplication that already exists (tests).
    Application();
    // Frees the forms still alive, the newest first.
    ~Application() override;

    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    // The application object of the process, or nullptr.
    static Application *instance();

    // Prepares the widget layer: the event loop does not end when the last window closes, only
    // when the main form does.
    void Initialize();

    QString Title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }

    // The icon of every window of the program (title bar, task bar), from an image file or
    // resource path.
    void setIcon(const QString &path);

    // Creates a form of class T (constructed with no owner), stores it in reference and keeps it
    // until the application object ends, when it is freed and reference is reset to nullptr. The
    // first form created is the main form. A failure while creating it is shown in the exception
    // box; reference then stays nullptr.
    template <class T>
    void CreateForm(T *&reference)
    {
        reference = nullptr;
        guard([&] {
            T *form = new T(nullptr);
            reference = form;
            adoptForm(form, [&reference] { reference = nullptr; });
        });
    }

    Form *MainForm() const { return m_mainForm; }

    // Shows the main form and runs the event loop until it closes. Returns the exit code: 0, or
    // 1 when there is no main form.
    int Run();

    // Handles the events waiting in the queue, and paints what they changed, then returns.
    void ProcessMessages();

private:
    void adoptForm(Form *form, std::function<void()> forget);

    struct OwnedForm {
        QPointer<Form> form;
        std::function<void()> forget;
    };

    std::unique_ptr<QApplication> m_qtApplication;
    QString m_title;
    QList<OwnedForm> m_forms;
    QPointer<Form> m_mainForm;
};

// The application object's title, or an empty string when there is none.
QString applicationTitle();

} // namespace ui
