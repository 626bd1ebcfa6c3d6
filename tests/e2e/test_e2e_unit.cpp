// End to end: the unit named while the tool runs, and settings it cannot use, with the real
// binary on a private X server.
#include <QDir>
#include <QFile>

#include "tests/harness/EndToEnd.h"
#include "tests/harness/RecordReader.h"

namespace {

// Whether the process shows a tooltip window.
bool showsTooltip(const QStringList& windows, const QProcessEnvironment& env) {
    for (const QString& w : windows) {
        if (run("xprop", {"-id", w, "_NET_WM_WINDOW_TYPE"}, env).contains("TOOLTIP"))
            return true;
    }
    return false;
}

// What a start printed, apart: standard output and standard error.
struct Said {
    int exitCode = -1;
    QString out, err;
};
Said runApart(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Said said;
    if (p.waitForFinished(15000) && p.exitStatus() == QProcess::NormalExit)
        said.exitCode = p.exitCode();
    said.out = QString::fromUtf8(p.readAllStandardOutput());
    said.err = QString::fromUtf8(p.readAllStandardError());
    return said;
}

// A second start with --unit is a command to the running copy: that copy takes and shows the
// unit, the second start says which copy took it on standard output and exits 0 with no box, and
// the next operation's row names the new unit. A plain second start still shows the box.
TEST_F(EndToEnd, TheUnitChangesWithoutARestart) {
    ASSERT_TRUE(QDir().mkpath(m_tool.labConfigPath("QM7_Cal")));
    QFile lab(m_tool.labConfigPath("QM7_Cal/QM7_Cal.conf"));
    ASSERT_TRUE(lab.open(QIODevice::WriteOnly));
    lab.write("# the lab's\nreference = Load cell R-7, certificate 2026-117\n");
    lab.close();

    SimProcess sim = startSim();
    QProcess* tool = start(buildDir() + "/QM7_Cal", {"--unit", "SN-A"});
    const QString w = connectedTool(tool, sim);
    ASSERT_FALSE(w.isEmpty());
    const auto rowsNow = [&] {
        const auto rows = readRecord(m_tool.recordPath());
        return rows ? rows->size() : 0u;
    };
    ASSERT_TRUE(waitUntil([&] { return rowsNow() == 1; }, 10s));

    const QString pid = QString::number(tool->processId());
    const Said second = runApart(buildDir() + "/QM7_Cal", {"--unit", "SN-B"}, m_tool.env());
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(second.out.toStdString(),
              ("unit SN-B handed to the running copy, process " + pid + "\n").toStdString());
    EXPECT_EQ(second.err.toStdString(), "");
    const QStringList boxes = xdo({"search", "--all", "--onlyvisible", "--name", kBoxTitle})
                                  .split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(boxes.isEmpty()) << "a box came up for a hand-over";

    // The running copy shows the unit it now records (a tooltip has a class but no name).
    const auto windows = [&] {
        return xdo({"search", "--all", "--onlyvisible", "--pid", QString::number(tool->processId()),
                    "--class", "."})
            .split('\n', Qt::SkipEmptyParts);
    };
    EXPECT_TRUE(waitUntil([&] { return showsTooltip(windows(), m_tool.env()); }, 5s))
        << "no tooltip with the new unit";
    screenshot(w, "unit-handed-over.png");

    click(w, kButton2);
    ASSERT_TRUE(waitUntil([&] { return rowsNow() == 2; }, 10s));

    // The reference, and both at once: one line each time.
    const Said reference =
        runApart(buildDir() + "/QM7_Cal", {"--reference", "R-9 cert. 12"}, m_tool.env());
    EXPECT_EQ(reference.exitCode, 0);
    EXPECT_EQ(
        reference.out.toStdString(),
        ("reference R-9 cert. 12 handed to the running copy, process " + pid + "\n").toStdString());
    const Said both =
        runApart(buildDir() + "/QM7_Cal", {"--unit", "SN-C", "--reference", "R-7"}, m_tool.env());
    EXPECT_EQ(both.exitCode, 0);
    EXPECT_EQ(both.out.toStdString(),
              ("unit SN-C and reference R-7 handed to the running copy, process " + pid + "\n")
                  .toStdString());
    click(w, kButton2);
    ASSERT_TRUE(waitUntil([&] { return rowsNow() == 3; }, 10s));

    // A start that hands nothing over is a second start by mistake: the box, and exit 1.
    QProcess* plain = start(buildDir() + "/QM7_Cal");
    const QString box = window(plain, kBoxTitle);
    ASSERT_FALSE(box.isEmpty()) << plain->readAll().toStdString();
    xdo({"windowfocus", "--sync", box});
    xdo({"key", "Return"});
    ASSERT_TRUE(plain->waitForFinished(10000));
    EXPECT_EQ(plain->exitCode(), 1);

    click(w, kQuitBtn);
    ASSERT_TRUE(tool->waitForFinished(10000));

    const auto rows = readRecord(m_tool.recordPath());
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ(rows->at(0).value("unit"), "SN-A");
    EXPECT_EQ(rows->at(1).value("operation"), "設定読出し");
    EXPECT_EQ(rows->at(1).value("unit"), "SN-B");
    EXPECT_EQ(rows->at(0).value("reference"), "Load cell R-7, certificate 2026-117");
    EXPECT_EQ(rows->at(1).value("reference"), "Load cell R-7, certificate 2026-117");
    EXPECT_EQ(rows->at(2).value("unit"), "SN-C");
    EXPECT_EQ(rows->at(2).value("reference"), "R-7");
    EXPECT_EQ(run(buildDir() + "/QM7_Cal", {"--verify-record", m_tool.recordPath()}, m_tool.env())
                  .toStdString(),
              (m_tool.recordPath() + ": 3 rows intact").toStdString());
}

// ask_unit = yes: a connection check asks for the unit first. An ID --unit would refuse keeps
// the dialog open, Esc cancels with nothing sent, a scanned ID and Enter run the check with it;
// the changes after it ask nothing; the caption shows it, a second start still finds the copy,
// and the next start takes it again.
TEST_F(EndToEnd, AskUnitAsksBeforeTheCheckAndKeepsTheUnit) {
    ASSERT_TRUE(QDir().mkpath(m_tool.labConfigPath("QM7_Cal")));
    QFile lab(m_tool.labConfigPath("QM7_Cal/QM7_Cal.conf"));
    ASSERT_TRUE(lab.open(QIODevice::WriteOnly));
    lab.write("ask_unit = yes\n");
    lab.close();

    SimProcess sim = startSim({"--calibration-ms", "0"});
    QProcess* tool = start(buildDir() + "/QM7_Cal");
    const QString w = mainWindowOf(tool);
    ASSERT_FALSE(w.isEmpty());
    const QString dialogTitle = QStringLiteral("ユニットID");

    // An ID of 101 characters: refused in the dialog, which stays; Esc then cancels.
    const int heard = sim.lines();
    click(w, kCheckBtn);
    QString dialog = window(tool, dialogTitle);
    ASSERT_FALSE(dialog.isEmpty()) << "the check asked nothing";
    ASSERT_TRUE(waitUntil([&] { return focused() == dialog; }, 5s))  // typing goes where it is
        << focused().toStdString();
    xdo({"type", "--delay", "2", QString(101, u'9')});
    xdo({"key", "Return"});
    EXPECT_FALSE(waitUntil([&] { return !viewable(dialog); }, 1s))
        << "the dialog closed on an ID --unit refuses";
    xdo({"key", "Escape"});
    EXPECT_TRUE(waitUntil([&] { return !viewable(dialog); }, 5s));
    EXPECT_EQ(sim.lines(), heard) << "sent on Esc: " << sim.transcript().data();

    // A scanned ID and its Enter run the check.
    click(w, kCheckBtn);
    dialog = window(tool, dialogTitle);
    ASSERT_FALSE(dialog.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return focused() == dialog; }, 5s))  // typing goes where it is
        << focused().toStdString();
    xdo({"type", "--delay", "5", "SN-0043"});
    screenshot(dialog, "ask-unit-dialog.png");
    xdo({"key", "Return"});
    ASSERT_TRUE(waitUntil([&] { return sim.received("D?"); }, 10s)) << sim.transcript().data();
    const QString captioned = window(tool, kMainTitle + QStringLiteral(" — SN-0043"));
    EXPECT_EQ(captioned, w);

    // The change after it asks nothing. The buttons turn enabled only once the check's reply is
    // handled, a moment after the unit saw "D?": a click before that does nothing.
    ASSERT_TRUE(clickUntil(
        w, kCalZeroBtn, [&] { return sim.received("CZ"); }, 20s, 3s));
    EXPECT_TRUE(window(tool, dialogTitle, 500ms).isEmpty()) << "a change asked";
    // The calibration's own row follows its write-ahead row.
    const auto lastStatus = [&] {
        const auto rows = readRecord(m_tool.recordPath());
        return rows && !rows->empty() ? rows->back().value("status") : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return lastStatus() == "ゼロ校正完了 ..."; }, 10s));
    // The cancelled check sent nothing: one check, one "SON", one "CZ".
    EXPECT_EQ(sim.count("D?"), 1) << sim.transcript().data();
    EXPECT_EQ(sim.count("SON"), 1) << sim.transcript().data();
    EXPECT_EQ(sim.count("CZ"), 1) << sim.transcript().data();
    const auto rows = readRecord(m_tool.recordPath());
    ASSERT_EQ(rows->size(), 3u);  // check, ahead, zero
    EXPECT_EQ(rows->front().value("unit"), "SN-0043");
    EXPECT_EQ(rows->back().value("operation"), "ゼロ校正");
    EXPECT_EQ(rows->back().value("unit"), "SN-0043");
    screenshot(w, "ask-unit-caption.png");

    ASSERT_TRUE(clickUntil(
        w, kCalZeroBtn, [&] { return sim.count("CZ") == 2; }, 20s, 3s));
    EXPECT_TRUE(window(tool, dialogTitle, 500ms).isEmpty());

    // The guard finds the copy whatever its caption says.
    QProcess* plain = start(buildDir() + "/QM7_Cal");
    const QString box = window(plain, kBoxTitle);
    ASSERT_FALSE(box.isEmpty()) << plain->readAll().toStdString();
    xdo({"windowfocus", "--sync", box});
    xdo({"key", "Return"});
    ASSERT_TRUE(plain->waitForFinished(10000));
    EXPECT_EQ(plain->exitCode(), 1);

    click(w, kQuitBtn);
    ASSERT_TRUE(tool->waitForFinished(10000));
    EXPECT_TRUE(QString::fromUtf8(tool->readAll()).contains("QM7_Cal: unit in force: none\n"));

    // The next start takes the unit again, says so, and shows it.
    QProcess* next = start(buildDir() + "/QM7_Cal");
    EXPECT_FALSE(window(next, kMainTitle + QStringLiteral(" — SN-0043")).isEmpty());
    QString said;
    EXPECT_TRUE(waitUntil(
        [&] {
            next->waitForReadyRead(100);
            said += QString::fromUtf8(next->readAll());
            return said.contains("QM7_Cal: unit in force: SN-0043\n");
        },
        5s))
        << said.toStdString();
}

