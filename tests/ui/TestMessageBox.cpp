// SPDX-License-Identifier: MIT
// The message boxes and the exception guard: texts, captions, icons, buttons, the default and
// Esc buttons, the close box, placement and modality, driven through the test seam.
#include <Application.h>
#include <Guard.h>
#include <MessageBox.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <stdexcept>

using ui::MessageBoxSeam;

// The tests open real message boxes and drive them through a seam that queues a key, an answer or
// a close before the box appears and records what each box looked like. The order matters: queue
// first, then open the box, then take the records, because opening a box blocks until it is
// answered. Callbacks given to the seam look at the live dialog, while the records are checked
// after it has gone. Each test starts with a new application object, whose title is the caption of
// plain messages and exception boxes.
class TestMessageBox : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void exceptionTextGetsFullStopByLastCharacter_data();
    void exceptionTextGetsFullStopByLastCharacter();
    void guardShowsExceptionInStopBoxAndGoesOn();
    void boxesHaveTheirButtonsDefaultsAndEscape_data();
    void boxesHaveTheirButtonsDefaultsAndEscape();
    void boxIsModalCentredAndWrapsAtHalfTheScreen();
    void strictSeamNeverBlocksOnAnUnexpectedBox();

private:
    ui::Application *m_application = nullptr;
};

void TestMessageBox::init()
{
    m_application = new ui::Application;
    m_application->Initialize();
    m_application->setTitle(QStringLiteral("Corvane Archive"));
    MessageBoxSeam::reset();
}

void TestMessageBox::cleanup()
{
    MessageBoxSeam::reset();
    delete m_application;
}

// The rows fix one rule: a full stop is added when the code of the last character is above that of
// the stop itself, 0x2E. So "a/" (0x2F) becomes "a/." and "a-" (0x2D) stays as it is. By the same
// rule "Why?" ends in "?.", while an exclamation mark, parenthesis, comma, blank or line break
// gets nothing.
void TestMessageBox::exceptionTextGetsFullStopByLastCharacter_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Table not found" << "Table not found.";
    QTest::newRow("digit") << "error $2108" << "error $2108.";
    QTest::newRow("question mark") << "Why?" << "Why?.";
    QTest::newRow("colon") << "Index:" << "Index:.";
    QTest::newRow("slash, just above the stop") << "a/" << "a/.";
    QTest::newRow("accented letter") << QStringLiteral("caf\u00e9") << QStringLiteral("caf\u00e9.");
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("exclamation mark") << "Stop!" << "Stop!";
    QTest::newRow("parenthesis") << "(error $2109)" << "(error $2109)";
    QTest::newRow("comma") << "one," << "one,";
    QTest::newRow("hyphen, just below the stop") << "a-" << "a-";
    QTest::newRow("blank") << "trailing " << "trailing ";
    QTest::newRow("line break") << "two\r\n" << "two\r\n";
    // Without a last character there is nothing to compare, and the text stays empty.
    QTest::newRow("empty") << "" << "";
}

void TestMessageBox::exceptionTextGetsFullStopByLastCharacter()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ui::exceptionBoxText(message), shown);
}

void TestMessageBox::guardShowsExceptionInStopBoxAndGoesOn()
{
    // Answers the box that guard opens for the exception; without it the call below would wait for
    // a user.
    MessageBoxSeam::answerNext(ui::mrOk);
    bool after = false;
    // guard catches the exception, shows it and returns false, so the caller goes on. The
    // assignment after the throw must never run.
    const bool returned = ui::guard([&] {
        throw std::runtime_error("CorvanetTable: Field 'MO' not found");
        after = true;
    });
    QVERIFY(!returned);
    QVERIFY(!after);
    const auto records = MessageBoxSeam::takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].caption, QStringLiteral("Corvane Archive"));
    QCOMPARE(records[0].text, QStringLiteral("CorvanetTable: Field 'MO' not found."));
    QCOMPARE(records[0].icon, ui::MessageIcon::Stop);
    QCOMPARE(records[0].buttons, QStringList{QStringLiteral("OK")});

    // Work that ends normally makes guard return true and open no box. The record list is empty
    // again because the earlier call took its contents.
    QVERIFY(ui::guard([] {}));
    QVERIFY(MessageBoxSeam::takeRecords().isEmpty());
}

