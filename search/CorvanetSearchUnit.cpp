// SPDX-License-Identifier: MIT
// The search window's stored layout and its handlers (see CorvanetSearchUnit.h).
#include "CorvanetSearchUnit.h"

#include "TitleSearch.h"

#include <Ansi.h>
#include <Application.h>
#include <FormPrinter.h>
#include <Guard.h>
#include <MessageBox.h>
#include <Screen.h>
#include <corvanetUnit.h>

#include "online/Addresses.h"
#include "online/UrlOpener.h"

#include <exception>

TCorvanetSearch *CorvanetSearch = nullptr;

namespace {

const ui::FontSpec kWindowFont{"Arial", -13, ui::fsBold, ui::clWindowText};

const ui::FormLayout kLayout{
    .name = "CorvanetSearch",
    .caption = "Corvane Archive Search",
    .left = 191,
    .top = 108,
    .width = 936,
    .height = 594,
    .position = ui::Position::MainFormCenter,
    .color = ui::clBtnFace,
    .font = kWindowFont,
    .pixelsPerInch = 96,
    .textHeight = 16,
};

const ui::ColumnLayout kGridColumns[] = {
    {"MO", "Month"},
    {"YEAR", "Year"},
    {"PAGE", "Page"},
    {"TITLE", "Article Title"},
};

// The hints keep their stored spelling.
const ui::ControlLayout kControls[] = {
    {.name = "Label1", .kind = ui::ControlKind::Label, .left = 17, .top = 27, .width = 381, .height = 16,
     .text = "Search the database of Corvane title for the following"},
    {.name = "Label2", .kind = ui::ControlKind::Label, .left = 18, .top = 93, .width = 98, .height = 16,
     .text = "Search Results "},
    {.name = "Label3", .kind = ui::ControlKind::Label, .left = 136, .top = 93, .width = 341, .height = 16,
     .text = "(Double click on desired topic to view/print Corvane)",
     .font = ui::FontSpec{"Arial", -13, ui::fsItalic, ui::clWindowText}},
    {.name = "SearchingText", .kind = ui::ControlKind::Label, .left = 693, .top = 77, .width = 130, .height = 29,
     .text = "Searching", .font = ui::FontSpec{"Georgia", -24, ui::fsBold | ui::fsItalic, ui::clMaroon}},
    {.name = "SearchText", .kind = ui::ControlKind::Edit, .left = 16, .top = 48, .width = 809, .height = 24,
     .hint = "Enter the text that you wish to serach for in the Corvane Article List.  "
             "Then Click on the Find it burron.",
     .showHint = true, .tabOrder = 0},
    {.name = "FindButton", .kind = ui::ControlKind::Button, .left = 830, .top = 48, .width = 75, .height = 25,
     .text = "&Find it",
     .hint = "Click here to find any artcile that contaiins the text you have entered.",
     .showHint = true, .tabOrder = 1},
    {.name = "ExitButton", .kind = ui::ControlKind::Button, .left = 830, .top = 88, .width = 75, .height = 25,
     .text = "E&xit", .hint = "Exit this system", .showHint = true, .tabOrder = 2},
    {.name = "DBGrid1", .kind = ui::ControlKind::DBGrid, .left = 16, .top = 112, .width = 809, .height = 445,
     .hint = "Double-click on the desired article to View/Print the Corvane.  You must have internet connection.",
     .showHint = true, .tabOrder = 3, .font = kWindowFont,
     .titleFont = ui::FontSpec{"Arial", -13, ui::fsBold, ui::clWhite}, .fixedColor = ui::clMaroon,
     .columns = kGridColumns},
    {.name = "Button1", .kind = ui::ControlKind::Button, .left = 832, .top = 488, .width = 75, .height = 25,
     .text = "Print Screen", .hint = "Print the screen on your default printer", .showHint = true,
     .tabOrder = 4, .font = ui::FontSpec{"Arial", -11, ui::fsBold, ui::clWindowText}},
};

void processMessages()
{
    ui::Application *application = ui::Application::instance();
    Q_ASSERT(application);
    application->ProcessMessages();
}

// The article table's display suspended for a title search. Each DisableControls is undone by
// exactly one EnableControls, on every way out of the search, so the main window's grid never
// stays detached from its table. When a failure cuts the scan short (the object ends while the
// display is still suspended), the search's end is also restored: the results row appended and
// not yet posted is cancelled (rows posted before stay), the "Searching" notice is hidden and
// the article table goes back to its first record, as after a normal search.
class ScanSuspension {
public:
    ScanSuspension(data::Table *articles, data::Table *results, QWidget *notice)
        : m_articles(articles)
        , m_results(results)
        , m_notice(notice)
    {
        m_articles->DisableControls();
    }

