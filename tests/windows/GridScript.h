// SPDX-License-Identifier: MIT
// Drives a grid as a user does, from a short script: key names ("Down", "Ctrl+End", "Shift+Tab"),
// quoted text typed key by key ('3'), and mouse actions on cells ("click:2,1" presses and releases
// the left button on row 2, column 1; "dclick:2,1" is a whole double-click there). Keys go to the
// widget that has the keyboard focus (the grid or its open editor).
#pragma once

#include <DBGrid.h>

#include <QApplication>
#include <QHash>
#include <QString>
#include <QTest>

namespace grid_script {

inline Qt::Key keyNamed(const QString &name)
{
    static const QHash<QString, Qt::Key> keys = {
        {"Up", Qt::Key_Up},         {"Down", Qt::Key_Down},       {"Left", Qt::Key_Left},
        {"Right", Qt::Key_Right},   {"Home", Qt::Key_Home},       {"End", Qt::Key_End},
        {"PgUp", Qt::Key_PageUp},   {"PgDn", Qt::Key_PageDown},   {"Tab", Qt::Key_Tab},
        {"Enter", Qt::Key_Return},  {"Esc", Qt::Key_Escape},      {"F2", Qt::Key_F2},
        {"Ins", Qt::Key_Insert},    {"Del", Qt::Key_Delete},      {"BkSp", Qt::Key_Backspace},
    };
    return keys.value(name, Qt::Key_unknown);
}

inline QPoint cellCentre(ui::DBGrid *grid, const QString &cell)
{
    const QStringList parts = cell.split(QLatin1Char(','));
    return grid->visualRect(grid->model()->index(parts.value(0).toInt(), parts.value(1).toInt())).center();
}

// Runs script on grid; a token it does not know fails the test.
inline void run(ui::DBGrid *grid, const QString &script)
{
    for (const QString &token : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (token.startsWith(QLatin1String("click:"))) {
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellCentre(grid, token.mid(6)));
            continue;
        }
        if (token.startsWith(QLatin1String("dclick:"))) {
            // As the platform delivers it: press, release, then the second press as a double-click.
            const QPoint at = cellCentre(grid, token.mid(7));
            QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, at);
            QWidget *under = grid->viewport()->childAt(at);
            QWidget *target = under ? under : grid->viewport();
            const QPoint local = target->mapFrom(grid->viewport(), at);
            QTest::mouseDClick(target, Qt::LeftButton, {}, local);
            QTest::mouseRelease(target, Qt::LeftButton, {}, local);
            continue;
        }
        QWidget *focus = QApplication::focusWidget();
        QVERIFY2(focus, qPrintable(QStringLiteral("no widget has the focus at ") + token));
        if (token.startsWith(QLatin1Char('\''))) {
            QTest::keyClicks(focus, token.mid(1, token.size() - 2));
            continue;
        }
        Qt::KeyboardModifiers modifiers;
        QString name = token;
        for (;;) {
            if (name.startsWith(QLatin1String("Ctrl+")))
                modifiers |= Qt::ControlModifier;
            else if (name.startsWith(QLatin1String("Shift+")))
                modifiers |= Qt::ShiftModifier;
            else
                break;
            name = name.mid(name.indexOf(QLatin1Char('+')) + 1);
        }
        const Qt::Key key = keyNamed(name);
        QVERIFY2(key != Qt::Key_unknown, qPrintable(QStringLiteral("unknown key ") + token));
        QTest::keyClick(focus, key, modifiers);
    }
}

} // namespace grid_script
