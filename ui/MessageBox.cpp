// SPDX-License-Identifier: MIT
// The program's message boxes: ShowMessage, MessageDlg and the exception box, all through
// runMessageBox and its test seam (see MessageBox.h).
#include "MessageBox.h"

#include "Application.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <deque>
#include <optional>
#include <utility>

namespace ui {

namespace {

// Builds and runs the program's message boxes. ShowMessage, MessageDlg and showExceptionBox fill a
// MessageBoxRequest and hand it to runMessageBox, which takes at most one queued SeamAction from
// the shared SeamState. An Answer, or strict mode with an empty queue, gives a result with no
// dialog; otherwise a MessageBoxDialog on the stack runs a nested event loop, and a zero timer
// plays a Key or Close action into it. Buttons, Esc and the close box end the box through
// finish(), whose stored result runMessageBox reads after the loop. Tests queue their actions
// before the box opens and collect the records afterwards.
struct SeamAction {
    enum Kind { Answer, Key, Close } kind;
    ModalResult result = mrNone;
    int key = 0;
    MessageBoxSeam::Inspector inspect;
};

struct SeamState {
    std::deque<SeamAction> actions;
    QList<MessageBoxSeam::Record> records;
    bool strict = false;
};

// One state for the whole process, created at the first call. It has no lock, so it belongs to the
// GUI thread, where the boxes run.
SeamState &seam()
{
    static SeamState state;
    return state;
}

// Sizes of the box at 96 pixels per inch; scaled by the screen's density.
constexpr int kMargin = 12;
constexpr int kIconGap = 12;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kButtonGap = 8;

QScreen *boxScreen(QWidget *owner)
{
    if (owner && owner->screen())
        return owner->screen();
    return QGuiApplication::primaryScreen();
}

// Gives the caption of the first button with this result, or an empty string when no button has
// it, as for an escapeResult of mrNone.
QString captionOf(const MessageBoxRequest &request, ModalResult result)
{
    for (const MessageBoxButton &button : request.buttons)
        if (button.result == result)
            return button.caption;
    return {};
}

QAccessibleInterface *messageBoxAccessible(const QString &, QObject *object);

class MessageBoxDialog : public QDialog {
public:
    MessageBoxDialog(const MessageBoxRequest &request, QWidget *owner)
        : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                             | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
        , m_request(request)
    {
        QScreen *screen = boxScreen(owner);
        const QRect screenRect = screen->geometry();
        const double scale = screen->logicalDotsPerInch() / 96.0;
        // At 120 dots per inch the scale is 1.25, so a button is 94 by 31 pixels (93.75 and 31.25
        // rounded).
        auto px = [scale](int v) { return qRound(v * scale); };

        // The static's initialiser runs once, so the factory is installed with the first box and
        // not again for later ones.
        static const bool accessibleAsAlert = [] {
            QAccessible::installFactory(messageBoxAccessible);
            return true;
        }();
        Q_UNUSED(accessibleAsAlert);
        setWindowTitle(request.caption);
        setAccessibleDescription(request.text);
        // Set before the text is measured below: the metrics come from this font, and the label,
        // as a child, inherits it.
        setFont(QApplication::font("QMessageBox"));
        setModal(true);

        // Engine messages separate their lines with CR LF; the label breaks at LF alone.
        QString shown = request.text;
        shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        m_wrapWidth = screenRect.width() / 2;
        const QFontMetrics metrics(font());
        // Measures the wrapped text in a rectangle so tall (1 << 20) that height does not limit
        // it. The label then gets exactly this size, with one spare pixel in width, so flags and
        // text here must match the label's own.
        const QRect textRect = metrics.boundingRect(QRect(0, 0, m_wrapWidth, 1 << 20),
                                                    Qt::AlignLeft | Qt::TextWordWrap, shown);
        auto *label = new QLabel(this);
        label->setObjectName(QStringLiteral("text"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setText(shown);
        label->setFixedSize(textRect.width() + 1, textRect.height());

        auto *body = new QHBoxLayout;
        body->setSpacing(px(kIconGap));
        if (request.icon != MessageIcon::None) {
            // Information is the starting value, so the switch names only the other icons.
            QStyle::StandardPixmap which = QStyle::SP_MessageBoxInformation;
            switch (request.icon) {
            case MessageIcon::Stop: which = QStyle::SP_MessageBoxCritical; break;
            case MessageIcon::Question: which = QStyle::SP_MessageBoxQuestion; break;
            case MessageIcon::Warning: which = QStyle::SP_MessageBoxWarning; break;
            default: break;
            }
            const int side = px(32);
            auto *icon = new QLabel(this);
            icon->setObjectName(QStringLiteral("icon"));
            icon->setPixmap(style()->standardIcon(which, nullptr, this).pixmap(side, side));
            icon->setFixedSize(side, side);
            body->addWidget(icon, 0, Qt::AlignTop);
        }
        body->addWidget(label, 1, Qt::AlignTop | Qt::AlignLeft);

        auto *row = new QHBoxLayout;
        row->setSpacing(px(kButtonGap));
        // This stretch and the one after the buttons share the spare width, which centres the row.
        row->addStretch(1);
        for (const MessageBoxButton &spec : request.buttons) {
            auto *button = new QPushButton(spec.caption, this);
            button->setFixedSize(px(kButtonWidth), px(kButtonHeight));
            button->setAutoDefault(true);
            // Copied out of the loop's element because the click handler runs long after the loop,
            // when spec is gone.
            const ModalResult result = spec.result;
            connect(button, &QPushButton::clicked, this, [this, result] { finish(result); });
            if (spec.result == request.defaultResult) {
                button->setDefault(true);
                button->setFocus(Qt::OtherFocusReason);
            }
            row->addWidget(button);
        }
        row->addStretch(1);

        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(px(kMargin), px(kMargin), px(kMargin), px(kMargin));
        outer->setSpacing(px(kMargin));
        outer->addLayout(body);
        outer->addLayout(row);
        // Ties the dialog to its layout's size hint, so the user cannot resize it.
        outer->setSizeConstraint(QLayout::SetFixedSize);
        m_screenRect = screenRect;
    }

    ModalResult result() const { return m_result; }
    int wrapWidth() const { return m_wrapWidth; }

    // QDialog calls this for Esc. With no escapeResult the base class is not called either, so the
    // box stays open, as in a MessageDlg that has only OK.
    void reject() override
    {
        if (m_request.escapeResult != mrNone)
            finish(m_request.escapeResult);
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        // Centred, frame included, once its size is final (the style polishes it as it is shown).
        adjustSize();
        const QSize outer = frameGeometry().size();
        // The screen's own origin counts: on a screen 1920 wide starting at x = 1920, a box 400
        // wide goes to 1920 + 760 = 2680.
        move(m_screenRect.x() + (m_screenRect.width() - outer.width()) / 2,
             m_screenRect.y() + (m_screenRect.height() - outer.height()) / 2);
        QDialog::showEvent(event);
        QAccessibleEvent alert(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }

    // A visible box with no closeResult refuses to close. A close event that arrives when the box
    // is already hidden is accepted and leaves the stored result alone.
    void closeEvent(QCloseEvent *event) override
    {
        if (isVisible()) {
            if (m_request.closeResult == mrNone) {
                event->ignore();
                return;
            }
            finish(m_request.closeResult);
        }
        event->accept();
    }

private:
    // Keeps the result in m_result, which result() returns in place of QDialog's own int, and then
    // hides the box, which ends exec().
    void finish(ModalResult result)
    {
        m_result = result;
        done(int(result));
    }

    MessageBoxRequest m_request;
    QRect m_screenRect;
    ModalResult m_result = mrNone;
    int m_wrapWidth = 0;
};

// Screen readers present an alert by reading its caption and its whole text, as they do with
// the system's own message boxes; of a plain dialog they read the caption and focused button only.
QAccessibleInterface *messageBoxAccessible(const QString &, QObject *object)
{
    // The factory is asked about other objects too, and a null return leaves those to Qt's other
    // factories. MessageBoxDialog has no Q_OBJECT, so its meta-object is QDialog's and only
    // dynamic_cast tells it apart.
    if (auto *box = dynamic_cast<MessageBoxDialog *>(object))
        return new QAccessibleWidget(box, QAccessible::AlertMessage);
    return nullptr;
}

// Sends press and release synchronously, since some keys act on the press and others on the
// release (Space clicks a button then). The target outlives a press that ends the box: the dialog
// stays on runMessageBox's stack until exec() returns.
void sendKey(QWidget *target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
}

} // namespace

ModalResult runMessageBox(const MessageBoxRequest &request)
{
    MessageBoxSeam::Record record;
    record.caption = request.caption;
    record.text = request.text;
    record.icon = request.icon;
    for (const MessageBoxButton &button : request.buttons)
        record.buttons << button.caption;
    record.defaultButton = captionOf(request, request.defaultResult);
    record.escapeButton = captionOf(request, request.escapeResult);

    SeamState &state = seam();
    std::optional<SeamAction> action;
    if (!state.actions.empty()) {
        // Taken off the queue before the box runs, so a second box opened while this one is up
        // gets the next action.
        action = std::move(state.actions.front());
        state.actions.pop_front();
    }
    // Neither case builds a dialog, so shown stays false and the geometry empty. A strict box with
    // nothing queued gives closeResult, which is mrCancel for MessageDlg.
    if ((action && action->kind == SeamAction::Answer) || (!action && state.strict)) {
        record.result = action ? action->result : request.closeResult;
        record.unexpected = !action;
        state.records << record;
        return record.result;
    }

    const QPointer<QWidget> previous = QApplication::activeWindow();
    // An open modal window comes first as owner, so that the box stacks above it. With neither a
    // modal nor an active window the owner is null and the box uses the primary screen.
    QWidget *owner = QApplication::activeModalWidget();
    if (!owner)
        owner = previous;
    MessageBoxDialog box(request, owner);
    if (action) {
        QPointer<MessageBoxDialog> target(&box);
        // A zero timer fires only once an event loop runs, here the one inside exec(), so the
        // inspector and the key meet a box that is already shown.
        QTimer::singleShot(0, &box, [target, act = *action] {
            if (!target)
                return;
            if (act.inspect)
                act.inspect(target);
            // The inspector may have closed the box itself; then there is nothing left to press or
            // close.
            if (!target || !target->isVisible())
                return;
            if (act.kind == SeamAction::Close)
                target->close();
            else
                sendKey(target->focusWidget() ? target->focusWidget() : target.data(), act.key);
        });
    }
    box.exec();
    // The window that was active before is active again (a window manager may do it too).
    if (previous && previous->isVisible() && !previous->isActiveWindow())
        previous->activateWindow();
    record.result = box.result();
    record.shown = true;
    record.geometry = box.frameGeometry();
    record.wrapWidth = box.wrapWidth();
    // Without an action nothing is recorded, so the list does not grow while a person uses the
    // program. Appending happens after the loop, so a box opened from within this one is recorded
    // before it.
    if (action)
        seam().records << record;
    return record.result;
}

QString exceptionBoxText(const QString &message)
{
    // Compares one UTF-16 code unit, so every character above "." counts, not just letters: "Disk
    // full" becomes "Disk full.", and a text ending in the single ellipsis character (U+2026) gets
    // a full stop too.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

void ShowMessage(const QString &text)
{
    MessageBoxRequest request;
    request.caption = applicationTitle();
    request.text = text;
    request.buttons = {{mrOk, QStringLiteral("OK")}};
    request.defaultResult = request.escapeResult = request.closeResult = mrOk;
    runMessageBox(request);
}

ModalResult MessageDlg(const QString &text, MsgDlgType type, MsgDlgButtons buttons, int helpContext)
{
    Q_UNUSED(helpContext);
    MessageBoxRequest request;
    request.text = text;
    switch (type) {
    case mtWarning:
        request.caption = QStringLiteral("Warning");
        request.icon = MessageIcon::Warning;
        break;
    case mtError:
        request.caption = QStringLiteral("Error");
        request.icon = MessageIcon::Stop;
        break;
    case mtInformation:
        request.caption = QStringLiteral("Information");
        request.icon = MessageIcon::Information;
        break;
    case mtConfirmation:
        request.caption = QStringLiteral("Confirm");
        request.icon = MessageIcon::Question;
        break;
    case mtCustom:
        request.caption = applicationTitle();
        break;
    }
    if (buttons & mbYes)
        request.buttons << MessageBoxButton{mrYes, QStringLiteral("&Yes")};
    if (buttons & mbNo)
        request.buttons << MessageBoxButton{mrNo, QStringLiteral("&No")};
    if (buttons & mbOK)
        request.buttons << MessageBoxButton{mrOk, QStringLiteral("OK")};
    if (buttons & mbCancel)
        request.buttons << MessageBoxButton{mrCancel, QStringLiteral("Cancel")};
    // At least one known button bit is required: front() below needs an element.
    Q_ASSERT(!request.buttons.isEmpty());
    // For mbYesNo this gives Yes as default, No for Esc and mrCancel for the close box, so callers
    // must expect a result that has no button. For mbNo with mbCancel the default is the first
    // button, No.
    request.defaultResult = (buttons & mbOK) ? mrOk : (buttons & mbYes) ? mrYes : request.buttons.front().result;
    request.escapeResult = (buttons & mbCancel) ? mrCancel : (buttons & mbNo) ? mrNo : mrNone;
    request.closeResult = mrCancel;
    return runMessageBox(request);
}

void showExceptionBox(const QString &message)
{
    MessageBoxRequest request;
    request.caption = applicationTitle();
    request.text = exceptionBoxText(message);
    request.icon = MessageIcon::Stop;
    request.buttons = {{mrOk, QStringLiteral("OK")}};
    request.defaultResult = request.escapeResult = request.closeResult = mrOk;
    runMessageBox(request);
}

void MessageBoxSeam::answerNext(ModalResult result)
{
    // The result is not checked against the buttons of the box that will receive it.
    seam().actions.push_back({SeamAction::Answer, result, 0, {}});
}

void MessageBoxSeam::pressKeyNext(int key, Inspector inspect)
{
    seam().actions.push_back({SeamAction::Key, mrNone, key, std::move(inspect)});
}

void MessageBoxSeam::closeNext(Inspector inspect)
{
    seam().actions.push_back({SeamAction::Close, mrNone, 0, std::move(inspect)});
}

void MessageBoxSeam::setStrict(bool strict)
{
    seam().strict = strict;
}

QList<MessageBoxSeam::Record> MessageBoxSeam::takeRecords()
{
    // Hands the records over and leaves an empty list, so each record is returned once.
    return std::exchange(seam().records, {});
}

int MessageBoxSeam::pendingActions()
{
    // A count above zero at the end of a test means that fewer boxes came up than were queued for.
    return int(seam().actions.size());
}

void MessageBoxSeam::reset()
{
    seam() = SeamState{};
}

} // namespace ui
