#pragma once
// Test fixtures: a simulated unit on a real pseudo-terminal linked as a COM port, a unit session
// over it with a recording view, and the main window over it with its message boxes answered and
// recorded.

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "mainwindow/QM7_Cal_Main.h"
#include "sim/Qm7Simulator.h"
#include "tests/harness/Harness.h"
#include "tests/harness/RecordingView.h"

// Failure messages show texts, not code units.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// Runs action once, on the GUI thread, as soon as condition holds (checked every millisecond,
// also inside the link's waits). done() tells whether it ran.
class WhenProbe : public QObject {
public:
    WhenProbe(std::function<bool()> condition, std::function<void()> action);
    bool done() const { return m_done; }

private:
    QTimer m_timer;
    bool m_done = false;
};

// A fault with a name, for tables of cases.
struct NamedFault {
    const char* name;
    qm7sim::Fault fault;
};

// The two ways a unit refuses "SON": silence and "NG".
inline const NamedFault kServiceOnRefusals[] = {{"no answer", {.noAnswer = true}},
                                                {"NG", {.reply = "NG"}}};

// A random entry of fewer than maxLength characters: mostly digits, so that many pass, mixed
// with what a user can paste or mistype (signs, hex prefixes, full-width, control characters).
QString randomEntry(QRandomGenerator& random, int maxLength);

// Which control-state set the window shows: "idle", "connected", "busy" or "mixed".
std::string controlSet(const TFormMain& form);

// A simulated unit linked as COM<port> in a private port map.
class SimFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Restarts the simulator with other options (the link follows it).
    void restartSim(qm7sim::Options options);

    std::unique_ptr<TempConfigHome> configHome;
    std::unique_ptr<qm7sim::Simulator> sim;
    int port = 3;
};

// A unit session over a simulated unit, shown on a recording view: no window.
class SessionFixture : public SimFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs a connection check that must succeed and forgets what the unit received so far.
    void connectUnit();

    RecordingView view;
    std::unique_ptr<UnitSession> session;
};

// The main window over a simulated unit, with message boxes answered and recorded.
class WindowFixture : public SimFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    void click(QWidget* button);
    // Runs a connection check that must succeed and forgets what the unit received so far.
    void connectUnit();
    // Replaces the text of an edit box as a user can, by pasting: the keyboard helper types
    // Latin-1 only and would drop full-width and control characters.
    void type(TEdit* edit, const QString& text);

    std::unique_ptr<TFormMain> form;
    std::unique_ptr<BoxWatcher> boxes;
};
