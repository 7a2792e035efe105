// SPDX-License-Identifier: MIT
// The windows at other pixel densities. Each density runs in a process of its own, since Qt
// reads it once at start: 96, 144 and 192 pixels per inch (QT_FONT_DPI) with Qt's scaling on and
// off, and a device scale factor of 2 (QT_SCALE_FACTOR). Each process shows both windows over the
// supplied archive with a search for "land tax" done, takes their pictures and reports the
// controls' geometries; the controls must keep their places relative to the window and to each
// other, and their captions must fit. With CORVANE_PICTURE_DIR set, the pictures are kept there
// (main-window-<case>.png, search-window-<case>.png; docs/search-window.png is the 96dpi one).
#include <Application.h>
#include <Label.h>
#include <MessageBox.h>
#include <CorvanetSearchUnit.h>
#include <corvanetUnit.h>

#include "data/ArticleFiles.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

namespace {

const char *const kTables[] = {"RAZADADE.DBF", "RAZADADE.MDX", "Search.DBF", "Search.MDX"};

// Whether a control's caption fits inside it: a button's text without its access-key marker,
// a label's whole text.
bool captionFits(const QWidget *control)
{
    QString text;
    int room = control->width();
    if (auto *button = qobject_cast<const QAbstractButton *>(control)) {
        text = button->text().remove(QLatin1Char('&'));
        room -= 4;
    } else if (auto *label = qobject_cast<const QLabel *>(control)) {
        text = label->text();
    } else {
        return true;
    }
    return QFontMetrics(control->font()).horizontalAdvance(text) <= room;
}

QJsonObject describe(QWidget *window, const QString &picture)
{
    const QPixmap shot = window->grab();
    shot.save(picture);
    QJsonObject controls;
    for (QWidget *control : window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (control->objectName().isEmpty() || control->isWindow())
            continue;
        const QRect r = control->geometry();
        controls.insert(control->objectName(),
                        QJsonArray{r.x(), r.y(), r.width(), r.height(), captionFits(control),
                                   qobject_cast<ui::Label *>(control) != nullptr});
    }
    return QJsonObject{{"width", window->width()}, {"height", window->height()},
                       {"pictureWidth", shot.width()}, {"pictureHeight", shot.height()},
                       {"controls", controls}};
}

// The measuring process: both windows over a copy of the supplied archive, "land tax" searched.
int measure(int argc, char **argv, const QString &out)
{
    testing_data::WorkDir work;
    for (const char *table : kTables)
        std::filesystem::copy_file(std::filesystem::path(CORVANE_BINARY_DIR) / "assets" / table, table);
    ui::MessageBoxSeam::setStrict(true);
    QJsonObject report;
    {
        ui::Application application(argc, argv);
        application.Initialize();
        application.setTitle(QStringLiteral("Corvane Archive"));
        application.CreateForm(CorvanetMain);
        CorvanetMain->show();
        CorvanetMain->activateWindow();
        if (!QTest::qWaitFor([] { return CorvanetMain->CorvanetTable->Active(); }))
            return 3;
        QTest::qWait(50);
        report.insert("main", describe(CorvanetMain, out + "/main.png"));

        CorvanetSearch = new TCorvanetSearch(CorvanetMain);
        CorvanetSearch->show();
        CorvanetSearch->activateWindow();
        if (!QTest::qWaitFor([] { return CorvanetSearch->hasBeenActivated(); }))
            return 3;
        QTest::qWait(0);
        CorvanetSearch->SearchText->setText(QStringLiteral("land tax"));
        QTest::mouseClick(CorvanetSearch->FindButton, Qt::LeftButton);
        if (!QTest::qWaitFor([] { return CorvanetSearch->DBGrid1->model()->rowCount() > 0; }))
            return 3;
        QTest::qWait(50);
        report.insert("search", describe(CorvanetSearch, out + "/search.png"));
        report.insert("devicePixelRatio", CorvanetMain->devicePixelRatioF());
    }
    for (const auto &record : ui::MessageBoxSeam::takeRecords()) {
        std::fprintf(stderr, "unexpected box: %s\n", qPrintable(record.text));
        return 2;
    }
    QFile file(out + "/geometry.json");
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(report).toJson()) < 0)
        return 4;
    return 0;
}

} // namespace

class TestHiDpi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void controlsKeepTheirPlaces_data();
    void controlsKeepTheirPlaces();

private:
    // Runs the measuring process with the given density settings; fills report.
    void run(const QString &name, const QStringList &env, QJsonObject &report);

    QTemporaryDir m_dir;
    QJsonObject m_base; // at 96 pixels per inch
};

void TestHiDpi::run(const QString &name, const QStringList &env, QJsonObject &report)
{
    const QString out = m_dir.filePath(name);
    QVERIFY(QDir().mkpath(out));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *variable : {"QT_SCALE_FACTOR", "QT_FONT_DPI", "QT_SCREEN_SCALE_FACTORS",
                                 "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_ENABLE_HIGHDPI_SCALING"})
        environment.remove(QString::fromLatin1(variable));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QString &setting : env)
        environment.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--measure"), out});
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);

    QFile file(out + "/geometry.json");
    QVERIFY(file.open(QIODevice::ReadOnly));
    report = QJsonDocument::fromJson(file.readAll()).object();
    QVERIFY(report.contains("main") && report.contains("search"));

    const QString keep = qEnvironmentVariable("CORVANE_PICTURE_DIR");
    if (!keep.isEmpty()) {
        for (const char *window : {"main", "search"}) {
            const QString target = QStringLiteral("%1/%2-window-%3.png").arg(keep, QLatin1String(window), name);
            QFile::remove(target);
            QVERIFY(QFile::copy(QStringLiteral("%1/%2.png").arg(out, QLatin1String(window)), target));
        }
    }
}

