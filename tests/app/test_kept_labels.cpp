// The unit and reference kept across restarts (ask_unit = yes), with the real binary, headless:
// the file written for the user alone whatever the one before allowed, the labels kept byte for
// byte, --unit "" clearing, and whatever stands at the file's name costing one line and nothing
// else: the window starts, nothing is followed, nothing of anyone's is lost.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/harness/Fixtures.h"
#include "tests/harness/ToolProcess.h"

namespace {

class KeptLabels : public ::testing::Test {
protected:
    void SetUp() override {
        m_binary = buildDir() + "/QM7_Cal";
        ASSERT_TRUE(QFile::exists(m_binary)) << "build QM7_Cal first";
        ASSERT_TRUE(m_tool.isValid());
        ASSERT_TRUE(QDir().mkpath(m_tool.labConfigPath("QM7_Cal")));
        QFile lab(m_tool.labConfigPath("QM7_Cal/QM7_Cal.conf"));
        ASSERT_TRUE(lab.open(QIODevice::WriteOnly));
        lab.write("ask_unit = yes\n");
        lab.close();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(kept()).path()));
    }

    void TearDown() override {
        if (m_running)
            stop();
    }

    QString kept() const { return QFileInfo(m_tool.recordPath()).path() + "/in-force.conf"; }

    // Starts the window; true once it has said the labels in force, and so read the file.
    bool start(const char* locale = nullptr) {
        m_running = std::make_unique<QProcess>();
        QProcessEnvironment env = m_tool.env();
        if (locale)
            env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
        m_running->setProcessEnvironment(env);
        m_running->setReadChannel(QProcess::StandardError);
        m_running->start(m_binary, {});
        m_said.clear();
        return waitUntil(
            [&] {
                m_running->waitForReadyRead(100);
                m_said += m_running->readAllStandardError();
                return m_said.contains("QM7_Cal: reference in force: ") ||
                       m_said.contains("QM7_Cal: 使用中の基準荷重: ");
            },
            30s);
    }

    // Ends the window and answers what it said on standard error.
    QString stop() {
        m_running->terminate();
        m_running->waitForFinished(10000);
        m_said += m_running->readAllStandardError();
        m_running.reset();
        return QString::fromUtf8(m_said);
    }

    ProcessAnswer handOver(const QStringList& args) {
        return answerOf(m_binary, args, m_tool.env(), 20s);
    }

    QByteArray keptBytes() const {
        QFile file(kept());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString m_binary;
    ToolEnvironment m_tool;
    std::unique_ptr<QProcess> m_running;
    QByteArray m_said;
};

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A kept file others may write is ignored, said once, and replaced owner-only; labels with blanks
// at their ends come back as they were given; --unit "" clears the unit in so many words.
TEST_F(KeptLabels, TheFileIsTheUsersAloneAndKeepsTheLabelsByteForByte) {
    QFile file(kept());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("unit = SN-OTHERS\n");
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(kept()).constData(), 0666), 0);

    ASSERT_TRUE(start());
    const ProcessAnswer blanks = handOver({"--unit", "  SN-SP  ", "--reference", " R-7 "});
    EXPECT_EQ(blanks.exitCode, 0) << blanks.err.toStdString();
    EXPECT_EQ(modeOf(kept()), 0600u);
    EXPECT_TRUE(keptBytes().contains("unit = \"  SN-SP  \"\nreference = \" R-7 \"\n"))
        << keptBytes().data();
    QString said = stop();
    EXPECT_EQ(said.count("QM7_Cal: the kept unit and reference "), 1) << said.toStdString();
    EXPECT_TRUE(said.contains(kept() +
                              ": every user may write to it (mode 0666); ignored, and replaced by "
                              "a file only you may read and write when the unit or reference "
                              "next changes\n"))
        << said.toStdString();
    EXPECT_TRUE(said.contains("QM7_Cal: unit in force: none\n")) << said.toStdString();

    ASSERT_TRUE(start());
    const ProcessAnswer cleared = handOver({"--unit", ""});
    EXPECT_EQ(cleared.exitCode, 0) << cleared.err.toStdString();
    EXPECT_EQ(cleared.out, QStringLiteral("unit cleared in the running copy, process %1: its rows "
                                          "name no unit\n")
                               .arg(m_running->processId()));
    EXPECT_TRUE(keptBytes().contains("unit = \"\"\nreference = \" R-7 \"\n")) << keptBytes().data();
    said = stop();
    EXPECT_FALSE(said.contains("the kept unit and reference")) << said.toStdString();
    EXPECT_TRUE(said.contains("QM7_Cal: unit in force:   SN-SP  \n")) << said.toStdString();
    EXPECT_TRUE(said.contains("QM7_Cal: reference in force:  R-7 \n")) << said.toStdString();

    ASSERT_TRUE(start());
    said = stop();
    EXPECT_TRUE(said.contains("QM7_Cal: unit in force: none\n")) << said.toStdString();
    EXPECT_TRUE(said.contains("QM7_Cal: reference in force:  R-7 \n")) << said.toStdString();
}

