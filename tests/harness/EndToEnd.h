#pragma once
// The real QM7_Cal binary on a private X server, driven as a user would: xdotool for the mouse
// and keyboard, xwininfo and xprop to look at windows, ImageMagick's import for screenshots.

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <vector>

#include "tests/harness/Harness.h"
#include "tests/harness/ToolProcess.h"

inline const QString kMainTitle = QStringLiteral("QM7 設定/校正プログラム");
inline const QString kBoxTitle = QStringLiteral("QM7_Cal");

// Client rectangles of the controls the tests touch; the window's layout is fixed.
inline const QRect kQuitBtn(380, 304, 75, 25);
inline const QRect kCheckBtn(380, 272, 75, 25);
inline const QRect kCalZeroBtn(272 + 48, 56 + 24, 89, 25);
inline const QRect kCalBtn(272 + 48, 136 + 56, 89, 25);
inline const QRect kButton1(24 + 40, 56 + 128, 75, 25);
inline const QRect kButton2(24 + 136, 56 + 128, 75, 25);
inline const QRect kEditFS(24 + 136, 56 + 24, 70, 24);
inline const QRect kEdit1(272 + 88, 136 + 17, 81, 24);

// Runs a short helper command to its end; what it printed.
QString run(const QString& program, const QStringList& args, const QProcessEnvironment& env);

// The caption's ink in a button, as a mask cropped to its bounding box.
QImage captionInk(const QImage& shot, const QRect& button);

// qm7-sim started as a process with its port-map link in place; reads its transcript.
class SimProcess {
public:
    explicit SimProcess(QProcess* process) : m_process(process) {}
    // True once the simulator printed its device and link.
    bool ready();
    // Whether the unit received that command line, and how often.
    bool received(const QByteArray& command) { return count(command) > 0; }
    int count(const QByteArray& command);
    // Commands received so far, one a line.
    int lines();
    QByteArray transcript() const { return m_transcript; }

private:
    QProcess* m_process;
    QByteArray m_transcript;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QProcess* start(const QString& program, const QStringList& args = {});
    QProcess* startTool();
    // A simulator linked as COM3 with the given options, ready for the tool.
    SimProcess startSim(const QStringList& args = {});

    QString xdo(const QStringList& args);
    // Starts openbox on the private X server; true once it manages the screen.
    bool startWindowManager();
    // A visible window of that process with exactly that title; empty when none came in time.
    QString window(const QProcess* owner, const QString& title,
                   std::chrono::milliseconds wait = 10s);
    // pid must be a live one: xdotool takes 0 for "any process".
    QStringList visibleWindows(qint64 pid);
    void click(const QString& id, const QRect& control);
    // Clicks the control again and again, perClick apart, until done() holds (the control may
    // still be disabled).
    bool clickUntil(const QString& id, const QRect& control, const std::function<bool()>& done,
                    std::chrono::milliseconds wait = 10s,
                    std::chrono::milliseconds perClick = 500ms);
    // Replaces the text of an edit box by typing (ASCII only).
    void typeInto(const QString& id, const QRect& edit, const QString& text);
    // Where the window is and how big, as "x,y wxh".
    QString geometry(const QString& id);
    bool viewable(const QString& id);
    QString focused();
    // The X server's root window: given the input focus, it leaves every window inactive.
    QString rootWindow();
    // Top-level windows, the top-most first.
    QStringList stacking();
    // Whether window a is stacked in front of window b.
    bool inFront(const QString& a, const QString& b);
    QString screenshot(const QString& id, const QString& name);
    // The main window of a started copy once it is drawn, and so ready for input.
    QString mainWindowOf(QProcess* tool);
    // A started copy with a simulator linked as COM3, its connection check done.
    QString connectedTool(QProcess* tool, SimProcess& sim);

    XServer m_x{90};
    ToolEnvironment m_tool;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};
