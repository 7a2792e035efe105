// SPDX-License-Identifier: MIT
// corvanetUnit: the main window. It shows the article table in its grid, owns both table
// components, both data sources and their fields (the search window reaches them through
// CorvanetMain), opens the article table at its first activation and ends the program.
#pragma once

#include <DBGrid.h>
#include <DataSource.h>
#include <Form.h>
#include <Image.h>
#include <Label.h>
#include <StringField.h>
#include <Table.h>

#include <QPushButton>

#include <string>

class TCorvanetMain : public ui::Form {
    Q_OBJECT
public:
    // Builds the window from its stored layout; both tables are closed.
    explicit TCorvanetMain(QWidget *owner = nullptr);

    // The components, in their stored declaration order; all are owned by the window.
    data::DataSource *CorvanetSource;
    data::Table *CorvanetTable;
    ui::DBGrid *CorvanetGrid;
    data::StringField *CorvanetTableMO;
    data::StringField *CorvanetTableYEAR;
    data::StringField *CorvanetTableMONTH;
    data::StringField *CorvanetTableTITLE;
    data::StringField *CorvanetTablePAGE;
    data::StringField *CorvanetTableSHORTTITLE;
    data::StringField *CorvanetTableKEY;
    QPushButton *FindButton;
    QPushButton *Button4;
    data::DataSource *SerachSource; // the name is kept as the stored forms use it
    data::Table *SearchTable;
    data::StringField *StringField1;
    data::StringField *StringField2;
    data::StringField *StringField3;
    data::StringField *StringField4;
    data::StringField *StringField5;
    data::StringField *StringField6;
    data::StringField *StringField7;
    ui::Image *Image1;
    ui::Image *Image2;
    ui::Label *Label1;
    ui::Label *Label2;
    ui::Label *lastUpdate;
    QPushButton *UpdateButton;

    // Exit: closes the article table (an unposted edit is lost), then the window.
    void Button4Click(QObject *sender);
    // First activation: opens the article table and shows the month and year of its first
    // record in lastUpdate.
    void FormActivate(QObject *sender);
    void FindButtonClick(QObject *sender);
    // Opens the issue document of the current article in the desktop's browser, with the
    // hourglass shown meanwhile; the cursor is restored on every way out.
    void CorvanetGridDblClick(QObject *sender);
    // After a Yes to its question: closes the article table, downloads the table file and its
    // index into a staging folder beside them, reports each download, installs the pair only
    // when both arrived whole and valid, and opens the table again.
    void UpdateButtonClick(QObject *sender);
    void CorvanetGridColExit(QObject *sender);
};

// The main window, from its creation to the end of the run.
extern TCorvanetMain *CorvanetMain;

// Downloads address into fileName through the program's downloader; fileName is replaced only by
// a whole copy. Returns whether the file was stored. Shows nothing and throws nothing.
bool DownloadFile(std::string address, std::string fileName);
