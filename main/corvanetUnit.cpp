// SPDX-License-Identifier: MIT
// The main window's stored layout, its handlers and DownloadFile (see corvanetUnit.h).
#include "corvanetUnit.h"

#include <Ansi.h>
#include <CorvanetSearchUnit.h>
#include <Guard.h>
#include <MessageBox.h>
#include <Screen.h>
#include <SysUtils.h>
#include <TableFiles.h>

#include "online/Addresses.h"
#include "online/Downloader.h"
#include "online/TablePairUpdate.h"
#include "online/UpdateTexts.h"
#include "online/UrlOpener.h"

// Builds the main window from the constant layouts, ties it to the article table and handles its
// buttons and grid. The handlers share CorvanetTable: activation opens it, the grid handlers work
// on its current record, and an update closes it while its files may be replaced. An update judges
// each download by opening the staged files as tables whose fields are copied from the live one.
// Controls and fields are matched by name, so a name used in the layouts must stay the same in the
// constructor and the handlers.
TCorvanetMain *CorvanetMain = nullptr;

namespace {

// Shared by the form and the grid's cells, so a change here alters both.
const ui::FontSpec kWindowFont{"Arial", -13, ui::fsBold, ui::clWindowText};

// Handed with kControls to the ui::Form constructor, which runs before the body of the window's
// own constructor.
const ui::FormLayout kLayout{
    .name = "CorvanetMain",
    .caption = "Corvane Archive Maintenance",
    .left = 200,
    .top = 107,
    .width = 1000,
    .height = 754,
    .position = ui::Position::ScreenCenter,
    .color = ui::clBtnFace,
    .font = kWindowFont,
    .pixelsPerInch = 96,
    .textHeight = 16,
};

// The first string of each entry is the name of a field that the constructor adds to
// CorvanetTable, so renaming a field means changing both places. KEY and MONTH give no title of
// their own.
const ui::ColumnLayout kGridColumns[] = {
    {"MO", "Month"},
    {"YEAR", "Year"},
    {"PAGE", "Page"},
    {"TITLE", "Corvane Artilce Title"},
    {"SHORTTITLE", "ShortTitle"},
    {"KEY", nullptr},
    {"MONTH", nullptr},
};

// The constructor fetches each of these controls by its name and expects a matching type, for
// example QPushButton for a Button entry. The tab order 0 to 3 runs from the grid through
// FindButton and Button4 to UpdateButton.
const ui::ControlLayout kControls[] = {
    {.name = "Image1", .kind = ui::ControlKind::Image, .left = 0, .top = 632, .width = 201, .height = 89,
     .picture = ":/corvane/images/Image1.jpg", .stretch = true},
    {.name = "Image2", .kind = ui::ControlKind::Image, .left = 209, .top = 632, .width = 200, .height = 89,
     .picture = ":/corvane/images/Image2.jpg", .stretch = true},
    {.name = "Label1", .kind = ui::ControlKind::Label, .left = 480, .top = 680, .width = 372, .height = 14,
     .text = "Version 1.1  Rev. 2019  Copyright \u00a9 Corvane Press. All rights reserved.",
     .font = ui::FontSpec{"Arial", -11, 0, ui::clWindowText}},
    {.name = "Label2", .kind = ui::ControlKind::Label, .left = 517, .top = 711, .width = 137, .height = 14,
     .text = "\"Every page worth keeping\"",
     .font = ui::FontSpec{"Georgia", -11, ui::fsItalic, ui::clMaroon}},
    {.name = "lastUpdate", .kind = ui::ControlKind::Label, .left = 480, .top = 640, .width = 128, .height = 16,
     .text = "Last Update was on "},
    {.name = "CorvanetGrid", .kind = ui::ControlKind::DBGrid, .left = 0, .top = 4, .width = 891, .height = 621,
     .hint = "Double-Click on any line for which you wish to see the Corvane", .showHint = true, .tabOrder = 0,
     .font = kWindowFont, .titleFont = ui::FontSpec{"Arial", -13, ui::fsBold, ui::clWhite},
     .fixedColor = ui::clMaroon, .border = false, .columns = kGridColumns},
    {.name = "FindButton", .kind = ui::ControlKind::Button, .left = 897, .top = 5, .width = 75, .height = 25,
     .text = "&Find", .hint = "Click here to view the search screen", .showHint = true, .tabOrder = 1},
    {.name = "Button4", .kind = ui::ControlKind::Button, .left = 900, .top = 80, .width = 75, .height = 25,
     .text = "E&xit", .hint = "Exit this system", .showHint = true, .tabOrder = 2},
    {.name = "UpdateButton", .kind = ui::ControlKind::Button, .left = 899, .top = 633, .width = 75, .height = 25,
     .text = "Update",
     .hint = "Click here if you wish to update the Artcile List.  You must have Internet connection.",
     .showHint = true, .tabOrder = 3},
};

// In an update, succeeded is the outcome of acceptTable or acceptIndex and not the bare download
// result, so a file that arrived but was refused is reported as a failure.
QString report(const std::string &address, bool succeeded)
{
    return QString::fromStdString(online::downloadReport(address, succeeded));
}

} // namespace