void TestMessageBox::boxesHaveTheirButtonsDefaultsAndEscape_data()
{
    QTest::addColumn<int>("kind"); // 0 ShowMessage, 1 Yes/No, 2 OK/Cancel, 3 exception box
    // 0 can stand for the close box because none of the keys used in the rows has that value.
    QTest::addColumn<int>("action"); // a key, or 0 for the close box
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("defaultButton");
    QTest::addColumn<int>("result");

    const QStringList ok{"OK"};
    const QStringList yesNo{"&Yes", "&No"};
    const QStringList okCancel{"OK", "Cancel"};
    const int none = int(ui::MessageIcon::None);
    const int question = int(ui::MessageIcon::Question);
    const int stop = int(ui::MessageIcon::Stop);
    QTest::newRow("message, Enter") << 0 << int(Qt::Key_Return) << "Corvane Archive" << none << ok << "OK" << int(ui::mrOk);
    QTest::newRow("message, Esc") << 0 << int(Qt::Key_Escape) << "Corvane Archive" << none << ok << "OK" << int(ui::mrOk);
    // A box with a single OK button gives mrOk however it is closed.
    QTest::newRow("message, close box") << 0 << 0 << "Corvane Archive" << none << ok << "OK" << int(ui::mrOk);
    QTest::newRow("yes/no, Enter") << 1 << int(Qt::Key_Return) << "Confirm" << question << yesNo << "&Yes" << int(ui::mrYes);
    QTest::newRow("yes/no, Esc") << 1 << int(Qt::Key_Escape) << "Confirm" << question << yesNo << "&Yes" << int(ui::mrNo);
    // Esc and the close box differ here: Esc presses No, while the close box gives mrCancel
    // although the box has no Cancel button. With OK and Cancel both lead to mrCancel.
    QTest::newRow("yes/no, close box") << 1 << 0 << "Confirm" << question << yesNo << "&Yes" << int(ui::mrCancel);
    // Key_Enter is the key of the number pad, while the other rows press Key_Return; both must
    // press the default button.
    QTest::newRow("ok/cancel, Enter") << 2 << int(Qt::Key_Enter) << "Confirm" << question << okCancel << "OK" << int(ui::mrOk);
    QTest::newRow("ok/cancel, Esc") << 2 << int(Qt::Key_Escape) << "Confirm" << question << okCancel << "OK" << int(ui::mrCancel);
    QTest::newRow("ok/cancel, close box") << 2 << 0 << "Confirm" << question << okCancel << "OK" << int(ui::mrCancel);
    QTest::newRow("exception, Esc") << 3 << int(Qt::Key_Escape) << "Corvane Archive" << stop << ok << "OK" << int(ui::mrOk);
}