// With ask_unit off the caption is the fixed one, a unit given or not.
TEST_F(EndToEnd, WithoutAskUnitTheCaptionIsTheFixedOne) {
    QProcess* tool = start(buildDir() + "/QM7_Cal", {"--unit", "SN-0043"});
    const QString w = mainWindowOf(tool);
    ASSERT_FALSE(w.isEmpty());
    EXPECT_EQ(run("xdotool", {"getwindowname", w}, m_tool.env()), kMainTitle);
    click(w, kQuitBtn);
    ASSERT_TRUE(tool->waitForFinished(10000));
    EXPECT_FALSE(QString::fromUtf8(tool->readAll()).contains("in force"));
}

// A settings file that cannot be used: one line on standard error, and the window starts as
// always.
TEST_F(EndToEnd, ASettingsFileThatIsAFolderCostsOneLineAndTheToolStarts) {
    ASSERT_TRUE(QDir().mkpath(m_tool.configPath("QM7_Cal/QM7_Cal.conf")));
    QProcess* tool = startTool();
    const QString w = mainWindowOf(tool);
    ASSERT_FALSE(w.isEmpty());
    click(w, kQuitBtn);
    ASSERT_TRUE(tool->waitForFinished(10000));
    EXPECT_EQ(tool->exitCode(), 0);
    const QString said = QString::fromUtf8(tool->readAll());
    EXPECT_EQ(said.count("QM7_Cal: settings "), 1) << said.toStdString();
    EXPECT_TRUE(said.contains("QM7_Cal: settings " + m_tool.configPath("QM7_Cal/QM7_Cal.conf") +
                              ": is a folder, not a file; this file is ignored\n"))
        << said.toStdString();
}

