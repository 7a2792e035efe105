// SPDX-License-Identifier: MIT
// Windows built from stored layouts: geometry, texts, hints, tab order, placement, and the
// activation handler that runs once per window.
#include <Application.h>
#include <Form.h>
#include <Guard.h>
#include <Label.h>
#include <MessageBox.h>
#include <Screen.h>

#include "windows/PaintCount.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

using ui::MessageBoxSeam;

namespace {

// Width and height are outer sizes. The tests expect a client area of 400 x 300 from them, so the
// frame takes 8 of the 408 pixels across and 27 of the 327 down. Changing either value shifts the
// numbers written out in the size and placement tests.
const ui::FormLayout kLayout{
    .name = "SampleForm",
    .caption = "Sample Window",
    .left = 10,
    .top = 20,
    .width = 408,
    .height = 327,
    .position = ui::Position::ScreenCenter,
    .font = ui::FontSpec{"Arial", -13, ui::fsBold, ui::clWindowText},
};

// The entries differ on purpose in what they leave out. Second is stored before First but comes
// later in tab order, so stacking order and tab order can be told apart. Only Note has its own
// font, and its 40 x 30 size is not the size the label ends up with. Designated initializers must
// keep the order in which the members of ControlLayout are declared.
const ui::ControlLayout kControls[] = {
    {.name = "Caption", .kind = ui::ControlKind::Label, .left = 17, .top = 27, .width = 381, .height = 16,
     .text = "Search the titles", .hint = "not shown"},
    {.name = "Text", .kind = ui::ControlKind::Edit, .left = 16, .top = 48, .width = 200, .height = 24,
     .hint = "Enter a word", .showHint = true, .tabOrder = 0},
    {.name = "Second", .kind = ui::ControlKind::Button, .left = 230, .top = 88, .width = 75, .height = 25,
     .text = "E&xit", .hint = "Leave", .showHint = true, .tabOrder = 2},
    {.name = "First", .kind = ui::ControlKind::Button, .left = 230, .top = 48, .width = 75, .height = 25,
     .text = "&Find it", .hint = "Find", .showHint = false, .tabOrder = 1},
    {.name = "Note", .kind = ui::ControlKind::Label, .left = 20, .top = 200, .width = 40, .height = 30,
     .text = "Italic note", .font = ui::FontSpec{"Georgia", -11, ui::fsItalic, ui::clMaroon}},
};

class SampleForm : public ui::Form {
public:
    explicit SampleForm(QWidget *owner = nullptr, ui::Position position = ui::Position::ScreenCenter)
        : ui::Form(withPosition(position), kControls, owner)
    {
        // The handler hangs on the activated signal of the base class, so the base decides when
        // and how often it runs; this class only counts the calls.
        ui::connectHandler(this, &ui::Form::activated, this, &SampleForm::FormActivate);
    }

    void FormActivate(QObject *)
    {
        // Counted before the callback runs, so an activation whose callback throws or opens a box
        // is still counted.
        ++activations;
        // Calling an empty std::function throws std::bad_function_call, and most tests set no
        // callback.
        if (onActivate)
            onActivate();
    }

    int activations = 0;
    std::function<void()> onActivate;

private:
    // Static because it runs while the arguments for the base constructor are evaluated, before
    // this object's own members exist. It changes a copy, so kLayout stays the same for the other
    // tests.
    static ui::FormLayout withPosition(ui::Position position)
    {
        ui::FormLayout layout = kLayout;
        layout.position = position;
        return layout;
    }
};

} // namespace

// Qt Test runs each private slot as a test, with init() before it and cleanup() after it, so each
// test gets a fresh ui::Application. Forms made as locals are destroyed when their test returns,
// before cleanup() deletes that application.
class TestForm : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void controlsStandAsStoredAt96Ppi();
    void fontsAndColoursAreTheStoredOnes();
    void hintsShowOnlyWhereShowHintIsOn();
    void tabOrderFollowsTheStoredOrder();
    void labelSizesItselfToItsText();
    void screenCentredWindowIsPlacedByItsOuterSize();
    void mainFormCentredWindowStandsOverTheMainForm();
    void activationRunsOnceThroughBoxesAndOtherWindows();
    void modalWindowReturnsAndDoesNotReactivateItsOwner();
    void exceptionInActivationIsShownAndTheWindowStays();
    void screenCursorComesBackAlsoAfterAnException();
    void processMessagesPaintsWhatTheWaitingEventsChanged();

private:
    ui::Application *m_application = nullptr;
    // A form made by CreateForm: the reference must outlive the application, which sets it to
    // nullptr when it frees the form (as the program's global main window variable does).
    SampleForm *m_mainForm = nullptr;
};

void TestForm::init()
{
    m_application = new ui::Application;
    m_application->Initialize();
    // The exception test expects this title as the caption of the message box.
    m_application->setTitle(QStringLiteral("Corvane Archive"));
    MessageBoxSeam::reset();
    MessageBoxSeam::setStrict(true);
}

