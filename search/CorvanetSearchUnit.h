// SPDX-License-Identifier: MIT
// CorvanetSearchUnit: the search window, a modal window in which the reader searches the article
// titles for a word or phrase, sees the matches in the results grid, deletes results, opens an
// article's issue and prints the window. It owns no table: its handlers reach the article table,
// the results table and the results' data source through the main window, CorvanetMain.
#pragma once

#include <DBGrid.h>
#include <Form.h>
#include <Label.h>

#include <QLineEdit>
#include <QPushButton>

class TCorvanetSearch : public ui::Form {
    Q_OBJECT
public:
    // Builds the window from its stored layout, owned by owner, and shows the results table in
    // DBGrid1 through CorvanetMain->SerachSource; the main window must exist.
    explicit TCorvanetSearch(QWidget *owner = nullptr);

    // The components, in their stored declaration order; all are owned by the window.
    ui::Label *Label1;
    QLineEdit *SearchText;
    QPushButton *FindButton;
    QPushButton *ExitButton;
    ui::DBGrid *DBGrid1;
    ui::Label *Label2;
    ui::Label *Label3;
    ui::Label *SearchingText;
    QPushButton *Button1;

    // Once per opening: empties the results table, opens it and hides the "Searching" notice. A
    // failure skips the rest (the table stays closed and the notice visible).
    void FormActivate(QObject *sender);
    // The title search: appends every article whose title contains the search text to the
    // results table and leaves the article table on its first record.
    void FindButtonClick(QObject *sender);
    // Exit: closes the results table, then the window.
    void ExitButtonClick(QObject *sender);
    void DBGrid1DblClick(QObject *sender);
    // Print Screen: prints the window's image on the default printer.
    void Button1Click(QObject *sender);

private:
    bool Found = false; // the current title search has found an article
};

// The search window the main window's Find button made, while it is open.
extern TCorvanetSearch *CorvanetSearch;