// The hand-over's line names the unit and the reference as they were given, whatever they hold:
// a placeholder in them is never filled with the process number, in either language.
TEST_F(EndToEnd, TheHandOverLineNamesLabelsHoldingPlaceholdersAsGiven) {
    QProcess* tool = start(buildDir() + "/QM7_Cal");
    ASSERT_FALSE(window(tool, kMainTitle).isEmpty());
    const QString pid = QString::number(tool->processId());
    for (const char* locale : {"C.UTF-8", "ja_JP.UTF-8"}) {
        QProcessEnvironment env = m_tool.env();
        env.insert("LC_ALL", locale);
        for (const QString token : {"%1", "%2", "%L1", "%%", "%"}) {
            const QString unit = "SN" + token + "u", reference = "R" + token + "r";
            const struct {
                QStringList args;
                QStringList named;
            } forms[] = {{{"--unit", unit}, {unit}},
                         {{"--reference", reference}, {reference}},
                         {{"--unit", unit, "--reference", reference}, {unit, reference}}};
            for (const auto& form : forms) {
                SCOPED_TRACE((form.args.join(' ') + ", " + locale).toStdString());
                const Said handed = runApart(buildDir() + "/QM7_Cal", form.args, env);
                EXPECT_EQ(handed.exitCode, 0) << handed.err.toStdString();
                QString line = handed.out;
                for (const QString& label : form.named) {
                    EXPECT_TRUE(line.contains(label)) << line.toStdString();
                    line.remove(label);
                }
                EXPECT_TRUE(line.contains(pid)) << line.toStdString();
                EXPECT_FALSE(line.contains('%')) << line.toStdString();
                EXPECT_EQ(line.count('\n'), 1) << line.toStdString();
            }
        }
    }
    xdo({"windowfocus", "--sync", window(tool, kMainTitle)});
    click(window(tool, kMainTitle), kQuitBtn);
    EXPECT_TRUE(tool->waitForFinished(10000));
}

}  // namespace
