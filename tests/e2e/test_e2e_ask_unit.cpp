// End to end: the unit and reference changed at the window (ask_unit = yes), and the window left
// exactly as it is with the setting off; the real binary on a private X server.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "tests/harness/EndToEnd.h"
#include "tests/harness/RecordReader.h"

namespace {

const QString kDialogTitle = QStringLiteral("ユニットID");
const QRect kEditStatus(24, 16, 241, 20);
// Drawn by the window as it was before the unit could be changed at it.
const QString kReference = QStringLiteral(QT_TESTCASE_SOURCEDIR "/reference/%1");

void writeFile(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class AskUnit : public EndToEnd {
protected:
    void settings(const QByteArray& text) {
        writeFile(m_tool.labConfigPath("QM7_Cal/QM7_Cal.conf"), text);
    }
    // What the last run kept in force, as the next start reads it.
    QString keptPath() const {
        return QFileInfo(m_tool.recordPath()).absolutePath() + "/in-force.conf";
    }
    void keep(const QByteArray& unit, const QByteArray& reference) {
        writeFile(keptPath(), "unit = " + unit + "\nreference = " + reference + "\n");
    }
    QByteArray kept() const {
        QFile file(keptPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The windows of the copy but w: a box, a menu, a tooltip.
    QStringList othersOf(const QProcess* tool, const QString& w) {
        QStringList others = xdo({"search", "--all", "--onlyvisible", "--pid",
                                  QString::number(tool->processId()), "--class", "."})
                                 .split('\n', Qt::SkipEmptyParts);
        others.removeAll(w);
        return others;
    }
    // The dialog once it has the keyboard; empty when it did not come.
    QString dialogOf(const QProcess* tool) {
        const QString dialog = window(tool, kDialogTitle);
        if (!dialog.isEmpty()) {
            EXPECT_TRUE(waitUntil([&] { return focused() == dialog; }, 5s));
        }
        return dialog;
    }
    // A screenshot once two looks agree and done holds, the window being drawn.
    QImage settled(const QString& id, const QString& name,
                   const std::function<bool(const QImage&)>& done = {}) {
        QImage shot, last;
        waitUntil(
            [&] {
                last = shot;
                shot = QImage(screenshot(id, name)).convertToFormat(QImage::Format_RGB32);
                return !shot.isNull() && shot == last && (!done || done(shot));
            },
            10s);
        return shot;
    }
    // Rows of the record so far.
    qsizetype rows() {
        const auto read = readRecord(m_tool.recordPath());
        return read ? qsizetype(read->size()) : 0;
    }
};

// With ask_unit = no the window is the one it always was, pixel for pixel, a unit kept or not:
// idle, after the shortcut, and with its status line's menu open; a change asks for nothing.
TEST_F(AskUnit, OffTheWindowIsTheFixedOnePixelForPixel) {
    settings("ask_unit = no\n");
    keep("SN-KEPT", "R-7");
    SimProcess sim = startSim({"--calibration-ms", "0"});
    QProcess* tool = startTool();
    const QString w = mainWindowOf(tool);
    ASSERT_FALSE(w.isEmpty());
    // Inactive, with no caret and no selection anywhere (as the language test takes it).
    xdo({"windowfocus", "--sync", w});
    click(w, kEditFS.adjusted(kEditFS.width() / 2, 0, 0, 0));
    xdo({"key", "F2"});
    EXPECT_FALSE(waitUntil([&] { return !othersOf(tool, w).isEmpty(); }, 1s))
        << "something came up for the shortcut";
    xdo({"windowfocus", "--sync", rootWindow()});
    // Inactive once the FS box, which had the focus, looks as the load box, which never had it.
    const QRect left(0, 0, kEditFS.width() - 10, kEditFS.height());
    const QImage idle = settled(w, "ask-unit-off-idle.png", [&](const QImage& shot) {
        return shot.copy(left.translated(kEditFS.topLeft())) ==
               shot.copy(left.translated(kEdit1.topLeft()));
    });
    const QImage want =
        QImage(kReference.arg("window-idle.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(want.isNull());
    EXPECT_TRUE(idle == want) << "the idle window differs from the fixed one";

    // The status line's menu is the edit box's own.
    xdo({"windowfocus", "--sync", w});
    xdo({"mousemove", "--window", w, QString::number(kEditStatus.center().x()),
         QString::number(kEditStatus.center().y()), "click", "3"});
    QString menu;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QStringList others = othersOf(tool, w);
            menu = others.isEmpty() ? QString() : others.first();
            return !menu.isEmpty();
        },
        5s));
    const QImage menuShot = settled(menu, "ask-unit-off-status-menu.png");
    const QImage wantMenu =
        QImage(kReference.arg("status-menu.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(wantMenu.isNull());
    EXPECT_TRUE(menuShot == wantMenu) << "the status line's menu differs from the edit box's own";
    xdo({"key", "Escape"});
    ASSERT_TRUE(waitUntil([&] { return othersOf(tool, w).isEmpty(); }, 5s));

    // A change goes out at once, under no unit.
    click(w, kCheckBtn);
    ASSERT_TRUE(waitUntil([&] { return sim.received("D?"); }, 10s)) << sim.transcript().data();
    ASSERT_TRUE(clickUntil(
        w, kCalZeroBtn, [&] { return sim.received("CZ"); }, 20s, 3s));
    EXPECT_TRUE(window(tool, kDialogTitle, 0ms).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return rows() == 3; }, 10s));  // check, ahead, zero
    EXPECT_EQ(readRecord(m_tool.recordPath())->back().value("unit"), "");
    click(w, kQuitBtn);
    ASSERT_TRUE(tool->waitForFinished(10000));
    EXPECT_EQ(kept(), "unit = SN-KEPT\nreference = R-7\n");
}

// ask_unit = yes: every connection check asks first, the unit in force pre-filled and selected,
// so that the check's row (the unit's model and its FS value as found) names the unit on the
// line. Esc sends nothing and the next check asks again; Enter confirms the unit shown; at the
// next start a scan replaces it; a change asks nothing.
TEST_F(AskUnit, EveryCheckAsksWithTheUnitInForce) {
    settings("ask_unit = yes\n");
    keep("SN-KEPT", "R-7 cert. 1");
    SimProcess sim = startSim({"--calibration-ms", "0"});
    QProcess* tool = startTool();
    const QString w = window(tool, kMainTitle + QStringLiteral(" — SN-KEPT"));
    ASSERT_FALSE(w.isEmpty()) << "the kept unit is not in the caption";
    const int heard = sim.lines();
    click(w, kCheckBtn);
    QString dialog = dialogOf(tool);
    ASSERT_FALSE(dialog.isEmpty()) << "the check asked nothing";
    screenshot(dialog, "ask-unit-kept-unit.png");
    xdo({"key", "Escape"});
    ASSERT_TRUE(waitUntil([&] { return !viewable(dialog); }, 5s));
    EXPECT_EQ(sim.lines(), heard) << "sent on Esc: " << sim.transcript().data();
    EXPECT_EQ(rows(), 0);
    click(w, kCheckBtn);
    dialog = dialogOf(tool);
    ASSERT_FALSE(dialog.isEmpty()) << "Esc counted as an answer";
    xdo({"key", "Return"});
    ASSERT_TRUE(waitUntil([&] { return sim.received("D?"); }, 10s)) << sim.transcript().data();

    // The buttons turn enabled a moment after the unit saw "D?": a click before does nothing.
    ASSERT_TRUE(clickUntil(
        w, kCalZeroBtn, [&] { return sim.received("CZ"); }, 20s, 3s));
    EXPECT_TRUE(window(tool, kDialogTitle, 500ms).isEmpty()) << "a change asked";
    ASSERT_TRUE(waitUntil([&] { return rows() == 3; }, 10s));  // check, ahead, zero

    click(w, kQuitBtn);
    ASSERT_TRUE(tool->waitForFinished(10000));

    QProcess* next = startTool();
    const QString w2 = window(next, kMainTitle + QStringLiteral(" — SN-KEPT"));
    ASSERT_FALSE(w2.isEmpty());
    click(w2, kCheckBtn);
    dialog = dialogOf(next);
    ASSERT_FALSE(dialog.isEmpty()) << "the check after a start asked nothing";
    xdo({"type", "--delay", "5", "SN-0044"});
    xdo({"key", "Return"});
    ASSERT_TRUE(waitUntil([&] { return sim.count("D?") == 2; }, 10s)) << sim.transcript().data();
    ASSERT_TRUE(clickUntil(
        w2, kCalZeroBtn, [&] { return sim.count("CZ") == 2; }, 20s, 3s));
    ASSERT_TRUE(waitUntil([&] { return rows() == 6; }, 10s));
    EXPECT_FALSE(window(next, kMainTitle + QStringLiteral(" — SN-0044")).isEmpty());

    const auto record = readRecord(m_tool.recordPath());
    ASSERT_TRUE(record);
    const struct {
        std::size_t row;
        const char* operation;
        const char* unit;
    } expected[] = {{0, "接続確認", "SN-KEPT"},
                    {2, "ゼロ校正", "SN-KEPT"},
                    {3, "接続確認", "SN-0044"},
                    {5, "ゼロ校正", "SN-0044"}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.row);
        const QMap<QString, QString>& row = record->at(e.row);
        EXPECT_EQ(row.value("operation"), e.operation);
        EXPECT_EQ(row.value("unit"), e.unit);
        EXPECT_EQ(row.value("reference"), "R-7 cert. 1");
        EXPECT_EQ(row.value("outcome"), "done");
        // Each unit's own check identified it and read its FS value as found.
        if (QString(e.operation) == "接続確認") {
            EXPECT_EQ(row.value("identified"), "yes");
            EXPECT_EQ(row.value("fs_read"), "10000");
        }
    }
    EXPECT_EQ(sim.count("SON"), 2) << sim.transcript().data();
    EXPECT_TRUE(kept().contains("unit = \"SN-0044\"\n")) << kept().data();
}

// F2 opens the dialog while idle, the reference beside the ID; what it takes names the next rows
// and is kept, and the check's dialog has it. The status line's menu opens it too, once
// connected; Esc there sends and changes nothing, and the change after asks nothing.
TEST_F(AskUnit, TheShortcutAndTheStatusLinesMenuOpenTheDialog) {
    settings("ask_unit = yes\n");
    SimProcess sim = startSim({"--calibration-ms", "0"});
    QProcess* tool = startTool();
    const QString w = mainWindowOf(tool);
    ASSERT_FALSE(w.isEmpty());
    xdo({"windowfocus", "--sync", w});
    xdo({"key", "F2"});
    QString dialog = dialogOf(tool);
    ASSERT_FALSE(dialog.isEmpty()) << "F2 opened nothing while idle";
    xdo({"type", "--delay", "5", "SN-0050"});
    xdo({"key", "Tab"});
    xdo({"type", "--delay", "5", "R-9 cert. 12"});
    screenshot(dialog, "ask-unit-shortcut.png");
    xdo({"key", "Return"});
    EXPECT_FALSE(window(tool, kMainTitle + QStringLiteral(" — SN-0050")).isEmpty());
    EXPECT_TRUE(waitUntil(
        [&] { return kept().contains("unit = \"SN-0050\"\nreference = \"R-9 cert. 12\"\n"); }, 5s))
        << kept().data();

    // The check asks too, the unit just named pre-filled: Enter confirms it.
    click(w, kCheckBtn);
    dialog = dialogOf(tool);
    ASSERT_FALSE(dialog.isEmpty()) << "the check asked nothing";
    xdo({"key", "Return"});
    ASSERT_TRUE(waitUntil([&] { return sim.received("D?"); }, 10s)) << sim.transcript().data();
    ASSERT_TRUE(waitUntil([&] { return rows() == 1; }, 10s));
    const int heard = sim.lines();
    xdo({"windowfocus", "--sync", w});
    xdo({"mousemove", "--window", w, QString::number(kEditStatus.center().x()),
         QString::number(kEditStatus.center().y()), "click", "3"});
    ASSERT_TRUE(waitUntil([&] { return !othersOf(tool, w).isEmpty(); }, 5s)) << "no menu";
    xdo({"key", "Up", "Return"});  // its last entry
    dialog = dialogOf(tool);
    ASSERT_FALSE(dialog.isEmpty()) << "the status line's menu opened nothing";
    xdo({"key", "Escape"});
    ASSERT_TRUE(waitUntil([&] { return !viewable(dialog); }, 5s));
    EXPECT_EQ(sim.lines(), heard) << "sent on Esc: " << sim.transcript().data();
    EXPECT_EQ(xdo({"getwindowname", w}), kMainTitle + QStringLiteral(" — SN-0050"));

    ASSERT_TRUE(clickUntil(
        w, kCalZeroBtn, [&] { return sim.received("CZ"); }, 20s, 3s));
    EXPECT_TRUE(window(tool, kDialogTitle, 500ms).isEmpty()) << "a change asked";
    ASSERT_TRUE(waitUntil([&] { return rows() == 3; }, 10s));
    const auto record = readRecord(m_tool.recordPath());
    EXPECT_EQ(record->back().value("status"), "ゼロ校正完了 ...");
    EXPECT_EQ(record->back().value("unit"), "SN-0050");
    EXPECT_EQ(record->back().value("reference"), "R-9 cert. 12");
    EXPECT_TRUE(kept().contains("unit = \"SN-0050\"\nreference = \"R-9 cert. 12\"\n"))
        << kept().data();
}

}  // namespace