// What stands at the file's name: the window starts with nothing kept, one line says why, a link
// is never followed (its target keeps every byte), a FIFO holds nobody, a folder stays with what
// it holds; a file of 10 MB of binary is the tool's own and is replaced at the next keep.
// No unit or reference in force is said in the user's language, as the rest of the line.
TEST_F(KeptLabels, NoneInForceIsSaidInJapanese) {
    ASSERT_TRUE(start("ja_JP.UTF-8"));
    const QString said = stop();
    EXPECT_TRUE(said.contains("QM7_Cal: 使用中のユニット: なし\n")) << said.toStdString();
    EXPECT_TRUE(said.contains("QM7_Cal: 使用中の基準荷重: なし\n")) << said.toStdString();
    EXPECT_FALSE(said.contains("none")) << said.toStdString();
}

TEST_F(KeptLabels, WhateverStandsAtItsNameCostsOneLine) {
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("target.conf");
    const QByteArray targetBytes = "unit = SN-THROUGH-A-LINK\n";
    const struct {
        const char* name;
        std::function<bool()> make;
        const char* why;
        bool replaced;
    } cases[] = {
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(kept()).constData(), 0600) == 0; },
         "it is not a regular file; ignored and left as it is", false},
        {"a link",
         [&] {
             QFile t(target);
             return t.open(QIODevice::WriteOnly) && t.write(targetBytes) > 0 &&
                    (t.close(), QFile::link(target, kept()));
         },
         "it is a symbolic link, which is never followed; ignored and left as it is", false},
        {"a folder", [&] { return QDir().mkpath(kept() + "/inside"); },
         "it is a folder; ignored and left as it is", false},
        {"10 MB of binary",
         [&] {
             QFile f(kept());
             QByteArray junk(10 << 20, '\0');
             for (qsizetype i = 0; i < junk.size(); ++i)
                 junk[i] = char((i * 7919) & 0xff);
             return f.open(QIODevice::WriteOnly) && f.write(junk) == junk.size();
         },
         "larger than 4096 bytes; ignored, and replaced", true},
        {"binary",
         [&] {
             QFile f(kept());
             return f.open(QIODevice::WriteOnly) && f.write("unit = \xff\xfe\x01\n") > 0;
         },
         "line 1: unit: not valid UTF-8; ignored, and replaced", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make());
        ASSERT_TRUE(start());
        const ProcessAnswer taken = handOver({"--unit", "SN-NEW"});
        EXPECT_EQ(taken.exitCode, 0) << taken.err.toStdString();
        const QString said = stop();
        EXPECT_EQ(said.count("QM7_Cal: the kept unit and reference "), 1) << said.toStdString();
        EXPECT_TRUE(said.contains(kept() + ": " + c.why)) << said.toStdString();
        EXPECT_TRUE(said.contains("QM7_Cal: unit in force: none\n")) << said.toStdString();
        const QFileInfo now(kept());
        if (c.replaced) {
            EXPECT_EQ(modeOf(kept()), 0600u);
            EXPECT_TRUE(keptBytes().contains("unit = \"SN-NEW\"\n")) << keptBytes().data();
            EXPECT_FALSE(said.contains("cannot keep")) << said.toStdString();
        } else {
            EXPECT_EQ(said.count("cannot keep the unit and reference"), 1) << said.toStdString();
            EXPECT_FALSE(now.isFile() && !now.isSymLink());
        }
        if (now.isSymLink()) {
            QFile t(target);
            ASSERT_TRUE(t.open(QIODevice::ReadOnly));
            EXPECT_EQ(t.readAll(), targetBytes);
        }
        if (now.isDir()) {
            EXPECT_TRUE(QFileInfo(kept() + "/inside").isDir());
        }
        QDir(kept()).removeRecursively();
        QFile::remove(kept());
    }
}

}  // namespace
