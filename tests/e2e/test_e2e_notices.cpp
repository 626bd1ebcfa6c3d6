// End to end: what the start tells standard error about the last run and the settings also
// reaches the window, in the user's language; the real binary on a private X server.
#include <QDir>
#include <QFile>

#include "tests/harness/EndToEnd.h"

namespace {

struct Locale {
    const char* name;
    const char* lcAll;
    bool japanese;
};
const Locale kLocales[] = {{"Japanese", "ja_JP.UTF-8", true}, {"English", "C.UTF-8", false}};

class Notices : public EndToEnd {
protected:
    QProcess* startIn(const Locale& locale) {
        auto& p = m_processes.emplace_back(std::make_unique<QProcess>());
        QProcessEnvironment env = m_tool.env();
        env.insert("LC_ALL", locale.lcAll);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->start(buildDir() + "/QM7_Cal");
        EXPECT_TRUE(p->waitForStarted(5000));
        return p.get();
    }
    // The line standard error got that holds what, without the tool's name ahead of it.
    QString lineHeard(QProcess* tool, const QString& what) {
        QString line;
        waitUntil(
            [&] {
                tool->waitForReadyRead(100);
                m_heard += QString::fromUtf8(tool->readAllStandardError());
                for (const QString& l : m_heard.split('\n')) {
                    if (l.contains(what))
                        line = l.sliced(QStringLiteral("QM7_Cal: ").size());
                }
                return !line.isEmpty();
            },
            10s);
        return line;
    }
    // The window below the status line that names what it says; empty when none came.
    QString noticeOf(const QProcess* tool, const QString& said) {
        QString id;
        waitUntil(
            [&] {
                for (const QString& w : xdo({"search", "--all", "--onlyvisible", "--pid",
                                             QString::number(tool->processId()), "--class", "."})
                                            .split('\n', Qt::SkipEmptyParts)) {
                    if (xdo({"getwindowname", w}) == said)
                        id = w;
                }
                return !id.isEmpty();
            },
            10s);
        return id;
    }
    // The notice as drawn: once two looks agree and it shows text.
    void shoot(const QString& notice, const QString& name) {
        QImage shot, last;
        EXPECT_TRUE(waitUntil(
            [&] {
                last = shot;
                shot = QImage(screenshot(notice, name));
                return !shot.isNull() && shot == last &&
                       captionInk(shot, shot.rect()).height() >= 8;
            },
            10s))
            << "the notice was never drawn";
    }
    QString m_heard;
};

// A settings file ignored: the window shows the line standard error got, until the technician
// begins an operation.
TEST_F(Notices, ASettingsFileIgnoredIsShownInTheWindow) {
    for (const Locale& locale : kLocales) {
        SCOPED_TRACE(locale.name);
        m_heard.clear();
        ASSERT_TRUE(QDir().mkpath(m_tool.labConfigPath("QM7_Cal")));
        QFile lab(m_tool.labConfigPath("QM7_Cal/QM7_Cal.conf"));
        ASSERT_TRUE(lab.open(QIODevice::WriteOnly));
        lab.write("accreditaton = DAkkS D-K-12345\n");
        lab.close();
        QProcess* tool = startIn(locale);
        const QString w = mainWindowOf(tool);
        ASSERT_FALSE(w.isEmpty());
        const QString line =
            lineHeard(tool, locale.japanese ? "このファイルは使いません" : "this file is ignored");
        ASSERT_FALSE(line.isEmpty()) << m_heard.toStdString();
        EXPECT_TRUE(line.contains("accreditaton")) << line.toStdString();
        const QString notice = noticeOf(tool, line);
        ASSERT_FALSE(notice.isEmpty()) << "not in the window: " << line.toStdString();
        shoot(notice, QStringLiteral("notice-settings-%1.png").arg(locale.name));
        click(w, kCheckBtn);
        EXPECT_TRUE(waitUntil([&] { return !viewable(notice); }, 5s));
        stopProcess(*tool);
    }
}

// Killed inside a zero calibration, the next start's warning about it reaches the window too.
TEST_F(Notices, TheLastRunsDeathInAChangeIsShownInTheWindow) {
    for (const Locale& locale : kLocales) {
        SCOPED_TRACE(locale.name);
        m_heard.clear();
        SimProcess sim = startSim({"--calibration-ms", "60000"});
        QProcess* dying = startTool();
        const QString w = connectedTool(dying, sim);
        ASSERT_FALSE(w.isEmpty());
        ASSERT_TRUE(clickUntil(
            w, kCalZeroBtn, [&] { return sim.received("CZ"); }, 20s, 3s))
            << sim.transcript().data();
        dying->kill();  // SIGKILL
        ASSERT_TRUE(dying->waitForFinished(10000));

        QProcess* tool = startIn(locale);
        const QString w2 = mainWindowOf(tool);
        ASSERT_FALSE(w2.isEmpty());
        const QString line = lineHeard(
            tool, locale.japanese
                      ? "前回の実行は、ユニットの設定や校正を変更する操作の途中で終了しました"
                      : "the last run ended inside a change of the unit");
        ASSERT_FALSE(line.isEmpty()) << m_heard.toStdString();
        EXPECT_TRUE(line.contains(m_tool.recordPath())) << line.toStdString();
        const QString notice = noticeOf(tool, line);
        ASSERT_FALSE(notice.isEmpty()) << "not in the window: " << line.toStdString();
        shoot(notice, QStringLiteral("notice-crash-%1.png").arg(locale.name));
        stopProcess(*tool);
        stopProcess(*dying);
        QFile::remove(m_tool.recordPath());
    }
}

}  // namespace
