#pragma once
// SIGINT, SIGTERM and SIGHUP (on Windows the console's events) as events: while an Interruption
// lives, each is delivered through the event loop (also inside a wait that runs one), so that a
// run can end the way its quit button does instead of being killed in the middle of an exchange.
// A signal the process was started ignoring stays ignored. A reader that goes away (SIGPIPE)
// kills nothing either: the write fails, and the run says so in its exit code.

#include <QObject>
#include <memory>

class Interruption : public QObject {
    Q_OBJECT
public:
    // Catches the signals, and ignores SIGPIPE, from now on; one Interruption at a time.
    explicit Interruption(QObject* parent = nullptr);
    ~Interruption() override;

    // The exit code the signal that came asks for (128 + its number), 0 while none came.
    int exitCode() const { return m_exitCode; }

signals:
    // Once, for the first signal; a second one of the same kind ends the process as usual.
    void interrupted();

private:
    struct Catcher;
    std::unique_ptr<Catcher> m_catcher;
    int m_exitCode = 0;
};
