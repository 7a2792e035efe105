#!/usr/bin/python3
# The windows as a screen reader reads them over the accessibility bus (AT-SPI). Runs inside a
# private session bus (dbus-run-session), which starts the accessibility bus on demand; the
# program runs on an Xvfb server of its own with the xcb platform, over a copy of the supplied
# archive, and is driven through AT-SPI actions alone, as a blind reader's screen reader drives it.
# Usage: dbus-run-session -- atspi_test.py CORVANE_ARCHIVE CORVANE_DBF ARCHIVE_DIR
import csv
import io
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402

PROGRAM, TOOL, ARCHIVE = sys.argv[1:4]
TABLES = ["RAZADADE.DBF", "RAZADADE.MDX", "Search.DBF", "Search.MDX"]
MAIN_GRID_HINT = "Double-Click on any line for which you wish to see the Corvane"
SEARCH_TEXT_HINT = ("Enter the text that you wish to serach for in the Corvane Article List.  "
                    "Then Click on the Find it burron.")
SEARCH_GRID_HINT = ("Double-click on the desired article to View/Print the Corvane.  "
                    "You must have internet connection.")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=30.0):
    """Polls probe() (dispatching AT-SPI events meanwhile) until it gives a true value."""
    deadline = time.monotonic() + timeout
    while True:
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)
        try:
            value = probe()
        except GLib.Error:
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.1)


def fresh(accessible):
    accessible.clearCache()
    return accessible


def children(accessible):
    fresh(accessible)
    return [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]


def descendants(accessible, role=None):
    """The showing descendants (a table's cells left out), depth first."""
    found = []
    for child in children(accessible):
        if child is None or not child.getState().contains(pyatspi.STATE_SHOWING):
            continue
        if role is None or child.getRole() == role:
            found.append(child)
        if child.getRole() != pyatspi.ROLE_TABLE:
            found.extend(descendants(child, role))
    return found


def window(app, role, name):
    for child in children(app):
        if child is not None and child.getRole() == role and child.name == name \
                and child.getState().contains(pyatspi.STATE_SHOWING):
            return child
    return None


def by_name(accessibles, name):
    matches = [a for a in accessibles if a.name == name]
    check(len(matches) == 1, "expected one '%s' among %s" % (name, [a.name for a in accessibles]))
    return matches[0]


def press(accessible):
    action = accessible.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    check("Press" in names, "'%s' offers no Press action: %s" % (accessible.name, names))
    action.doAction(names.index("Press"))


def label_texts_are_spoken(frame):
    """The names the labels are spoken by; where a label offers its text too, the two agree."""
    labels = descendants(frame, pyatspi.ROLE_LABEL)
    check(labels, "no labels in " + frame.name)
    for label in labels:
        try:
            text = label.queryText().getText(0, -1)
        except NotImplementedError:
            continue
        check(label.name == text, "label named '%s' shows '%s'" % (label.name, text))
    return [label.name for label in labels]


def table_column(table, title):
    t = fresh(table).queryTable()
    titles = [t.getColumnDescription(c) for c in range(t.nColumns)]
    check(title in titles, "no column '%s' in %s" % (title, titles))
    return titles.index(title)


def cell_texts(table, column):
    t = fresh(table).queryTable()
    return [t.getAccessibleAt(r, column).name for r in range(t.nRows)]


