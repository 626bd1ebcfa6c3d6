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

// A second start with --unit hands the unit to the running copy: that copy shows it, the second
// copy still shows its box and exits 1, and the next operation's row names the new unit.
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

    QProcess* second = start(buildDir() + "/QM7_Cal", {"--unit", "SN-B"});
    const QString box = window(second, kBoxTitle);
    ASSERT_FALSE(box.isEmpty()) << second->readAll().toStdString();
    xdo({"windowfocus", "--sync", box});
    xdo({"key", "Return"});
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 1);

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
    click(w, kQuitBtn);
    ASSERT_TRUE(tool->waitForFinished(10000));

    const auto rows = readRecord(m_tool.recordPath());
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->at(0).value("unit"), "SN-A");
    EXPECT_EQ(rows->at(1).value("operation"), "設定読出し");
    EXPECT_EQ(rows->at(1).value("unit"), "SN-B");
    for (const auto& row : *rows)
        EXPECT_EQ(row.value("reference"), "Load cell R-7, certificate 2026-117");
    EXPECT_EQ(run(buildDir() + "/QM7_Cal", {"--verify-record", m_tool.recordPath()}, m_tool.env())
                  .toStdString(),
              (m_tool.recordPath() + ": 2 rows intact").toStdString());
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
