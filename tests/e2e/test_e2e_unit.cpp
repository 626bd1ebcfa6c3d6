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

}  // namespace