void TestHiDpi::initTestCase()
{
    QVERIFY(m_dir.isValid());
    run(QStringLiteral("96dpi"), {QStringLiteral("QT_FONT_DPI=96")}, m_base);
}

void TestHiDpi::controlsKeepTheirPlaces_data()
{
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<double>("scale");      // size of the layout in window pixels against 96 ppi
    QTest::addColumn<double>("pixelRatio"); // device pixels per window pixel
    // Qt's own scaling: the density becomes a device pixel ratio, the layout stays as at 96 ppi
    // in window pixels and is drawn with more device pixels.
    QTest::newRow("144dpi") << QStringList{"QT_FONT_DPI=144"} << 1.0 << 1.5;
    QTest::newRow("192dpi") << QStringList{"QT_FONT_DPI=192"} << 1.0 << 2.0;
    QTest::newRow("scale2") << QStringList{"QT_FONT_DPI=96", "QT_SCALE_FACTOR=2"} << 1.0 << 2.0;
    // Without it the window sees the density itself: fonts scale by the ratio of the densities
    // and the layout by the ratio of the text heights.
    QTest::newRow("144dpi-unscaled") << QStringList{"QT_ENABLE_HIGHDPI_SCALING=0", "QT_FONT_DPI=144"} << 1.5 << 1.0;
    QTest::newRow("192dpi-unscaled") << QStringList{"QT_ENABLE_HIGHDPI_SCALING=0", "QT_FONT_DPI=192"} << 2.0 << 1.0;
}

void TestHiDpi::controlsKeepTheirPlaces()
{
    QFETCH(QStringList, env);
    QFETCH(double, scale);
    QFETCH(double, pixelRatio);
    QJsonObject report;
    run(QString::fromLatin1(QTest::currentDataTag()), env, report);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(report.value("devicePixelRatio").toDouble(), pixelRatio);

    for (const char *name : {"main", "search"}) {
        const QJsonObject base = m_base.value(name).toObject();
        const QJsonObject now = report.value(name).toObject();
        // The whole layout scales by one ratio, that of the window font's text heights, close to
        // the ratio of the densities.
        const double ratio = now.value("width").toDouble() / base.value("width").toDouble();
        QVERIFY2(qAbs(ratio - scale) <= 0.1 * scale, qPrintable(QStringLiteral("%1: ratio %2").arg(name).arg(ratio)));
        QVERIFY(qAbs(now.value("height").toDouble() - ratio * base.value("height").toDouble()) <= 2 + 0.005 * now.value("height").toDouble());
        // The pictures hold every device pixel of the window.
        QCOMPARE(now.value("pictureWidth").toInt(), qRound(now.value("width").toInt() * pixelRatio));
        QCOMPARE(now.value("pictureHeight").toInt(), qRound(now.value("height").toInt() * pixelRatio));

        const QJsonObject baseControls = base.value("controls").toObject();
        const QJsonObject controls = now.value("controls").toObject();
        QCOMPARE(controls.keys(), baseControls.keys());
        const QRect baseClient(0, 0, base.value("width").toInt(), base.value("height").toInt());
        const QRect client(0, 0, now.value("width").toInt(), now.value("height").toInt());
        auto rectOf = [](const QJsonValue &value) {
            const QJsonArray a = value.toArray();
            return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
        };
        for (const QString &control : controls.keys()) {
            const QString where = QStringLiteral("%1.%2").arg(QLatin1String(name), control);
            const QJsonArray entry = controls.value(control).toArray();
            const QRect b = rectOf(baseControls.value(control));
            const QRect r = rectOf(entry);
            const bool label = entry[5].toBool();
            // Positions scale with the layout; sizes too, but a label's follows its text as this
            // font renders at that size.
            const double sizeSlack = label ? 0.06 : 0.005;
            const std::pair<int, double> parts[] = {
                {r.x(), b.x() * ratio}, {r.y(), b.y() * ratio},
                {r.width(), b.width() * ratio}, {r.height(), b.height() * ratio}};
            for (int i = 0; i < 4; ++i) {
                const double slack = 2 + (i < 2 ? 0.005 : sizeSlack) * parts[i].second;
                QVERIFY2(qAbs(parts[i].first - parts[i].second) <= slack,
                         qPrintable(QStringLiteral("%1: %2 at 96 ppi, %3 here").arg(where).arg(
                             QDebug::toString(b), QDebug::toString(r))));
            }
            if (baseControls.value(control).toArray()[4].toBool())
                QVERIFY2(entry[4].toBool(), qPrintable(where + ": the caption no longer fits"));
            if (baseClient.contains(b))
                QVERIFY2(client.contains(r), qPrintable(where + ": leaves the window"));
            // Controls apart at 96 ppi stay apart, on the same side of each other. A label's text
            // grows with its font, by the ratio of the densities, while places grow by the ratio
            // of the text heights; so a label may reach a few pixels further than its place.
            const int reachX = label ? qCeil(0.03 * r.width()) : 0;
            const int reachY = label ? qCeil(0.03 * r.height()) : 0;
            for (const QString &other : controls.keys()) {
                const QRect ob = rectOf(baseControls.value(other));
                const QRect o = rectOf(controls.value(other));
                if (b.right() < ob.left())
                    QVERIFY2(r.right() <= o.left() + reachX, qPrintable(where + " runs into " + other));
                if (b.bottom() < ob.top())
                    QVERIFY2(r.bottom() <= o.top() + reachY, qPrintable(where + " runs into " + other));
            }
        }
    }
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--measure") == 0)
        return measure(argc, argv, QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestHiDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestHiDpi.moc"
