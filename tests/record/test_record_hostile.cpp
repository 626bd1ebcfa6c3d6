// The record where others can reach it: a neighbour who plants links in a shared lab folder, a
// file system whose server stops answering, a file whose last line is 4 GiB long. The window
// goes on as always, and every row is either written, or told on standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <iostream>

#include "record/OperationRecord.h"
#include "tests/harness/ExpectedTexts.h"
#include "tests/harness/Fixtures.h"
#include "tests/harness/RecordReader.h"

namespace {

using namespace Want;

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class HostileRecord : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        restartSim({.unit = {.calibrationTime = 0ms}});
        ASSERT_EQ(chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

// A neighbour in the lab's group replaces the record with a link to the technician's file, then
// the record's folder with a link to the technician's home: the operation ends as always, one
// box and standard error say why, and nothing lands outside the record file.
TEST_F(HostileRecord, LinksANeighbourPlantsAreRefusedAndToldWhy) {
    const SecondUser neighbour;
    if (!neighbour.usable())
        GTEST_SKIP() << "needs root to create a second user";
    const QString home = path("home"), lab = path("lab"), folder = path("lab/qm7");
    const QString record = folder + "/record.csv", bashrc = home + "/.bashrc";
    ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(folder));
    for (const QString& dir : {lab, folder}) {
        ASSERT_EQ(chown(QFile::encodeName(dir).constData(), 0, neighbour.gid()), 0);
        ASSERT_EQ(chmod(QFile::encodeName(dir).constData(), 0775), 0);
    }
    {
        QFile file(bashrc);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("alias ls='ls -F'\n");
    }
    form->session.setRecordPath(record);
    ASSERT_NO_FATAL_FAILURE(connectUnit());

    ASSERT_TRUE(neighbour.run("rm", {"-f", record}));
    ASSERT_TRUE(neighbour.run("ln", {"-s", bashrc, record}));
    StandardErrorCapture standardError;
    boxes->boxes.clear();
    click(form->Button2);
    EXPECT_EQ(form->EditStatus->text(), kSettingsRead);
    EXPECT_EQ(controlSet(*form), "connected");
    EXPECT_EQ(boxes->texts(),
              std::vector<QString>{"記録ファイルに書込めません ...\n" + record +
                                   "\nリンクです (所有者 qm7neighbour)。リンクは辿りません"});
    EXPECT_EQ(contents(bashrc), "alias ls='ls -F'\n");

    ASSERT_TRUE(neighbour.run("mv", {folder, lab + "/old"}));
    ASSERT_TRUE(neighbour.run("ln", {"-s", home, folder}));
    click(form->Button2);
    EXPECT_EQ(form->EditStatus->text(), kSettingsRead);
    const QString caught = standardError.take();
    EXPECT_TRUE(caught.contains("QM7_Cal: record " + record +
                                ": cannot write: the file is a link (owner qm7neighbour), which "
                                "is never followed; row not recorded: "))
        << caught.toStdString();
    EXPECT_TRUE(caught.contains("QM7_Cal: record " + record + ": cannot write: folder " + folder +
                                " is a link of qm7neighbour, neither this user nor root; not "
                                "followed; row not recorded: "))
        << caught.toStdString();
    EXPECT_EQ(contents(bashrc), "alias ls='ls -F'\n");
    EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{".bashrc"});
}

// A file system that stops answering (a FUSE mount whose daemon is stopped, as a network share
// whose server went away): the outcome shows while the file system is still stalled, the
// window stays usable, and the end of the program waits at most its time for the rows, then
// says how many were not written.
TEST_F(HostileRecord, AStalledFileSystemNeverHoldsUpTheWindow) {
    if (QStandardPaths::findExecutable("bindfs").isEmpty() || geteuid() != 0)
        GTEST_SKIP() << "needs bindfs and root to mount it";
    const QString source = path("source"), mount = path("mount");
    ASSERT_TRUE(QDir().mkpath(source) && QDir().mkpath(mount));
    QProcess daemon;
    daemon.start("bindfs", {"-f", source, mount});
    ASSERT_TRUE(daemon.waitForStarted());
    if (!waitUntil([&] { return contents("/proc/self/mounts").contains(mount.toUtf8()); }, 10s))
        GTEST_SKIP() << "FUSE cannot be mounted here";
    const QString record = mount + "/record.csv";
    form->session.setRecordPath(record);
    form->session.setRecordPatience(60s);
    ASSERT_NO_FATAL_FAILURE(connectUnit());
    form->session.setRecordPatience(Recorder::kOutcomePatience);
    ASSERT_EQ(readRecord(record).value_or(std::vector<QMap<QString, QString>>{}).size(), 1u);

    ::kill(pid_t(daemon.processId()), SIGSTOP);
    QElapsedTimer outcome;
    outcome.start();
    click(form->Button2);
    const qint64 readShown = outcome.elapsed();
    EXPECT_EQ(form->EditStatus->text(), kSettingsRead);
    outcome.restart();
    click(form->Cal_Zero_Btn);  // a row ahead of "CZ", and its own
    const qint64 zeroShown = outcome.elapsed();
    EXPECT_EQ(form->EditStatus->text(), kZeroDone);
    EXPECT_EQ(sim->commands(), (std::vector<std::string>{"F?", "D?", "SON", "CZ"}));
    std::cout << "outcome shown " << readShown << " ms (settings read) and " << zeroShown
              << " ms (zero calibration, two rows) after the click, the file system stalled\n";

    StandardErrorCapture standardError;
    QElapsedTimer end;
    end.start();
    form.reset();  // what 終了 ends in
    const qint64 ended = end.elapsed();
    const QString caught = standardError.take();
    std::cout << "the window's end took " << ended << " ms\n";
    EXPECT_LT(ended, 3000);
    EXPECT_TRUE(caught.contains("QM7_Cal: record " + record +
                                ": 3 row(s) not written: the file did not answer within 2 s"))
        << caught.toStdString();
    EXPECT_EQ(caught.count(": row not recorded: "), 3);

    ::kill(pid_t(daemon.processId()), SIGCONT);
    QProcess::execute("umount", {"-l", mount});
    daemon.waitForFinished(10000);
}

// A record whose last line is 4 GiB long with no line end: the row goes in behind it at once.
TEST_F(HostileRecord, AHugeLastLineCostsNeitherTimeNorMemory) {
    const QString record = path("record.csv");
    {
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(recordHeader() + "x,");
    }
    ASSERT_EQ(truncate(QFile::encodeName(record).constData(), off_t(4) << 30), 0);
    form->session.setRecordPath(record);
    form->session.setRecordPatience(60s);  // the row is read back below
    QElapsedTimer outcome;
    outcome.start();
    form->ComboBox1->setCurrentIndex(port - 1);
    click(form->CheckBtn);
    std::cout << "connection check shown after " << outcome.elapsed() << " ms\n";
    EXPECT_EQ(controlSet(*form), "connected");
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(file.seek(off_t(4) << 30));
    const QByteArray row = file.readAll();
    EXPECT_TRUE(row.startsWith("\r\n")) << row.toStdString();
    EXPECT_TRUE(row.contains(",接続確認,")) << row.toStdString();
}

}  // namespace
