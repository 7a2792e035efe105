// SPDX-License-Identifier: MIT
// The program's message boxes: ShowMessage, MessageDlg and the exception box. Every box goes
// through runMessageBox, which a test answers through MessageBoxSeam instead of a person.
//
// All boxes are application-modal (the other windows take no input while one is shown), centred
// on the screen, with the text word-wrapped at half the screen's width, and run a nested event
// loop inside the caller, which goes on when the box closes.
#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class QDialog;

namespace ui {

enum MsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum MsgDlgBtn : unsigned { mbYes = 1u, mbNo = 2u, mbOK = 4u, mbCancel = 8u };
using MsgDlgButtons = unsigned; // an or-ed set of MsgDlgBtn
inline constexpr MsgDlgButtons mbYesNo = mbYes | mbNo;
inline constexpr MsgDlgButtons mbOKCancel = mbOK | mbCancel;

// What a modal box or window returned.
enum ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

enum class MessageIcon { None, Stop, Question, Warning, Information };

// ShowMessage: caption the application title, no icon, one "OK" that Enter and Esc press.
void ShowMessage(const QString &text);

// MessageDlg: caption and icon by type ("Confirm" with the question mark for mtConfirmation,
// "Warning", "Error", "Information", the application title for mtCustom); the buttons asked for,
// in the order "&Yes", "&No", "OK", "Cancel"; OK the default when present, else Yes; Esc gives
// Cancel when present, else No; the close box gives mrCancel. helpContext is not used.
ModalResult MessageDlg(const QString &text, MsgDlgType type, MsgDlgButtons buttons, int helpContext = 0);

// The exception box: caption the application title, the stop icon, one OK button, and as text
// exceptionBoxText(message).
void showExceptionBox(const QString &message);

// message with "." appended when it is not empty and its last character's code is above that
// of "." (a letter, a digit, "?" or ":" get one; ".", "!", ")", ",", a blank do not).
QString exceptionBoxText(const QString &message);

struct MessageBoxButton {
    ModalResult result;
    QString caption;
};

// One box as its caller asks for it.
struct MessageBoxRequest {
    QString caption;
    QString text;
    MessageIcon icon = MessageIcon::None;
    QList<MessageBoxButton> buttons;
    ModalResult defaultResult = mrNone; // the focused button, pressed by Enter
    ModalResult escapeResult = mrNone;  // what Esc gives; mrNone: Esc does nothing
    ModalResult closeResult = mrNone;   // what the close box gives
};

// The one place that shows a message box: modal, centred on the screen, owned by the active
// window. Returns the result of the button pressed (or of Esc, or of the close box).
ModalResult runMessageBox(const MessageBoxRequest &request);

// Test seam: answers the coming boxes without a person and records every box.
//
// answerNext() answers a box without showing it. pressKeyNext() and closeNext() let the box be
// shown for real and then press a key in it (to its focused button, as a user would) or click its
// close box, once the nested loop runs. Queued actions are used in order, one per box. With
// strict mode on, a box for which nothing is queued is not shown either: it is recorded as
// unexpected and gives its close-box result, so a test cannot hang on it.
class MessageBoxSeam {
public:
    struct Record {
        QString caption;
        QString text;
        MessageIcon icon = MessageIcon::None;
        QStringList buttons;   // captions, in their order on the box
        QString defaultButton; // caption of the default button, empty when none
        QString escapeButton;  // caption of the button that Esc presses, empty when none
        ModalResult result = mrNone;
        bool shown = false;      // shown on the screen (pressKeyNext, closeNext)
        bool unexpected = false; // strict mode met a box nothing was queued for
        QRect geometry;          // where the shown box stood, frame included
        int wrapWidth = 0;       // the width at which its text was wrapped
    };
    using Inspector = std::function<void(QDialog *box)>;

    static void answerNext(ModalResult result);
    static void pressKeyNext(int key, Inspector inspect = {});
    static void closeNext(Inspector inspect = {});
    static void setStrict(bool strict);
    // The boxes seen since the last call, oldest first.
    static QList<Record> takeRecords();
    static int pendingActions();
    // Drops queued actions and records and turns strict mode off.
    static void reset();
};

} // namespace ui