    ~ScanSuspension()
    {
        if (!m_suspended)
            return;
        if (m_results->State() == data::dsInsert)
            m_results->Cancel();
        m_notice->hide();
        if (m_articles->Active()) {
            // The failure that ended the scan is the one the user is shown; should moving back
            // fail too, the table stays where the scan stopped.
            try {
                m_articles->First();
            } catch (const std::exception &) {
            }
        }
        m_articles->EnableControls();
    }

    ScanSuspension(const ScanSuspension &) = delete;
    ScanSuspension &operator=(const ScanSuspension &) = delete;

    void EnableControls()
    {
        m_suspended = false;
        m_articles->EnableControls();
    }

private:
    data::Table *m_articles;
    data::Table *m_results;
    QWidget *m_notice;
    bool m_suspended = true;
};

} // namespace

TCorvanetSearch::TCorvanetSearch(QWidget *owner)
    : ui::Form(kLayout, kControls, owner)
{
    Label1 = control<ui::Label>("Label1");
    SearchText = control<QLineEdit>("SearchText");
    FindButton = control<QPushButton>("FindButton");
    ExitButton = control<QPushButton>("ExitButton");
    DBGrid1 = control<ui::DBGrid>("DBGrid1");
    Label2 = control<ui::Label>("Label2");
    Label3 = control<ui::Label>("Label3");
    SearchingText = control<ui::Label>("SearchingText");
    Button1 = control<QPushButton>("Button1");

    // The platform's default options without editing and without the delete question.
    DBGrid1->setOptions(ui::dgTitles | ui::dgIndicator | ui::dgColumnResize | ui::dgColLines | ui::dgRowLines |
                        ui::dgTabs | ui::dgCancelOnExit);
    Q_ASSERT(CorvanetMain);
    DBGrid1->setDataSource(CorvanetMain->SerachSource);

    ui::connectHandler(this, &ui::Form::activated, this, &TCorvanetSearch::FormActivate);
    ui::connectHandler(FindButton, &QPushButton::clicked, this, &TCorvanetSearch::FindButtonClick);
    ui::connectHandler(ExitButton, &QPushButton::clicked, this, &TCorvanetSearch::ExitButtonClick);
    ui::connectHandler(DBGrid1, &ui::DBGrid::dblClick, this, &TCorvanetSearch::DBGrid1DblClick);
    ui::connectHandler(Button1, &QPushButton::clicked, this, &TCorvanetSearch::Button1Click);
}

void TCorvanetSearch::FormActivate(QObject *)
{
    CorvanetMain->SearchTable->EmptyTable();
    CorvanetMain->SearchTable->setActive(true);
    SearchingText->hide();
}

void TCorvanetSearch::FindButtonClick(QObject *)
{
    if (SearchText->text().isEmpty()) {
        ui::ShowMessage(QStringLiteral("Please enter a subject to search for"));
        SearchText->setFocus();
        return;
    }
    data::Table *articles = CorvanetMain->CorvanetTable;
    data::Table *results = CorvanetMain->SearchTable;
    Found = false;
    SearchingText->show();
    ScanSuspension scan(articles, results, SearchingText);
    processMessages();
    articles->First();
    const QByteArray pattern = search::searchPattern(SearchText->text());
    // One sequential pass finds the matching records; their rows are appended and posted in
    // the tag's order and reach the results file together at the end of the scan.
    Found = search::appendMatches(*articles, *results, pattern);
    if (!Found)
        ui::ShowMessage(QStringLiteral("Your subject was not found"));
    SearchingText->hide();
    articles->First();
    scan.EnableControls();
    processMessages();
}

void TCorvanetSearch::ExitButtonClick(QObject *)
{
    CorvanetMain->SearchTable->setActive(false);
    close();
}

void TCorvanetSearch::DBGrid1DblClick(QObject *)
{
    const QString year = CorvanetMain->SearchTable->FieldByName(QStringLiteral("YEAR"))->AsString();
    const QString mo = CorvanetMain->SearchTable->FieldByName(QStringLiteral("MO"))->AsString();
    const std::string address =
        online::issueDocumentAddress(data::toAnsi(year).toStdString(), data::toAnsi(mo).toStdString());
    const ui::CursorSaver hourGlass(ui::crHourGlass);
    online::urlOpener().open(address);
}

void TCorvanetSearch::Button1Click(QObject *)
{
    ui::FormPrinter::Print(this);
}