def main():
    scratch = tempfile.mkdtemp()
    server = program = None
    try:
        for name in TABLES:
            shutil.copy(os.path.join(ARCHIVE, name), scratch)
        dump = subprocess.run([TOOL, "dump", os.path.join(scratch, "RAZADADE.DBF"), "--tag", "Key"],
                              check=True, capture_output=True, text=True).stdout
        first = next(csv.DictReader(io.StringIO(dump)))

        read_fd, write_fd = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                                   "-nolisten", "tcp"], pass_fds=[write_fd])
        os.close(write_fd)
        with os.fdopen(read_fd) as display:
            number = display.readline().strip()
        check(number, "Xvfb did not start")
        env = dict(os.environ, DISPLAY=":" + number, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        program = subprocess.Popen([PROGRAM], cwd=scratch, env=env)

        desktop = pyatspi.Registry.getDesktop(0)
        app = wait_for("the program on the accessibility bus", lambda: next(
            (a for a in children(desktop) if a is not None and a.name == "corvane-archive"), None))

        # The main window: the grid by its hint, the buttons by their text (without the access
        # key's ampersand), their hints as descriptions, the labels by their changing text.
        main_window = wait_for("the main window", lambda: window(app, pyatspi.ROLE_FRAME, "Corvane Archive Maintenance"))
        last_update = "Last Update was on %s/%s" % (first["MO"], first["YEAR"])
        wait_for("'%s'" % last_update, lambda: last_update in label_texts_are_spoken(main_window))
        grid = by_name(descendants(main_window, pyatspi.ROLE_TABLE), MAIN_GRID_HINT)
        buttons = descendants(main_window, pyatspi.ROLE_PUSH_BUTTON)
        check(sorted(b.name for b in buttons) == ["Exit", "Find", "Update"], [b.name for b in buttons])
        check(by_name(buttons, "Find").description == "Click here to view the search screen",
              by_name(buttons, "Find").description)
        titles = wait_for("the article rows", lambda: cell_texts(grid, table_column(grid, "Corvane Artilce Title")))
        check(titles[0] == first["TITLE"], "first row reads '%s', not '%s'" % (titles[0], first["TITLE"]))

        # The search window, opened with the Find button.
        press(by_name(buttons, "Find"))
        search = wait_for("the search window", lambda: window(app, pyatspi.ROLE_FRAME, "Corvane Archive Search"))
        texts = wait_for("the text box", lambda: descendants(search, pyatspi.ROLE_TEXT))
        check([t.name for t in texts] == [SEARCH_TEXT_HINT], [t.name for t in texts])
        results = by_name(descendants(search, pyatspi.ROLE_TABLE), SEARCH_GRID_HINT)
        check(fresh(results).queryTable().nRows == 0, "the results grid is not empty")
        search_buttons = descendants(search, pyatspi.ROLE_PUSH_BUTTON)
        check(sorted(b.name for b in search_buttons) == ["Exit", "Find it", "Print Screen"],
              [b.name for b in search_buttons])
        labels = label_texts_are_spoken(search)
        for text in ["Search the database of Corvane title for the following",
                     "(Double click on desired topic to view/print Corvane)"]:
            check(text in labels, "no label '%s' in %s" % (text, labels))
        check("Searching" not in labels, "the hidden 'Searching' notice is shown to the screen reader")

        # A message box is an alert that speaks its caption and text, and is answered by its button.
        press(by_name(search_buttons, "Find it"))
        alert = wait_for("the message box", lambda: window(app, pyatspi.ROLE_ALERT, "Corvane Archive"))
        check(alert.description == "Please enter a subject to search for", alert.description)
        check("Please enter a subject to search for" in label_texts_are_spoken(alert), "the box's text is not spoken")
        ok = by_name(descendants(alert, pyatspi.ROLE_PUSH_BUTTON), "OK")
        press(ok)
        wait_for("the box to close", lambda: window(app, pyatspi.ROLE_ALERT, "Corvane Archive") is None)

        # Typing through the text interface and pressing Find it fills the results grid.
        check(texts[0].queryEditableText().setTextContents("tax"), "the text box refused text")
        press(by_name(search_buttons, "Find it"))
        found = wait_for("the results", lambda: cell_texts(results, table_column(results, "Article Title")))
        for title in found:
            check("tax" in title.lower(), "result '%s' does not hold 'tax'" % title)

        press(by_name(search_buttons, "Exit"))
        wait_for("the search window to close", lambda: window(app, pyatspi.ROLE_FRAME, "Corvane Archive Search") is None)
        press(by_name(buttons, "Exit"))
        check(program.wait(timeout=30) == 0, "the program ended with status %s" % program.returncode)
        program = None
        print("accessibility test passed")
        return 0
    except Failure as failure:
        print("FAIL:", failure, file=sys.stderr)
        return 1
    finally:
        for process in (program, server):
            if process is not None and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                process.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
