#pragma once
// A private Xvfb for tests and benchmarks that run the real binary.

#include <QProcess>
#include <QString>

// Stops a child process: SIGTERM, then SIGKILL if it lingers.
void StopProcess(QProcess& process);

class XServer {
public:
    // Display numbers are tried from firstDisplay on, so that parallel users keep apart.
    explicit XServer(int firstDisplay) : m_firstDisplay(firstDisplay) {}
    ~XServer() { StopProcess(m_process); }

    // Starts Xvfb on the first free display number; false when none could be started.
    bool start();
    QString display() const { return m_display; }

private:
    int m_firstDisplay;
    QProcess m_process;
    QString m_display;
};
