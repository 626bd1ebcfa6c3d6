#pragma once
// The real binary's message boxes on a private X server: the fixture the box tests and the
// quitting tests share.

#include <QElapsedTimer>
#include <chrono>

#include "tests/harness/EndToEnd.h"

class Boxes : public EndToEnd {
protected:
    // Clicks 終了 on the main window and expects the program to end at once with 0.
    void quitEndsAtOnce(QProcess* tool, const QString& w, std::chrono::milliseconds within) {
        QElapsedTimer sinceClick;
        sinceClick.start();
        click(w, kQuitBtn);
        ASSERT_TRUE(tool->waitForFinished(10000)) << "終了 did not end the program";
        EXPECT_LT(sinceClick.elapsed(), within.count());
        EXPECT_EQ(tool->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tool->exitCode(), 0) << tool->readAll().toStdString();
    }

    bool hasBox(QProcess* tool) { return !window(tool, kBoxTitle, 0ms).isEmpty(); }

    // The box of that process, once it is open.
    QString boxOf(QProcess* tool) {
        const QString box = window(tool, kBoxTitle);
        EXPECT_FALSE(box.isEmpty()) << "no box: " << tool->readAll().toStdString();
        return box;
    }
};
