// SPDX-License-Identifier: MIT
// A window built from a stored layout (FormLayout and its ControlLayout table). The form is the
// window's client area; its controls are created in stored order as its children, each named as
// stored, and a form class binds its members to them with control<T>(name).
//
// Scaling. The layout is stored for 96 pixels per inch (ppi) and a window-font text height of 16.
// On a screen of another logical density the window font's character height (and that of every
// control's own font) is scaled by the ratio of the densities; when the scaled window font then
// measures another text height than the stored font does at 96 ppi, every position and size is
// scaled by the ratio of the two measured text heights. (Both heights are measured by this font
// engine, so a metric-compatible face that measures the stored font at 15 rather than 16 does
// not shift a layout at 96 ppi.) Windows are stored with their outer size; the client area is
// that size less the frame (4 pixels a side) and caption (19 pixels) the layouts were made with.
//
// Accessibility. The form is a window to a screen reader, named by its caption. A text box or
// grid with a hint takes the hint as its accessible name (what a screen reader announces);
// labels and buttons are announced by their own text.
//
// Activation. activated() is emitted once per form, the first time the form becomes the
// program's active window, from the event loop right after that. Focus coming back to it from a
// message box, a modal window or another program does not emit it again.
#pragma once

#include "FormLayout.h"
#include "MessageBox.h"

#include <QHash>
#include <QWidget>

#include <span>

namespace ui {

class Form : public QWidget {
    Q_OBJECT
public:
    // Builds the window and its controls. owner, when given, owns the form (it is freed with its
    // owner) and the form stays above it. Throws UiError when a stored picture cannot be read.
    Form(const FormLayout &layout, std::span<const ControlLayout> controls, QWidget *owner = nullptr);

    // The control created from the stored entry name. Asserts that it exists and is a T.
    template <class T>
    T *control(const char *name) const
    {
        auto *widget = qobject_cast<T *>(m_controls.value(QLatin1String(name)));
        Q_ASSERT_X(widget, "ui::Form::control", name);
        return widget;
    }

    const FormLayout &layout() const { return m_layout; }

    // A stored position or size (in pixels at 96 ppi) as this form uses it on this screen.
    int scaled(int stored) const;
    // A stored font's character height in pixels as this form uses it on this screen.
    int scaledFontPixels(const FontSpec &font) const;
    // The size of the window with the frame and caption the layout was stored with.
    int outerWidth() const;
    int outerHeight() const;

    // Shows the form as an application-modal window and returns when it closes: the other
    // windows take no input meanwhile. Returns mrCancel, as for a window closed by its close box
    // (no form of the program has a button that sets another result).
    ModalResult ShowModal();

    // Whether the form has had its first activation.
    bool hasBeenActivated() const { return m_activated; }

signals:
    // The first activation (see above).
    void activated();
    // The form was closed (close box, Alt+F4 or close()).
    void closed();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *createControl(const ControlLayout &spec);
    void place();

    FormLayout m_layout;
    QHash<QString, QWidget *> m_controls;
    int m_ppi = 96;
    int m_textHeightStored = 16;
    int m_textHeightNow = 16;
    bool m_placed = false;
    bool m_activated = false;
};

} // namespace ui
