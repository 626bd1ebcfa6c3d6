// The entry of the real binary: the terminal commands load neither Qt Widgets nor Qt Gui, and
// without its window module (missing, or a file that is no library) the window and the report
// end with one line naming the module while every terminal command still works.
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <optional>
#include <vector>

#include "tests/harness/EndToEnd.h"

namespace {

// A run whose standard output is a pipe already full: the program stops at its first line of
// output with all it loads mapped, until the pipe is read.
struct HeldRun {
    int exitCode = -1;
    QByteArray out;
    QStringList libraries;  // the shared objects mapped while it was held
    QByteArray err;
};

QStringList mappedLibraries(pid_t pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QStringList found;
    if (!maps.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
        if (line.contains('/') && path.contains(QStringLiteral(".so")) && !found.contains(path))
            found << path;
    }
    return found;
}

// Whether the process is blocked writing to its standard output.
bool writingOutput(pid_t pid) {
    QFile syscall(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!syscall.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = syscall.readAll().split(' ');
    // write(1, …) or writev(1, …)
    return fields.size() > 1 && (fields[0] == "1" || fields[0] == "20") && fields[1] == "0x1";
}

std::optional<HeldRun> runHeld(const QString& program, const QStringList& args,
                               const QProcessEnvironment& env) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    ::fcntl(out[1], F_SETFL, O_NONBLOCK);
    const QByteArray filler(4096, 'x');
    while (::write(out[1], filler.constData(), size_t(filler.size())) > 0) {
    }
    char one = 'x';
    while (::write(out[1], &one, 1) > 0) {
    }
    ::fcntl(out[1], F_SETFL, 0);  // the program's write waits, as it would on a slow reader
    const qsizetype fillerSize = [&] {
        int queued = 0;
        ::ioctl(out[0], FIONREAD, &queued);
        return qsizetype(queued);
    }();

    QTemporaryDir scratch;
    const QByteArray errPath = QFile::encodeName(scratch.filePath("stderr"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(), O_WRONLY | O_CREAT, 0600);
    std::vector<QByteArray> argBytes{QFile::encodeName(program)}, envBytes;
    for (const QString& a : args)
        argBytes.push_back(a.toUtf8());
    for (const QString& e : env.toStringList())
        envBytes.push_back(e.toUtf8());
    std::vector<char*> argv, envp;
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    for (QByteArray& e : envBytes)
        envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    HeldRun run;
    const bool held = waitUntil([&] { return writingOutput(pid); }, 20s);
    if (held)
        run.libraries = mappedLibraries(pid);
    QByteArray all;
    char buffer[65536];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            all.append(buffer, n);
        else if (errno != EINTR)
            break;
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = all.mid(fillerSize);
    QFile err(QString::fromLocal8Bit(errPath));
    if (err.open(QIODevice::ReadOnly))
        run.err = err.readAll();
    if (!held)
        return std::nullopt;
    return run;
}

bool isWindowLibrary(const QString& path) {
    return path.contains(QStringLiteral("libQt6Widgets")) ||
           path.contains(QStringLiteral("libQt6Gui")) ||
           path.contains(QStringLiteral("qm7-cal-window"));
}

// What a copy of the binary in a folder without its module (or with a broken one) said.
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

}  // namespace

// Every terminal command, the hand-over to a running window among them, runs with neither Qt
// Widgets nor Qt Gui mapped; the window itself has them.
TEST_F(EndToEnd, TerminalCommandsLoadNeitherWidgetsNorGui) {
    SimProcess sim = startSim();
    ASSERT_TRUE(waitUntil([&] { return sim.ready(); }, 10s));
    const QString tool = buildDir() + "/QM7_Cal";
    const auto batch = runHeld(tool, {"--port", "COM3", "--run", "check"}, m_tool.env());
    ASSERT_TRUE(batch) << "the batch run never wrote its line";
    EXPECT_EQ(batch->exitCode, 0) << batch->err.toStdString();
    ASSERT_TRUE(QFile::exists(m_tool.recordPath()));

    QProcess* window = start(tool, {"--unit", "SN-A"});
    ASSERT_FALSE(mainWindowOf(window).isEmpty());
    const QString windowLibraries = [&] {
        QStringList found;
        for (const QString& path : mappedLibraries(pid_t(window->processId())))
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
        const auto held = runHeld(tool, c.args, m_tool.env());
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
            const Said said = runApart(tool, args, m_tool.env());
            EXPECT_EQ(said.exitCode, 2) << args.join(' ').toStdString();
            EXPECT_TRUE(line.match(said.err).hasMatch()) << said.err.toStdString();
            EXPECT_EQ(said.out, "");
        }
        EXPECT_FALSE(QFile::exists(folder.filePath("r.pdf")));

        const Said version = runApart(tool, {"--version"}, m_tool.env());
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_TRUE(version.out.startsWith("QM7_Cal ")) << version.out.toStdString();
        EXPECT_EQ(version.err, "");
        const Said help = runApart(tool, {"--help"}, m_tool.env());
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_TRUE(help.out.startsWith("Usage: QM7_Cal")) << help.out.toStdString();
        const Said checked = runApart(tool, {"--port", "COM3", "--run", "check"}, m_tool.env());
        EXPECT_EQ(checked.exitCode, 0) << checked.err.toStdString();
        const Said verified = runApart(tool, {"--verify-record"}, m_tool.env());
        EXPECT_EQ(verified.exitCode, 0) << verified.err.toStdString();
        const QString unit = QStringLiteral("SN-%1").arg(++handOvers);
        const Said handed = runApart(tool, {"--unit", unit}, m_tool.env());
        EXPECT_EQ(handed.exitCode, 0) << handed.err.toStdString();
        EXPECT_EQ(
            handed.out,
            QStringLiteral("unit %1 handed to the running copy, process %2\n").arg(unit, pid));
    }
}