void TestForm::cleanup()
{
    // Records a test has not taken itself end up here. Boxes that were expected pass; one marked
    // unexpected fails the test and its text is reported.
    const auto records = MessageBoxSeam::takeRecords();
    for (const auto &record : records)
        QVERIFY2(!record.unexpected, qPrintable(record.text));
    MessageBoxSeam::reset();
    delete m_application;
    QVERIFY2(!m_mainForm, "the application frees the form it made and forgets it");
}

void TestForm::controlsStandAsStoredAt96Ppi()
{
    SampleForm form;
    QCOMPARE(form.objectName(), QStringLiteral("SampleForm"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Sample Window"));
    QCOMPARE(form.size(), QSize(400, 300)); // the client area: outer size less frame and caption
    QCOMPARE(form.control<QLineEdit>("Text")->geometry(), QRect(16, 48, 200, 24));
    QCOMPARE(form.control<QPushButton>("Second")->geometry(), QRect(230, 88, 75, 25));
    QCOMPARE(form.control<QPushButton>("Second")->text(), QStringLiteral("E&xit"));
    QCOMPARE(form.control<QPushButton>("First")->geometry(), QRect(230, 48, 75, 25));
    // Only the position is compared, because a label takes its size from its text and not from the
    // stored 381 x 16.
    QCOMPARE(form.control<ui::Label>("Caption")->pos(), QPoint(17, 27));
    QCOMPARE(form.control<ui::Label>("Caption")->text(), QStringLiteral("Search the titles"));
    // Stacking follows the stored order: the later control is above the earlier one.
    const QObjectList children = form.children();
    QVERIFY(children.indexOf(form.control<QPushButton>("Second")) < children.indexOf(form.control<QPushButton>("First")));
}

void TestForm::fontsAndColoursAreTheStoredOnes()
{
    SampleForm form;
    const QFont windowFont = form.font();
    // QFontInfo gives the family really used, not the one asked for: Arial must resolve to
    // Liberation Sans, and Georgia below to Gelasio. The stored height of -13 becomes a pixel size
    // of 13.
    QCOMPARE(QFontInfo(windowFont).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(windowFont.pixelSize(), 13);
    QVERIFY(windowFont.bold());
    QCOMPARE(form.control<QPushButton>("First")->font(), windowFont); // no font of its own
    const QFont note = form.control<ui::Label>("Note")->font();
    QCOMPARE(QFontInfo(note).family(), QStringLiteral("Gelasio"));
    QCOMPARE(note.pixelSize(), 11);
    QVERIFY(note.italic());
    QVERIFY(!note.bold());
    QCOMPARE(form.control<ui::Label>("Note")->palette().color(QPalette::WindowText), QColor(128, 0, 0));
}

void TestForm::hintsShowOnlyWhereShowHintIsOn()
{
    SampleForm form;
    QCOMPARE(form.control<QLineEdit>("Text")->toolTip(), QStringLiteral("Enter a word"));
    QCOMPARE(form.control<QPushButton>("Second")->toolTip(), QStringLiteral("Leave"));
    // First has a hint text but showHint is false. Caption has one too and leaves showHint out, so
    // this also checks that the default is off.
    QCOMPARE(form.control<QPushButton>("First")->toolTip(), QString());
    QCOMPARE(form.control<ui::Label>("Caption")->toolTip(), QString());
}

void TestForm::tabOrderFollowsTheStoredOrder()
{
    SampleForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto *text = form.control<QLineEdit>("Text");
    // There is no focus widget until the window is active, and focus may arrive a little later,
    // hence the retry. Text has tab order 0 and must get it first.
    QTRY_COMPARE(QApplication::focusWidget(), text);
    // Three Tabs go round the whole ring: from Text to First (1), to Second (2), and back to Text.
    QWidget *expected[] = {form.control<QPushButton>("First"), form.control<QPushButton>("Second"), text};
    for (QWidget *next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    QCOMPARE(form.control<ui::Label>("Caption")->focusPolicy(), Qt::NoFocus);
}

void TestForm::labelSizesItselfToItsText()
{
    SampleForm form;
    auto *label = form.control<ui::Label>("Note");
    // Measured with the label's own font, since Note does not use the window's font.
    const QFontMetrics metrics(label->font());
    QCOMPARE(label->geometry(), QRect(20, 200, metrics.horizontalAdvance(QStringLiteral("Italic note")), metrics.height()));
    label->setText(QStringLiteral("A much longer note than before"));
    QCOMPARE(label->pos(), QPoint(20, 200));
    QCOMPARE(label->width(), metrics.horizontalAdvance(QStringLiteral("A much longer note than before")));
}

void TestForm::screenCentredWindowIsPlacedByItsOuterSize()
{
    SampleForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // On an 800 x 600 screen this gives (196, 136), as 273 / 2 is rounded down. Centring by the
    // client size would give (200, 150) instead.
    QCOMPARE(form.frameGeometry().topLeft(), QPoint((screen.width() - 408) / 2, (screen.height() - 327) / 2));
}

void TestForm::mainFormCentredWindowStandsOverTheMainForm()
{
    m_application->CreateForm(m_mainForm);
    SampleForm *main = m_mainForm;
    main->resize(700, 500); // outer 708 x 527
    main->move(30, 40);
    main->show();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    SampleForm child(main, ui::Position::MainFormCenter);
    child.show();
    QVERIFY(QTest::qWaitForWindowExposed(&child));
    // The origin is read back from the window rather than taken from move(), so the check holds
    // wherever the window really stands. The child is then offset by (708 - 408) / 2 = 150 and
    // (527 - 327) / 2 = 100.
    const QPoint origin = main->frameGeometry().topLeft();
    QCOMPARE(child.frameGeometry().topLeft(), QPoint(origin.x() + (708 - 408) / 2, origin.y() + (527 - 327) / 2));
}

void TestForm::activationRunsOnceThroughBoxesAndOtherWindows()
{
    SampleForm form;
    form.onActivate = [] { ui::ShowMessage(QStringLiteral("Your subject was not found")); };
    // Queued before show(), because the box opens from inside the activation and needs its answer
    // by then.
    MessageBoxSeam::pressKeyNext(Qt::Key_Return);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTRY_COMPARE(MessageBoxSeam::pendingActions(), 0);
    QTRY_VERIFY(form.isActiveWindow()); // the box is gone and the window is active again
    // Leaves time for a late second activation to arrive, which the count would then show.
    QTest::qWait(50);
    QCOMPARE(form.activations, 1);

    // A plain window takes the activation away, so the form is activated a second time without a
    // message box being involved.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::qWait(50);
    QCOMPARE(form.activations, 1);
    QCOMPARE(MessageBoxSeam::takeRecords().size(), 1);
}

void TestForm::modalWindowReturnsAndDoesNotReactivateItsOwner()
{
    SampleForm owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowActive(&owner));
    QTRY_COMPARE(owner.activations, 1);

    auto *child = new SampleForm(&owner, ui::Position::MainFormCenter);
    bool blocked = false;
    child->onActivate = [&] {
        // Stored in a flag and checked after ShowModal(), because a failing QVERIFY in here would
        // return only from the lambda.
        blocked = QApplication::activeModalWidget() == child;
        // The zero timer puts the close off until the handler has returned and the event loop runs
        // again. With child as context, the call is dropped if the child is gone.
        QTimer::singleShot(0, child, [child] { child->close(); });
    };
    // Closing the window without choosing a result counts as cancel.
    QCOMPARE(child->ShowModal(), ui::mrCancel);
    QVERIFY(blocked);
    QCOMPARE(child->activations, 1);
    delete child;
    QTRY_VERIFY(owner.isActiveWindow());
    QTest::qWait(50);
    QCOMPARE(owner.activations, 1);
}

void TestForm::exceptionInActivationIsShownAndTheWindowStays()
{
    SampleForm form;
    form.onActivate = [] { throw std::runtime_error("Table not found"); };
    MessageBoxSeam::answerNext(ui::mrOk);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTRY_COMPARE(MessageBoxSeam::pendingActions(), 0);
    const auto records = MessageBoxSeam::takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].caption, QStringLiteral("Corvane Archive"));
    // The shown text has a full stop that the exception's message lacks.
    QCOMPARE(records[0].text, QStringLiteral("Table not found."));
    QVERIFY(form.isVisible());
}

void TestForm::screenCursorComesBackAlsoAfterAnException()
{
    QCOMPARE(ui::Screen::cursor(), ui::crDefault);
    // A cursor other than the default is set first, so that restoring the earlier value can be
    // told from resetting to the default.
    ui::Screen::setCursor(ui::crIBeam);
    MessageBoxSeam::answerNext(ui::mrOk);
    ui::guard([] {
        // Its destructor runs as the exception leaves the lambda, and that is what brings the
        // earlier cursor back.
        const ui::CursorSaver hourglass(ui::crHourGlass);
        QCOMPARE(ui::Screen::cursor(), ui::crHourGlass);
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        throw std::runtime_error("The shell failed");
    });
    QCOMPARE(ui::Screen::cursor(), ui::crIBeam); // the value before, not the default
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::IBeamCursor);
    // The default cursor means no override at all in Qt. Setting it also leaves the cursor as the
    // check at the top of this test expects to find it.
    ui::Screen::setCursor(ui::crDefault);
    QVERIFY(!QApplication::overrideCursor());
}

void TestForm::processMessagesPaintsWhatTheWaitingEventsChanged()
{
    SampleForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *note = form.control<ui::Label>("Note");
    note->hide();
    // Lets the hide and any paints still waiting finish before counting starts.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1000);
    testing_windows::PaintCount paints(note);
    // A control shown, then one whose text changed: each is painted by the one call.
    note->show();
    m_application->ProcessMessages();
    // The count is a running total, so 1 here and 2 below mean exactly one paint for each
    // ProcessMessages() call.
    QCOMPARE(paints.of(note), 1);
    note->setText(QStringLiteral("Another note"));
    m_application->ProcessMessages();
    QCOMPARE(paints.of(note), 2);
}

// Supplies main() with the QApplication that the widgets need. The moc output is included below
// because a Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestForm)
#include "TestForm.moc"