bool DownloadFile(std::string address, std::string fileName)
{
    // Any exception becomes false, because one passing through UpdateButtonClick would skip the
    // line that opens the article table again.
    try {
        return online::downloader().download(address, fileName);
    } catch (...) {
        return false;
    }
}

TCorvanetMain::TCorvanetMain(QWidget *owner)
    : ui::Form(kLayout, kControls, owner)
{
    // The file name must equal online::kTableFileName, or an update would replace a different file
    // from the one opened here. The last text is the tag that gives the record order, which
    // indexesTheTable also reads back through IndexName.
    CorvanetTable = new data::Table(QStringLiteral("CorvanetTable"), QStringLiteral("RAZADADE.DBF"),
                                    QStringLiteral("Key"), this);
    // The sizes are the field widths in characters. tableLike copies names, sizes and alignments
    // from these objects, so they also decide which downloaded tables are accepted.
    CorvanetTableMO = new data::StringField(CorvanetTable, QStringLiteral("MO"), 2, data::taCenter);
    CorvanetTableYEAR = new data::StringField(CorvanetTable, QStringLiteral("YEAR"), 4, data::taCenter);
    CorvanetTablePAGE = new data::StringField(CorvanetTable, QStringLiteral("PAGE"), 2, data::taCenter);
    CorvanetTableTITLE = new data::StringField(CorvanetTable, QStringLiteral("TITLE"), 254);
    CorvanetTableSHORTTITLE = new data::StringField(CorvanetTable, QStringLiteral("SHORTTITLE"), 50);
    CorvanetTableKEY = new data::StringField(CorvanetTable, QStringLiteral("KEY"), 10);
    CorvanetTableMONTH = new data::StringField(CorvanetTable, QStringLiteral("MONTH"), 10);
    CorvanetSource = new data::DataSource(CorvanetTable, this);
    CorvanetSource->setObjectName(QStringLiteral("CorvanetSource"));

    // Has the same seven fields, with the same widths and alignments, as the article table, but
    // its own file and tag.
    SearchTable = new data::Table(QStringLiteral("SearchTable"), QStringLiteral("Search.DBF"),
                                  QStringLiteral("KEY"), this);
    StringField1 = new data::StringField(SearchTable, QStringLiteral("MO"), 2, data::taCenter);
    StringField2 = new data::StringField(SearchTable, QStringLiteral("YEAR"), 4, data::taCenter);
    StringField3 = new data::StringField(SearchTable, QStringLiteral("PAGE"), 2, data::taCenter);
    StringField4 = new data::StringField(SearchTable, QStringLiteral("TITLE"), 254);
    StringField5 = new data::StringField(SearchTable, QStringLiteral("SHORTTITLE"), 50);
    StringField6 = new data::StringField(SearchTable, QStringLiteral("KEY"), 10);
    StringField7 = new data::StringField(SearchTable, QStringLiteral("MONTH"), 10);
    SerachSource = new data::DataSource(SearchTable, this);
    SerachSource->setObjectName(QStringLiteral("SerachSource"));

    // The base class has already built the controls from kControls, so these lookups only fill the
    // members.
    CorvanetGrid = control<ui::DBGrid>("CorvanetGrid");
    FindButton = control<QPushButton>("FindButton");
    Button4 = control<QPushButton>("Button4");
    Image1 = control<ui::Image>("Image1");
    Image2 = control<ui::Image>("Image2");
    Label1 = control<ui::Label>("Label1");
    Label2 = control<ui::Label>("Label2");
    lastUpdate = control<ui::Label>("lastUpdate");
    UpdateButton = control<QPushButton>("UpdateButton");

    CorvanetGrid->setDataSource(CorvanetSource);

    // Connected last, since the handlers use the table and control members set above.
    ui::connectHandler(this, &ui::Form::activated, this, &TCorvanetMain::FormActivate);
    ui::connectHandler(Button4, &QPushButton::clicked, this, &TCorvanetMain::Button4Click);
    ui::connectHandler(FindButton, &QPushButton::clicked, this, &TCorvanetMain::FindButtonClick);
    ui::connectHandler(UpdateButton, &QPushButton::clicked, this, &TCorvanetMain::UpdateButtonClick);
    ui::connectHandler(CorvanetGrid, &ui::DBGrid::dblClick, this, &TCorvanetMain::CorvanetGridDblClick);
    CorvanetGrid->setOnColExit(ui::handler(this, &TCorvanetMain::CorvanetGridColExit));
}

