// The entry of the real binary: the terminal commands load neither Qt Widgets nor Qt Gui, and
// without its window module (missing, or a file that is no library) the window and the report
// end with one line naming the module while every terminal command still works.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <optional>
#include <vector>

#include "tests/harness/EndToEnd.h"

namespace {

bool isWindowLibrary(const QString& path) {
    return path.contains(QStringLiteral("libQt6Widgets")) ||
           path.contains(QStringLiteral("libQt6Gui")) ||
           path.contains(QStringLiteral("qm7-cal-window"));
}

}  // namespace

// Every terminal command, the hand-over to a running window among them, runs with neither Qt
// Widgets nor Qt Gui mapped; the window itself has them.
TEST_F(EndToEnd, TerminalCommandsLoadNeitherWidgetsNorGui) {
    SimProcess sim = startSim();
    ASSERT_TRUE(waitUntil([&] { return sim.ready(); }, 10s));
    const QString tool = buildDir() + "/QM7_Cal";
    const auto batch = runHeldAtOutput(tool, {"--port", "COM3", "--run", "check"}, m_tool.env());
    ASSERT_TRUE(batch) << "the batch run never wrote its line";
    EXPECT_EQ(batch->exitCode, 0) << batch->err.toStdString();
    ASSERT_TRUE(QFile::exists(m_tool.recordPath()));

    QProcess* window = start(tool, {"--unit", "SN-A"});
    ASSERT_FALSE(mainWindowOf(window).isEmpty());
    const QString windowLibraries = [&] {
        QStringList found;
        for (const QString& path : mappedLibraries(window->processId()))
            if (isWindowLibrary(path))
                found << QFileInfo(path).fileName().section('.', 0, 0);
        found.removeDuplicates();
        found.sort();
        return found.join(' ');
    }();
    EXPECT_EQ(windowLibraries.toStdString(), "libQt6Gui libQt6Widgets qm7-cal-window");

    const struct {
        const char* name;
        QStringList args;
        QRegularExpression out;
    } cases[] = {
        {"--version", {"--version"}, QRegularExpression("^QM7_Cal \\d+\\.\\d+\\.\\d+\n$")},
        {"--help", {"--help"}, QRegularExpression("^Usage: QM7_Cal")},
        {"--ports", {"--ports"}, QRegularExpression("COM3")},
        {"--verify-record", {"--verify-record"}, QRegularExpression(": \\d+ rows? intact\n$")},
        {"the hand-over",
         {"--unit", "SN-B"},
         QRegularExpression("^unit SN-B handed to the running copy, process \\d+\n$")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto held = runHeldAtOutput(tool, c.args, m_tool.env());
        ASSERT_TRUE(held) << "it never wrote to standard output";
        EXPECT_EQ(held->exitCode, 0) << held->err.toStdString();
        EXPECT_TRUE(c.out.match(QString::fromUtf8(held->out)).hasMatch())
            << held->out.toStdString();
        EXPECT_TRUE(held->libraries.filter(QStringLiteral("libQt6Core")).size() == 1);
        for (const QString& path : held->libraries)
            EXPECT_FALSE(isWindowLibrary(path)) << path.toStdString();
    }
    for (const QString& path : batch->libraries)
        EXPECT_FALSE(isWindowLibrary(path)) << "batch run: " << path.toStdString();
}

// A copy of the binary whose window module is missing or no library: the window and the report
// end with one line that names the module and exit 2; every terminal command still works, the
// hand-over to a running window too.
TEST_F(EndToEnd, WithoutItsWindowModuleTheTerminalCommandsStillWork) {
    SimProcess sim = startSim();
    ASSERT_TRUE(waitUntil([&] { return sim.ready(); }, 10s));
    QProcess* window = start(buildDir() + "/QM7_Cal", {"--unit", "SN-A"});
    ASSERT_FALSE(mainWindowOf(window).isEmpty());
    const QString pid = QString::number(window->processId());

    const struct {
        const char* name;
        std::optional<QByteArray> module;  // none: no file at all
        QString reason;                    // a pattern for the loader's words
    } cases[] = {
        {"missing", std::nullopt, "No such file or directory"},
        {"no library", QByteArray("not a library\n"), "invalid ELF header|too short"},
        {"empty", QByteArray(), "too short|invalid ELF header|file too short"},
    };
    int handOvers = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString tool = folder.filePath("QM7_Cal");
        ASSERT_TRUE(QFile::copy(buildDir() + "/QM7_Cal", tool));
        const QString module = folder.filePath("qm7-cal-window.so");
        if (c.module) {
            QFile file(module);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.module);
        }
        const QRegularExpression line("^QM7_Cal: cannot load the window module " +
                                      QRegularExpression::escape(module) + " \\(.*(" + c.reason +
                                      ").*\\)\n$");
        for (const QStringList& args :
             {QStringList{}, QStringList{"--record", m_tool.recordPath()},
              QStringList{"--report", "SN-A", "--out", folder.filePath("r.pdf")}}) {
            const ProcessAnswer said = answerOf(tool, args, m_tool.env(), 15s);
            EXPECT_EQ(said.exitCode, 2) << args.join(' ').toStdString();
            EXPECT_TRUE(line.match(said.err).hasMatch()) << said.err.toStdString();
            EXPECT_EQ(said.out, "");
        }
        EXPECT_FALSE(QFile::exists(folder.filePath("r.pdf")));

        const ProcessAnswer version = answerOf(tool, {"--version"}, m_tool.env(), 15s);
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_TRUE(version.out.startsWith("QM7_Cal ")) << version.out.toStdString();
        EXPECT_EQ(version.err, "");
        const ProcessAnswer help = answerOf(tool, {"--help"}, m_tool.env(), 15s);
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_TRUE(help.out.startsWith("Usage: QM7_Cal")) << help.out.toStdString();
        const ProcessAnswer checked =
            answerOf(tool, {"--port", "COM3", "--run", "check"}, m_tool.env(), 15s);
        EXPECT_EQ(checked.exitCode, 0) << checked.err.toStdString();
        const ProcessAnswer verified = answerOf(tool, {"--verify-record"}, m_tool.env(), 15s);
        EXPECT_EQ(verified.exitCode, 0) << verified.err.toStdString();
        const QString unit = QStringLiteral("SN-%1").arg(++handOvers);
        const ProcessAnswer handed = answerOf(tool, {"--unit", unit}, m_tool.env(), 15s);
        EXPECT_EQ(handed.exitCode, 0) << handed.err.toStdString();
        EXPECT_EQ(
            handed.out,
            QStringLiteral("unit %1 handed to the running copy, process %2\n").arg(unit, pid));
    }
}