void TestMessageBox::boxesHaveTheirButtonsDefaultsAndEscape()
{
    QFETCH(int, kind);
    QFETCH(int, action);
    QFETCH(QString, caption);
    QFETCH(int, icon);
    QFETCH(QStringList, buttons);
    QFETCH(QString, defaultButton);
    QFETCH(int, result);

    QStringList shownButtons;
    // Runs while the box is open and the test function is blocked in the call below, so capturing
    // its locals by reference works. A failed check here leaves only the lambda; the test function
    // goes on afterwards.
    auto inspect = [&](QDialog *box) {
        for (QPushButton *button : box->findChildren<QPushButton *>())
            shownButtons << button->text();
        QCOMPARE(box->windowTitle(), caption);
        // The icon label must exist exactly when the box has an icon, so a null pointer is the
        // right answer for a plain message.
        QCOMPARE(box->findChild<QLabel *>(QStringLiteral("icon")) != nullptr, icon != int(ui::MessageIcon::None));
        auto *focused = qobject_cast<QPushButton *>(box->focusWidget());
        // Checked before use, since the cast gives null when the focus is not on a button.
        QVERIFY(focused);
        QCOMPARE(focused->text(), defaultButton);
        QVERIFY(focused->isDefault());
    };
    if (action)
        MessageBoxSeam::pressKeyNext(action, inspect);
    else
        MessageBoxSeam::closeNext(inspect);

    // Starts as mrNone, a value no row expects.
    int returned = ui::mrNone;
    switch (kind) {
    // The call's outcome is not read here, so mrOk is filled in to let the last comparison serve
    // every kind. The result the box really gave is checked through the record; case 3 does the
    // same.
    case 0: ui::ShowMessage(QStringLiteral("Your subject was not found")); returned = ui::mrOk; break;
    case 1: returned = ui::MessageDlg(QStringLiteral("Replace the list?"), ui::mtConfirmation, ui::mbYesNo); break;
    case 2: returned = ui::MessageDlg(QStringLiteral("Delete record?"), ui::mtConfirmation, ui::mbOKCancel); break;
    case 3: ui::guard([] { throw std::runtime_error("Record locked by another user"); }); returned = ui::mrOk; break;
    }

    const auto records = MessageBoxSeam::takeRecords();
    QCOMPARE(records.size(), 1);
    const MessageBoxSeam::Record &record = records[0];
    // Tells a box that really appeared from one the strict seam turned away.
    QVERIFY(record.shown);
    // The labels seen in the live dialog and those in the record are compared with the same list,
    // order included.
    QCOMPARE(shownButtons, buttons);
    QCOMPARE(record.buttons, buttons);
    QCOMPARE(record.caption, caption);
    QCOMPARE(int(record.icon), icon);
    QCOMPARE(record.defaultButton, defaultButton);
    QCOMPARE(int(record.result), result);
    QCOMPARE(returned, result);
}

void TestMessageBox::boxIsModalCentredAndWrapsAtHalfTheScreen()
{
    // A second visible window, so the box has something other than the screen it could wrongly be
    // centred on.
    QWidget other;
    other.resize(200, 100);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));

    // 400 words of five characters less the last blank make 1999 characters, enough to force line
    // breaks.
    const QString longText = QStringLiteral("word ").repeated(400).trimmed();
    bool modal = false;
    int labelWidth = 0;
    // Modality and label width can only be read while the box is open, so they are kept in locals
    // and checked after it has closed.
    MessageBoxSeam::pressKeyNext(Qt::Key_Return, [&](QDialog *box) {
        modal = QApplication::activeModalWidget() == box && box->windowModality() == Qt::ApplicationModal;
        labelWidth = box->findChild<QLabel *>(QStringLiteral("text"))->width();
    });
    ui::ShowMessage(longText);

    const auto records = MessageBoxSeam::takeRecords();
    QCOMPARE(records.size(), 1);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QVERIFY(modal);
    QCOMPARE(records[0].wrapWidth, screen.width() / 2);
    // One pixel of tolerance for rounding the half width; the centre checks below allow the same
    // for odd sizes.
    QVERIFY(labelWidth <= screen.width() / 2 + 1);
    QVERIFY(labelWidth > screen.width() / 2 - 60); // the words fill the lines up to the limit
    QVERIFY(qAbs(records[0].geometry.center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(records[0].geometry.center().y() - screen.center().y()) <= 1);
}

void TestMessageBox::strictSeamNeverBlocksOnAnUnexpectedBox()
{
    // init leaves strict mode alone, so this test turns it on itself.
    MessageBoxSeam::setStrict(true);
    // No answer is queued, yet the call must return at once. It gives mrCancel, a result that
    // neither Yes nor No produces, and the record marks the box as unexpected and not shown.
    QCOMPARE(ui::MessageDlg(QStringLiteral("Replace the list?"), ui::mtConfirmation, ui::mbYesNo), ui::mrCancel);
    const auto records = MessageBoxSeam::takeRecords();
    QCOMPARE(records.size(), 1);
    QVERIFY(records[0].unexpected);
    QVERIFY(!records[0].shown);
}

QTEST_MAIN(TestMessageBox)
#include "TestMessageBox.moc"
