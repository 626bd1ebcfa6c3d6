#pragma once
// What tests and benchmarks share: waiting on a condition, finding the built programs, a private
// config home, closing the tool's message boxes, and the application they run in.

#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/vcl/Forms.h"

using namespace std::chrono_literals;

// Handles events until condition holds or the deadline passes; answers the condition.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 5s);

// Raises this process's scheduling priority above the machine's ordinary work, for every thread
// and child started after the call: the simulator's replies and the tool's wait then keep to
// the tool's real time-outs on a busy machine. False where the system refuses (no privilege).
bool raiseSchedulingPriority();

// Where QM7_Cal and sim/qm7-sim were built: $QM7_BUILD_DIR (ctest sets it), else the folder
// above this executable's.
QString buildDir();

// Points $XDG_CONFIG_HOME (and so the port map) at a fresh folder for the life of the object.
class TempConfigHome {
public:
    TempConfigHome();
    ~TempConfigHome();
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
    bool m_hadSaved = false;
};

// A message box as the user saw it.
struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
};

// Closes every message box shortly after it opens, with OK, and records it.
class BoxWatcher : public QObject {
public:
    BoxWatcher();
    std::vector<SeenBox> boxes;
    // Called for each box while it is open, before it is answered.
    std::function<void(const QMessageBox&)> onOpen;
    std::vector<QString> texts() const;

private:
    void poll();
    QTimer m_timer;
};

// The application object a test or benchmark program runs in: headless unless a platform is
// set, with private runtime, cache and state directories so that it never meets a running tool's
// lock or socket, nor leaves its own or its records in the user's, and the tool's title.
class HarnessApplication {
public:
    HarnessApplication(int& argc, char** argv);

private:
    QTemporaryDir m_runtimeDir, m_cacheDir, m_stateDir;
    std::unique_ptr<TApplication> m_application;
};
