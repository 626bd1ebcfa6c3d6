#pragma once
// What tests and benchmarks need to run the real binary: a private Xvfb and a private
// environment.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <optional>
#include <vector>

// Stops a child process: SIGTERM, then SIGKILL if it lingers.
void stopProcess(QProcess& process);

// How a program that needs no user ended, and what it wrote.
struct ProcessAnswer {
    int exitCode = -1;  // -1: crashed or did not end
    QString out, err;
};

// Runs the program to its end in that environment; killed when it takes longer than wait.
ProcessAnswer answerOf(const QString& program, const QStringList& args,
                       const QProcessEnvironment& env, std::chrono::milliseconds wait);

// A program's arguments and environment as posix_spawn takes them, valid while this lives.
class SpawnVectors {
public:
    SpawnVectors(const QString& program, const QStringList& args, const QProcessEnvironment& env);
    SpawnVectors(const SpawnVectors&) = delete;
    SpawnVectors& operator=(const SpawnVectors&) = delete;
    char* const* argv() const { return m_argv.data(); }
    char* const* envp() const { return m_envp.data(); }

private:
    std::vector<QByteArray> m_bytes;
    std::vector<char*> m_argv, m_envp;
};

// A run whose standard output is a pipe already full: the program is held at its first write
// there, with all it loads mapped and its work up to that line done, until the pipe is read.
struct HeldRun {
    int exitCode = -1;
    QByteArray out, err;
    QStringList libraries;  // the shared objects mapped while it was held
    long peakKb = -1;       // its VmHWM then
};
// None when it never wrote to standard output (within 20 s).
std::optional<HeldRun> runHeldAtOutput(const QString& program, const QStringList& args,
                                       const QProcessEnvironment& env);

// The shared objects a running process has mapped, each once.
QStringList mappedLibraries(qint64 pid);

class XServer {
public:
    // Display numbers are tried from firstDisplay on, a new one for every server this process
    // starts, so that parallel users keep apart and no number is reused at once.
    explicit XServer(int firstDisplay) : m_firstDisplay(firstDisplay) {}
    // Stops the server and the session buses programs autolaunched on its display.
    ~XServer();

    // Starts Xvfb on a free display number; true once it accepts connections.
    bool start();
    QString display() const { return m_display; }

private:
    bool startOn(int number);

    int m_firstDisplay;
    QProcess m_process;
    QString m_display;
};

// Fresh runtime (0700), config, lab config (XDG_CONFIG_DIRS) and state directories, the display
// given (none: headless), and LeakSanitizer told that libdbus's one allocation at exit is not ours.
class ToolEnvironment {
public:
    ToolEnvironment();
    bool isValid() const {
        return m_runtime.isValid() && m_config.isValid() && m_labConfig.isValid() &&
               m_state.isValid();
    }
    void setDisplay(const QString& display) { m_display = display; }
    QProcessEnvironment env() const;
    QString runtimePath(const QString& name) const { return m_runtime.filePath(name); }
    QString configPath(const QString& name) const { return m_config.filePath(name); }
    QString labConfigPath(const QString& name) const { return m_labConfig.filePath(name); }
    // The default record file of the tool run in this environment.
    QString recordPath() const { return m_state.filePath("QM7_Cal/record.csv"); }

private:
    QTemporaryDir m_runtime, m_config, m_labConfig, m_state;
    QString m_display;
};