void TCorvanetMain::Button4Click(QObject *)
{
    CorvanetTable->setActive(false);
    close();
}

void TCorvanetMain::FormActivate(QObject *)
{
    CorvanetTable->setActive(true);
    // Opening the table leaves it on the first record in the order of its tag, so that record
    // supplies the date: MO 03 and YEAR 2019 give "Last Update was on 03/2019".
    const QString mo = CorvanetTable->FieldByName(QStringLiteral("MO"))->AsString();
    const QString year = CorvanetTable->FieldByName(QStringLiteral("YEAR"))->AsString();
    lastUpdate->setText(QStringLiteral("Last Update was on ") + mo + QLatin1Char('/') + year);
}

void TCorvanetMain::FindButtonClick(QObject *)
{
    // The search window exists only while it is shown. ShowModal returns once it is closed, and
    // the pointer is then cleared so that it does not keep pointing at a deleted window.
    CorvanetSearch = new TCorvanetSearch(this);
    CorvanetSearch->ShowModal();
    delete CorvanetSearch;
    CorvanetSearch = nullptr;
}

void TCorvanetMain::CorvanetGridDblClick(QObject *)
{
    const QString year = CorvanetTable->FieldByName(QStringLiteral("YEAR"))->AsString();
    const QString mo = CorvanetTable->FieldByName(QStringLiteral("MO"))->AsString();
    // The fields are turned into ANSI bytes first, because the address functions encode byte by
    // byte. UTF-8 would give other codes for letters outside ASCII.
    const std::string address =
        online::issueDocumentAddress(data::toAnsi(year).toStdString(), data::toAnsi(mo).toStdString());
    const ui::CursorSaver hourGlass(ui::crHourGlass);
    online::urlOpener().open(address);
}

void TCorvanetMain::UpdateButtonClick(QObject *)
{
    if (ui::MessageDlg(QString::fromLatin1(online::updateText(online::UpdateText::UpdateQuestion)),
                       ui::mtConfirmation, ui::mbYes | ui::mbNo, 0) == ui::mrYes) {
        CorvanetTable->setActive(false);
        // Both files land in a staging folder and replace the live pair together or not at all.
        online::TablePairUpdate update(online::kTableFileName, online::kIndexFileName);
        const std::string tableAddress = online::tableFileAddress();
        const bool tableArrived = update.acceptTable(
            DownloadFile(tableAddress, update.stagedTable()), [this](const std::string &table) {
                return data::holdsFieldsOf(*CorvanetTable, table);
            });
        ui::ShowMessage(report(tableAddress, tableArrived));
        const std::string indexAddress = online::indexFileAddress();
        const bool indexArrived = update.acceptIndex(
            DownloadFile(indexAddress, update.stagedIndex()),
            [this](const std::string &table, const std::string &) {
                return data::indexesTable(*CorvanetTable, table);
            });
        ui::ShowMessage(report(indexAddress, indexArrived));
    }
    CorvanetTable->setActive(true);
}

void TCorvanetMain::CorvanetGridColExit(QObject *)
{
    // Field values can be set only in an editing state. A record already being edited or inserted
    // keeps that state and the values entered so far.
    if (CorvanetTable->State() == data::dsBrowse)
        CorvanetTable->Edit();
    QString m = CorvanetTable->FieldByName(QStringLiteral("MO"))->AsString();
    // Fills a one-digit month to two places, so 3 becomes 03. An empty or two-character month is
    // left alone.
    if (m.length() == 1)
        m = QLatin1Char('0') + m;
    QString p = CorvanetTable->FieldByName(QStringLiteral("PAGE"))->AsString();
    if (ui::Trim(p).length() == 1)
        p = QLatin1Char('0') + p;
    CorvanetTable->FieldValues[QStringLiteral("MO")] = m;
    CorvanetTable->FieldValues[QStringLiteral("PAGE")] = p;
    const QString y = CorvanetTable->FieldByName(QStringLiteral("YEAR"))->AsString();
    // KEY is rebuilt from its three parts each time a column is left, so it follows any change to
    // them: YEAR 1987, MO 3 and PAGE 7 give 19870307. The filled m and p must be used here, or KEY
    // would differ from the stored MO and PAGE.
    CorvanetTable->FieldValues[QStringLiteral("KEY")] = y + m + p;
    // Stores the padded fields and the new KEY together as one record change.
    CorvanetTable->Post();
}
