// SPDX-License-Identifier: MIT
// A window built from a stored layout: its controls made, scaled and named as stored (see Form.h).
#include "Form.h"

#include "Application.h"
#include "DBGrid.h"
#include "Image.h"
#include "Label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace ui {

namespace {

// The frame and caption of the windows the layouts were stored with: 4 pixels on each side and
// a 19-pixel caption. The client area is the stored outer size less these.
constexpr int kStoredFrameWidth = 2 * 4;
constexpr int kStoredFrameHeight = 2 * 4 + 19;

// a * b / c rounded to the nearest integer, halves away from zero.
int mulDiv(int a, int b, int c)
{
    // The product is formed in double, so it cannot overflow int. For example, 11 * 120 / 96 =
    // 13.75 gives 14. c must not be 0.
    return int(std::lround(double(a) * b / c));
}

int screenPixelsPerInch()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInchY()) : 96;
}

// Different widgets take their text colour from different palette roles (labels WindowText,
// buttons ButtonText, edits Text), so all three are set. Setting a role without a colour group
// also colours disabled and inactive text.
void setTextColor(QWidget *widget, Color color)
{
    QPalette palette = widget->palette();
    const QColor c = qColor(color);
    palette.setColor(QPalette::WindowText, c);
    palette.setColor(QPalette::ButtonText, c);
    palette.setColor(QPalette::Text, c);
    widget->setPalette(palette);
}

// A form is a top-level window to a screen reader, announced by its caption, as a main window
// or dialog is; a plain widget would be an unnamed filler.
QAccessibleInterface *formAccessible(const QString &, QObject *object)
{
    // Qt asks the factory about each object that needs an interface; nullptr leaves that object to
    // the other factories.
    if (auto *form = qobject_cast<Form *>(object); form && form->isWindow())
        return new QAccessibleWidget(form, QAccessible::Window);
    return nullptr;
}

} // namespace

Form::Form(const FormLayout &layout, std::span<const ControlLayout> controls, QWidget *owner)
    : QWidget(owner, Qt::Window)
    , m_layout(layout)
{
    // A static local is initialised once per process, so the factory is installed once however
    // many forms are made.
    static const bool accessibleAsWindow = [] {
        QAccessible::installFactory(formAccessible);
        return true;
    }();
    Q_UNUSED(accessibleAsWindow);
    setObjectName(QString::fromUtf8(layout.name));
    setWindowTitle(QString::fromUtf8(layout.caption));

    // The order matters from here: scaledFontPixels() needs m_ppi, and scaled() needs both text
    // heights. Until they are measured the heights are equal and scaled() returns its argument
    // unchanged.
    m_ppi = screenPixelsPerInch();
    const QFont storedFont = makeFont(layout.font, layout.font.pixelSize());
    const QFont font = makeFont(layout.font, scaledFontPixels(layout.font));
    m_textHeightStored = QFontMetrics(storedFont).height();
    m_textHeightNow = QFontMetrics(font).height();
    setFont(font);
    if (layout.font.color != clWindowText)
        setTextColor(this, layout.font.color);
    if (layout.color != clBtnFace) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, qColor(layout.color));
        setPalette(palette);
        setAutoFillBackground(true);
    }
    resize(scaled(layout.width - kStoredFrameWidth), scaled(layout.height - kStoredFrameHeight));

    std::vector<std::pair<int, QWidget *>> tabStops;
    for (const ControlLayout &spec : controls) {
        QWidget *widget = createControl(spec);
        // The form's child list owns the control; the hash only finds it. With a duplicate name,
        // the later control is the one found.
        m_controls.insert(widget->objectName(), widget);
        if (spec.tabOrder >= 0)
            tabStops.emplace_back(spec.tabOrder, widget);
    }
    // Stable, so controls with equal tab orders keep their stored order.
    std::stable_sort(tabStops.begin(), tabStops.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    // Links neighbours pairwise: orders 2, 0, 1 become 0 to 1, then 1 to 2. Writing i + 1 < size()
    // keeps an empty list from wrapping below zero.
    for (size_t i = 0; i + 1 < tabStops.size(); ++i)
        setTabOrder(tabStops[i].second, tabStops[i + 1].second);
    if (!tabStops.empty())
        tabStops.front().second->setFocus(Qt::OtherFocusReason);
}

// Each value is rounded on its own, so edges can differ by a pixel: with text heights 16 and 20,
// scaled(10) is 13, yet scaled(20) is 25, not 26.
int Form::scaled(int stored) const
{
    if (m_textHeightNow == m_textHeightStored)
        return stored;
    return mulDiv(stored, m_textHeightNow, m_textHeightStored);
}

// Fonts follow the density ratio, not the text height ratio, which is itself measured from a font
// sized here. At 120 ppi a 12-pixel font stored for 96 becomes 15.
int Form::scaledFontPixels(const FontSpec &font) const
{
    return mulDiv(font.pixelSize(), m_ppi, m_layout.pixelsPerInch);
}

int Form::outerWidth() const
{
    return width() + scaled(kStoredFrameWidth);
}

int Form::outerHeight() const
{
    return height() + scaled(kStoredFrameHeight);
}

