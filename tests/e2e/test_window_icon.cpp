// The real binary's window carries the icon of the desktop entry, each size as drawn, seen from
// the X server as a window manager or task bar sees it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <map>

#include "tests/harness/ToolProcess.h"

namespace {

QString buildDir() {
    const QString dir = qEnvironmentVariable("QM7_BUILD_DIR");
    return dir.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/..") : dir;
}

QString output(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// _NET_WM_ICON, which holds each size as width, height and that many ARGB pixels.
std::map<int, QImage> windowIcons(const QString& window, const QProcessEnvironment& env) {
    const QString property = output(
        "xprop", {"-id", window, "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"}, env);
    const QStringList values = property.section('=', 1).split(',', Qt::SkipEmptyParts);
    std::map<int, QImage> icons;
    for (qsizetype at = 0; at + 2 <= values.size();) {
        const int width = values[at].trimmed().toInt(), height = values[at + 1].trimmed().toInt();
        at += 2;
        if (width <= 0 || height <= 0 || at + width * height > values.size())
            break;
        QImage icon(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                icon.setPixel(x, y, values[at++].trimmed().toUInt());
        }
        icons.emplace(width, icon);
    }
    return icons;
}

// Equal but for rounding in half-transparent pixels, which Qt premultiplies on the way.
bool alike(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (qAbs(qAlpha(p) - qAlpha(q)) > 2 || qAbs(qRed(p) - qRed(q)) > 2 ||
                qAbs(qGreen(p) - qGreen(q)) > 2 || qAbs(qBlue(p) - qBlue(q)) > 2)
                return false;
        }
    }
    return true;
}

TEST(WindowIcon, IsTheDesktopEntrysIconAtEverySize) {
    for (const char* tool : {"Xvfb", "xdotool", "xprop"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            GTEST_SKIP() << tool << " is missing; scripts/install-deps installs it";
    }
    XServer x(140);
    ASSERT_TRUE(x.start());
    ToolEnvironment environment;
    environment.setDisplay(x.display());
    const QProcessEnvironment env = environment.env();
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(buildDir() + "/QM7_Cal");
    ASSERT_TRUE(tool.waitForStarted(10000));

    std::map<int, QImage> icons;
    QElapsedTimer clock;
    clock.start();
    while (icons.empty() && tool.state() == QProcess::Running && clock.elapsed() < 20000) {
        const QString window =
            output("xdotool",
                   {"search", "--onlyvisible", "--pid", QString::number(tool.processId()), "--name",
                    QStringLiteral("^QM7 設定/校正プログラム$")},
                   env)
                .section('\n', 0, 0);
        if (!window.isEmpty())
            icons = windowIcons(window, env);
    }
    stopProcess(tool);

    // Qt hands the X server the sizes up to 128 px; a task bar scales from those.
    for (const int size : {16, 24, 32, 48, 64, 128}) {
        SCOPED_TRACE(size);
        const QImage drawn =
            QImage(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../../data/icons/%1.png").arg(size))
                .convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(drawn.isNull());
        ASSERT_TRUE(icons.count(size));
        EXPECT_TRUE(alike(icons.at(size), drawn));
    }
}

}  // namespace
