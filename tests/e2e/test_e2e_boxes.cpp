// End to end: message boxes leave the main window usable. The real binary on a private X server,
// clicked through the X server, since a box's modality is only real there.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QStandardPaths>
#include <QWindow>
#include <algorithm>

#include "sim/Qm7Simulator.h"
#include "tests/e2e/Boxes.h"

namespace {

// The FS entry box stands over the connected set. A zero calibration started from under it runs
// to its end inside the box's loop; while it waits no other exchange starts; after OK the first
// handler is done and the window is left connected, nothing busy.
TEST_F(Boxes, OperationStartedFromUnderTheFsEntryBoxRunsToItsEnd) {
    // The unit works until the test answers its "CZ", so that the clicks below all land while it
    // works, however long the machine takes over them.
    qm7sim::Simulator unit;
    unit.setFault("CZ", {.noAnswer = true});
    qm7sim::linkPort(QFileInfo(m_tool.configPath("x")).path().toStdString(), "COM3",
                     unit.devicePath());
    const auto count = [&](const std::string& command) {
        const std::vector<std::string> got = unit.commands();
        return std::count(got.begin(), got.end(), command);
    };
    const auto transcript = [&] {
        std::string all;
        for (const std::string& command : unit.commands())
            all += command + '\n';
        return all;
    };
    QProcess* tool = startTool();
    const QString w = mainWindowOf(tool);
    ASSERT_FALSE(w.isEmpty());
    click(w, kCheckBtn);
    ASSERT_TRUE(waitUntil([&] { return count("D?") == 1; }, 10s)) << transcript();
    typeInto(w, kEditFS, "abc");
    ASSERT_TRUE(clickUntil(
        w, kButton1, [&] { return hasBox(tool); }, 10s, 2s));
    const QString box = boxOf(tool);
    ASSERT_FALSE(box.isEmpty());

    click(w, kCalZeroBtn);
    ASSERT_TRUE(waitUntil([&] { return count("CZ") == 1; }, 5s)) << transcript();
    // Every other device button is busy meanwhile.
    for (const QRect& other : {kButton2, kCalBtn, kButton1, kCalZeroBtn, kCheckBtn})
        click(w, other);
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(unit.commands().size(), 5u + 2u) << transcript();  // check, then "SON" and "CZ"
    EXPECT_TRUE(viewable(box));
    EXPECT_EQ(visibleWindows(tool->processId()).size(), 2u) << "a second box opened";

    // Once "CZ" is answered the calibration has ended in the connected set, under the open box.
    unit.sendUnasked("OK\r");
    ASSERT_TRUE(clickUntil(w, kButton2, [&] { return count("F?") == 2; })) << transcript();
    EXPECT_TRUE(viewable(box));

    xdo({"windowfocus", "--sync", box});
    xdo({"key", "Return"});
    ASSERT_TRUE(waitUntil([&] { return !viewable(box); }, 5s));
    EXPECT_EQ(tool->state(), QProcess::Running);
    ASSERT_TRUE(clickUntil(w, kButton2, [&] { return count("F?") == 3; }))
        << "not left in the connected set: " << transcript();
    quitEndsAtOnce(tool, w, 3s);
}

// How many pixels of two images of the same size differ; -1 for different sizes.
int differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    }
    return n;
}

const QString kSecondCopyText = QStringLiteral("QM7_Calはすでに起動しています");

// Not a test of its own: run as a child on a test's X server with QM7_BOX_REFERENCE naming a
// file, it draws there the box a second copy must show, with the platform and fonts the tool
// has on that server.
TEST(BoxReference, Draw) {
    const QString file = qEnvironmentVariable("QM7_BOX_REFERENCE");
    if (file.isEmpty())
        GTEST_SKIP() << "drawn only for Boxes.SecondCopysBoxHasItsTextTheErrorIconAndOneOkButton";
    QMessageBox expected(QMessageBox::Critical, kBoxTitle, kSecondCopyText, QMessageBox::Ok);
    expected.show();
    ASSERT_TRUE(waitUntil([&] { return expected.windowHandle()->isExposed(); }, 5s));
    ASSERT_TRUE(expected.grab().save(file));
}

// The second copy's box, as the user sees it, is pixel for pixel a message box with that
// caption, that text, the error icon and a single OK button.
TEST_F(Boxes, SecondCopysBoxHasItsTextTheErrorIconAndOneOkButton) {
    QProcess reference;
    QProcessEnvironment env = m_tool.env();
    const QString wantFile = m_tool.runtimePath("reference.png");
    env.insert("QM7_BOX_REFERENCE", wantFile);
    reference.setProcessEnvironment(env);
    reference.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=BoxReference.Draw"});
    ASSERT_TRUE(reference.waitForFinished(30000));
    const QImage want = QImage(wantFile).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(want.isNull()) << reference.readAll().toStdString();

    QProcess* first = startTool();
    ASSERT_FALSE(mainWindowOf(first).isEmpty());
    QProcess* second = startTool();
    const QString box = boxOf(second);
    ASSERT_FALSE(box.isEmpty());
    EXPECT_EQ(xdo({"getwindowname", box}), kBoxTitle);
    QImage seen;
    const auto same = [&] {
        seen = QImage(screenshot(box, "second-copy-box.png")).convertToFormat(QImage::Format_RGB32);
        return differingPixels(seen, want) == 0;
    };
    EXPECT_TRUE(waitUntil(same, 5s)) << differingPixels(seen, want) << " pixels differ";

    xdo({"windowfocus", "--sync", box});
    xdo({"key", "Return"});
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 1);
}

}  // namespace