QWidget *Form::createControl(const ControlLayout &spec)
{
    const QString text = QString::fromUtf8(spec.text);
    QWidget *widget = nullptr;
    // Every kind needs a case that sets widget, because it is dereferenced right after the switch.
    switch (spec.kind) {
    case ControlKind::Label: {
        auto *label = new Label(this);
        widget = label;
        break;
    }
    case ControlKind::Button: {
        auto *button = new QPushButton(text, this);
        button->setAutoDefault(false);
        widget = button;
        break;
    }
    case ControlKind::Edit: {
        auto *edit = new QLineEdit(text, this);
        widget = edit;
        break;
    }
    case ControlKind::Image: {
        auto *image = new Image(this);
        image->setStretch(spec.stretch);
        if (*spec.picture)
            image->loadPicture(QString::fromUtf8(spec.picture));
        widget = image;
        break;
    }
    case ControlKind::DBGrid: {
        auto *grid = new DBGrid(this);
        grid->setBorder(spec.border);
        grid->setFixedColor(qColor(spec.fixedColor));
        widget = grid;
        break;
    }
    }
    widget->setObjectName(QString::fromUtf8(spec.name));

    // A control without a font of its own inherits the form's font and text colour as its child.
    if (spec.font) {
        widget->setFont(makeFont(*spec.font, scaledFontPixels(*spec.font)));
        setTextColor(widget, spec.font->color);
    }
    if (auto *grid = qobject_cast<DBGrid *>(widget)) {
        const FontSpec &title = spec.titleFont ? *spec.titleFont : (spec.font ? *spec.font : m_layout.font);
        grid->setTitleFont(makeFont(title, scaledFontPixels(title)), qColor(title.color));
        grid->setColumns(spec.columns);
    }
    widget->setGeometry(scaled(spec.left), scaled(spec.top), scaled(spec.width), scaled(spec.height));
    // Done after setGeometry(), which would otherwise overwrite a size that follows the text.
    if (auto *label = qobject_cast<Label *>(widget)) {
        label->setAutoSize(spec.autoSize);
        label->setText(text);
    }

    if (spec.showHint && *spec.hint)
        widget->setToolTip(QString::fromUtf8(spec.hint));
    // A screen reader names a text box or a grid by its hint, the only text that says what it
    // holds. Buttons and labels speak their own text; a label given a fixed name would stop
    // speaking a text that changes, so labels never get one.
    if (*spec.hint && (spec.kind == ControlKind::Edit || spec.kind == ControlKind::DBGrid))
        widget->setAccessibleName(QString::fromUtf8(spec.hint));
    // Out of the tab order, but still focusable by mouse. Controls that take no focus at all are
    // left so.
    if (spec.tabOrder < 0 && widget->focusPolicy() != Qt::NoFocus)
        widget->setFocusPolicy(Qt::ClickFocus);
    widget->setVisible(spec.visible);
    return widget;
}

ModalResult Form::ShowModal()
{
    // Read before show(), after which this form may be the active window. The QPointer turns null
    // if that window is destroyed meanwhile.
    const QPointer<QWidget> previous = QApplication::activeWindow();
    // Must precede show(): a change of modality on a visible window takes effect only when it is
    // next shown.
    setWindowModality(Qt::ApplicationModal);
    QPointer<Form> self(this);
    QEventLoop loop;
    connect(this, &Form::closed, &loop, &QEventLoop::quit);
    // A form deleted without being closed must end the loop too, or exec() would not return.
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    show();
    activateWindow();
    loop.exec(QEventLoop::DialogExec);
    // The form was destroyed inside the loop, so no member may be touched from here on.
    if (!self)
        return mrCancel;
    hide();
    setWindowModality(Qt::NonModal);
    if (previous && previous != this && previous->isVisible() && !previous->isActiveWindow())
        previous->activateWindow();
    return mrCancel;
}

bool Form::event(QEvent *event)
{
    // The flag is set before the signal is queued, so a second activation arriving before delivery
    // queues nothing more.
    if (event->type() == QEvent::WindowActivate && !m_activated) {
        m_activated = true;
        // The handler runs from the event loop, once the activation has been handled.
        QMetaObject::invokeMethod(this, &Form::activated, Qt::QueuedConnection);
    }
    return QWidget::event(event);
}

void Form::showEvent(QShowEvent *event)
{
    // Spontaneous shows come from the window system, such as a restore from minimised. Later shows
    // keep the place the user gave the window.
    if (!m_placed && !event->spontaneous()) {
        m_placed = true;
        place();
    }
    QWidget::showEvent(event);
}

void Form::place()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    Position position = m_layout.position;
    const Application *application = Application::instance();
    const Form *main = application ? application->MainForm() : nullptr;
    // Past this check, MainFormCenter implies a visible main form other than this one, so main is
    // dereferenced below without a test.
    if (position == Position::MainFormCenter && (!main || main == this || !main->isVisible()))
        position = Position::ScreenCenter;
    switch (position) {
    case Position::Designed:
        move(m_layout.left, m_layout.top);
        break;
    case Position::ScreenCenter:
        move(area.x() + (area.width() - outerWidth()) / 2, area.y() + (area.height() - outerHeight()) / 2);
        break;
    case Position::MainFormCenter: {
        const QPoint origin = main->frameGeometry().topLeft();
        // A main form at x 100, 300 wide, under a form 600 wide gives 100 - 150 = -50, which
        // becomes 0.
        move(qMax(0, origin.x() + (main->outerWidth() - outerWidth()) / 2),
             qMax(0, origin.y() + (main->outerHeight() - outerHeight()) / 2));
        break;
    }
    }
}

void Form::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // quit() only marks ShowModal()'s loop to end, so close() finishes hiding the form before
    // exec() returns.
    if (event->isAccepted())
        emit closed();
}

} // namespace ui
