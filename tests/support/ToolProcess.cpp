/*
 * Stops child processes, brings up an Xvfb on a free display number and builds the environment for
 * running the real binary. XServer passes each failed start to StopProcess before trying another
 * number, and sets m_display only once the server's socket exists. ToolEnvironment writes its
 * suppression file on construction, and env() names that file in LSAN_OPTIONS.
 */
#include "tests/support/ToolProcess.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

void StopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();  // SIGTERM, so that Xvfb removes its socket and lock file
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(5000);
}

bool XServer::start() {
    for (int attempt = 0; attempt < 30; ++attempt) {
        // The process id spreads parallel runs over 50 numbers: pid 1234 starts at m_firstDisplay
        // + 34 and wraps to m_firstDisplay when attempt is 16.
        const int n = m_firstDisplay + (getpid() + attempt) % 50;
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        if (QFile::exists(socket) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        m_process.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), "-screen", "0",
                                                 "1024x768x24", "-nolisten", "tcp"});
        // Xvfb exits at once when another server took the number first.
        QElapsedTimer clock;
        clock.start();
        while (!QFile::exists(socket) && m_process.state() != QProcess::NotRunning &&
               clock.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
        // The socket alone proves little, as it may belong to another server that took the number
        // while this Xvfb was exiting.
        if (QFile::exists(socket) && m_process.state() == QProcess::Running) {
            m_display = QStringLiteral(":%1").arg(n);
            return true;
        }
        StopProcess(m_process);
    }
    return false;
}

ToolEnvironment::ToolEnvironment() {
    QFile suppressions(runtimePath("lsan.supp"));
    if (suppressions.open(QIODevice::WriteOnly))
        suppressions.write("leak:libdbus-1.so\n");
}

QProcessEnvironment ToolEnvironment::env() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (m_display.isEmpty()) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
        env.insert("DISPLAY", m_display);
        env.insert("QT_QPA_PLATFORM", "xcb");
    }
    env.insert("XDG_RUNTIME_DIR", m_runtime.path());
    env.insert("XDG_CONFIG_HOME", m_config.path());
    env.insert("LSAN_OPTIONS", "suppressions=" + runtimePath("lsan.supp"));
    return env;
}
