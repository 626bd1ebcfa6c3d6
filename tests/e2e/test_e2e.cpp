// End to end: the real QM7_Cal binary on a private X server, driven as a user would, with
// xdotool for the mouse and keyboard and ImageMagick's import for screenshots.
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLockFile>
#include <QMap>
#include <QProcess>
#include <QRawFont>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/vcl/Controls.h"
#include "tests/harness/EndToEnd.h"
#include "tests/harness/RecordReader.h"

namespace {

TEST_F(EndToEnd, StartsCentredWithTheWindowAndQuitExitsZero) {
    QProcess* tool = startTool();
    const QString w = mainWindowOf(tool);
    ASSERT_FALSE(w.isEmpty());
    EXPECT_TRUE(viewable(w));
    EXPECT_EQ(xdo({"getwindowname", w}), kMainTitle);
    // No window manager, so no frame: centred on 1024x768 is (268,205).
    EXPECT_EQ(geometry(w), "268,205 488x358");

    click(w, kQuitBtn);
    ASSERT_TRUE(tool->waitForFinished(10000)) << "終了 did not end the program";
    EXPECT_EQ(tool->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool->exitCode(), 0) << tool->readAll().toStdString();
}

// The frame a window manager draws counts: the outer rectangle, caption bar included, is the
// one centred on the screen.
TEST_F(EndToEnd, StartsCentredByItsOuterSizeUnderAWindowManager) {
    if (QStandardPaths::findExecutable("openbox").isEmpty())
        GTEST_SKIP() << "openbox is missing; scripts/install-deps installs it";
    ASSERT_TRUE(startWindowManager()) << "the window manager did not come up";

    QProcess* tool = startTool();
    const QString w = mainWindowOf(tool);
    ASSERT_FALSE(w.isEmpty());
    // The manager frames the window once it is mapped and may move it after that: the place is
    // taken once the frame and the client agree with it, or as it is at the deadline.
    int left = 0, right = 0, top = 0, bottom = 0;
    QMap<QString, int> client;
    QRect outer;
    const auto centred = [&] {
        // left, right, top, bottom
        const QStringList extents =
            run("xprop", {"-id", w, "_NET_FRAME_EXTENTS"}, m_tool.env()).section('=', 1).split(',');
        if (extents.size() != 4)
            return false;
        left = extents[0].trimmed().toInt();
        right = extents[1].trimmed().toInt();
        top = extents[2].trimmed().toInt();
        bottom = extents[3].trimmed().toInt();
        client.clear();
        for (const QString& line : run("xwininfo", {"-id", w}, m_tool.env()).split('\n'))
            client.insert(line.section(':', 0, 0).trimmed(),
                          line.section(':', 1).trimmed().toInt());
        outer = QRect(client["Absolute upper-left X"] - left, client["Absolute upper-left Y"] - top,
                      488 + left + right, 358 + top + bottom);
        return outer.left() == (1024 - outer.width()) / 2 &&
               outer.top() == (768 - outer.height()) / 2;
    };
    waitUntil(centred, 5s);
    EXPECT_GT(top, bottom) << "no caption bar";
    ASSERT_EQ(client["Width"], 488);
    ASSERT_EQ(client["Height"], 358);
    EXPECT_EQ(outer.left(), (1024 - outer.width()) / 2);
    EXPECT_EQ(outer.top(), (768 - outer.height()) / 2);

    click(w, kQuitBtn);
    ASSERT_TRUE(tool->waitForFinished(10000)) << "終了 did not end the program";
    EXPECT_EQ(tool->exitCode(), 0);
}

// --record names the file the lab keeps; the default place then stays untouched.
TEST_F(EndToEnd, RecordGoesWhereTheCommandLineSays) {
    SimProcess sim = startSim();
    QTemporaryDir lab;
    const QString file = lab.filePath("unit 7/record.csv");
    QProcess* tool = start(buildDir() + "/QM7_Cal", {"--record", file});
    const QString w = connectedTool(tool, sim);
    ASSERT_FALSE(w.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(file); }, 10s));
    click(w, kQuitBtn);
    ASSERT_TRUE(tool->waitForFinished(10000));
    EXPECT_EQ(tool->exitCode(), 0);
    const auto rows = readRecord(file);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->at(0).value("operation"), "接続確認");
    EXPECT_EQ(rows->at(0).value("status"), "QM7 ユニット接続確認できました : 1.05");
    EXPECT_FALSE(QFile::exists(m_tool.recordPath()));
}

TEST_F(EndToEnd, WindowTextsRenderInAFontWithTheirGlyphs) {
    // The window's fonts resolve, here too, to a font that has every character they show.
    struct Use {
        QFont font;
        QString texts;
    };
    const Use uses[] = {
        {VclFont(FontFace::PGothic, 12),
         "COM番号を選んで接続確認して下さい---設定書換え読出しゼロ校正荷重終了COM3"},
        {VclFont(FontFace::Gothic, 16), "ＦＳ表示 = 計測周波数 = "},
        {VclFont(FontFace::Gothic, 16, true), "---0123456789"},
        {VclFont(FontFace::PGothic, 16), "荷重値 ="},
    };
    for (const Use& use : uses) {
        const QRawFont raw = QRawFont::fromFont(use.font);
        ASSERT_TRUE(raw.isValid()) << use.font.families().join(',').toStdString();
        for (char32_t ch : use.texts.toUcs4()) {
            EXPECT_TRUE(raw.supportsCharacter(ch)) << raw.familyName().toStdString() << " has no "
                                                   << QString::fromUcs4(&ch, 1).toStdString();
        }
    }

    QProcess* tool = startTool();
    const QString w = mainWindowOf(tool);
    ASSERT_FALSE(w.isEmpty());
    const QImage shot(screenshot(w, "main-window.png"));
    ASSERT_EQ(shot.size(), QSize(488, 358));
    // Missing glyphs would draw as identical empty boxes, so captions of the same length would
    // look alike; real glyphs differ.
    const QImage fourA = captionInk(shot, kCheckBtn);    // 接続確認
    const QImage fourB = captionInk(shot, kCalZeroBtn);  // ゼロ校正
    const QImage fourC = captionInk(shot, kCalBtn);      // 荷重校正
    const QImage fiveA = captionInk(shot, kButton1);     // 設定書換え
    const QImage fiveB = captionInk(shot, kButton2);     // 設定読出し
    for (const QImage* ink : {&fourA, &fourB, &fourC, &fiveA, &fiveB})
        ASSERT_GE(ink->height(), 8) << "a caption is blank";
    EXPECT_TRUE(fourA != fourB) << "接続確認 and ゼロ校正 look alike: empty boxes?";
    EXPECT_TRUE(fourA != fourC) << "接続確認 and 荷重校正 look alike: empty boxes?";
    EXPECT_TRUE(fourB != fourC) << "ゼロ校正 and 荷重校正 look alike: empty boxes?";
    EXPECT_TRUE(fiveA != fiveB) << "設定書換え and 設定読出し look alike: empty boxes?";
}

}  // namespace
