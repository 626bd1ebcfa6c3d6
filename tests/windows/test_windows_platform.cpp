// The Windows system layer through the neutral headers the tool uses: the durable record, small
// files, the guard's mutex and channel, the serial line's refusals, the folders. No pseudo-
// terminal here: the exchanges under Wine are tests/wine's.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <atomic>
#include <thread>

#include "platform/DurableFile.h"
#include "platform/SerialDevice.h"
#include "platform/SerialLine.h"
#include "platform/SingleInstance.h"
#include "platform/SmallFile.h"
#include "platform/StandardFolders.h"
#include "platform/Terminal.h"
#include "platform/cpdrv/CPDrv.h"
#include "platform/cpdrv/PortMap.h"
#include "record/Recorder.h"

namespace {

const QByteArray kHeader = "when,what\r\n";

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void append(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(bytes);
}

template <class Condition>
bool within(int ms, Condition done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(WindowsDurableFile, MakesFoldersWritesHeaderAndRowsAndClosesACutRow) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/a/b/record.csv";
    const DurableFile file(path, kHeader);
    ASSERT_EQ(file.append(QByteArray("1,one\r\n")).error, 0);
    EXPECT_EQ(contents(path), kHeader + "1,one\r\n");
    // A row a crash cut short, with a quote left open: closed before the next one.
    append(path, "2,\"tw");
    QByteArray seen;
    ASSERT_EQ(file.append([&](const QByteArray& last) {
                      seen = last;
                      return QByteArray("3,three\r\n");
                  })
                  .error,
              0);
    EXPECT_EQ(contents(path), kHeader + "1,one\r\n2,\"tw\"\r\n3,three\r\n");
    EXPECT_EQ(seen, kHeader + "1,one\r\n2,\"tw\"\r\n");  // the whole short file
    std::vector<QByteArray> rows;
    ASSERT_EQ(file.lastRows(rows).error, 0);
    EXPECT_EQ(rows, (std::vector<QByteArray>{kHeader, "1,one\r\n", "2,\"tw\"\r\n", "3,three\r\n"}));
    EXPECT_TRUE(QFile::exists(path + ".lock"));
}

TEST(WindowsDurableFile, NeverWritesAFileOfAnotherShapeOrAFolder) {
    QTemporaryDir dir;
    const QString other = dir.path() + "/other.csv";
    append(other, "something else\r\n");
    const DurableFile file(other, kHeader);
    EXPECT_TRUE(file.holdsOtherShape());
    EXPECT_EQ(file.append(QByteArray("1,one\r\n")).error, DurableFile::kOtherShape);
    EXPECT_EQ(contents(other), "something else\r\n");

    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.csv"));
    const AppendResult result = DurableFile(dir.path() + "/folder.csv", kHeader).append("1\r\n");
    EXPECT_EQ(result.error, EISDIR);
}

TEST(WindowsDurableFile, WritersOfTwoThreadsNeverInterleave) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/record.csv";
    constexpr int kRows = 40;
    std::atomic<int> failures{0};
    const auto writer = [&](char tag) {
        const DurableFile file(path, kHeader);
        for (int i = 0; i < kRows; ++i) {
            const QByteArray row = QByteArray(200, tag) + "," + QByteArray::number(i) + "\r\n";
            if (file.append(row).error != 0)
                ++failures;
        }
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    const QList<QByteArray> lines = contents(path).split('\n');
    ASSERT_EQ(lines.size(), 2 * kRows + 2);  // the header, the rows, nothing after the last LF
    for (qsizetype i = 1; i <= 2 * kRows; ++i) {
        const QByteArray& line = lines[i];
        EXPECT_TRUE(line.startsWith(QByteArray(200, 'a') + ",") ||
                    line.startsWith(QByteArray(200, 'b') + ","))
            << line.constData();
    }
}

TEST(WindowsSmallFile, ReadsWritesAndRefuses) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/settings.conf";
    EXPECT_EQ(readSmallFile(path, 100).outcome, SmallFileRead::Outcome::Missing);
    ASSERT_EQ(writeWholeFile(path, "record = off\n").outcome, FileWrite::Outcome::Written);
    const SmallFileRead read = readSmallFile(path, 100);
    EXPECT_EQ(read.outcome, SmallFileRead::Outcome::Read);
    EXPECT_EQ(read.bytes, "record = off\n");
    EXPECT_EQ(readSmallFile(path, 4).outcome, SmallFileRead::Outcome::TooLarge);
    EXPECT_EQ(readSmallFile(dir.path(), 100).outcome, SmallFileRead::Outcome::Folder);
    EXPECT_EQ(writeWholeFile(dir.path(), "x").outcome, FileWrite::Outcome::Refused);
    // Nothing but the file itself is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"settings.conf"});
}

// The running copy answers a hand-over from its event loop; the other copy asks from a thread
// of its own here, as it would from a process of its own.
SingleInstance::HandOverAnswer handOverFrom(SingleInstance& copy, const QList<QByteArray>& lines) {
    SingleInstance::HandOverAnswer answer;
    std::atomic<bool> done{false};
    std::thread asking([&] {
        answer = copy.handOver(lines);
        done = true;
    });
    within(10000, [&] { return done.load(); });
    asking.join();
    return answer;
}

TEST(WindowsGuard, OneCopyHoldsTheMutexAndAnswersTheOthers) {
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    SingleInstance first(name);
    ASSERT_EQ(first.take(), SingleInstance::Lock::Taken);
    QList<QByteArray> heard;
    int shows = 0;
    first.setHandOverTaker([&](const QList<QByteArray>& lines) {
        heard += lines;
        return lines.contains("unit BAD") ? QStringLiteral("no such unit") : QString();
    });
    QObject::connect(&first, &SingleInstance::showRequested, [&] { ++shows; });

    SingleInstance second(name);
    EXPECT_EQ(second.take(), SingleInstance::Lock::Held);
    SingleInstance::HandOverAnswer answer =
        handOverFrom(second, {"unit SN-0042", "reference R-7 cert"});
    EXPECT_EQ(answer.kind, SingleInstance::HandOverAnswer::Kind::Taken);
    EXPECT_EQ(answer.pid, qint64(QCoreApplication::applicationPid()));
    EXPECT_EQ(heard, (QList<QByteArray>{"unit SN-0042", "reference R-7 cert"}));
    answer = handOverFrom(second, {"unit BAD"});
    EXPECT_EQ(answer.kind, SingleInstance::HandOverAnswer::Kind::Refused);
    EXPECT_EQ(answer.why, "no such unit");
    int boxes = 0;
    EXPECT_TRUE(second.bringRunningCopyForward([&] { ++boxes; }));
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(within(5000, [&] { return shows == 1; }));

    // A running copy too busy to answer in time: the start is told so and goes, not held, and
    // what it was told stays true: the unit is not taken once the copy gets round to it.
    int late = 0;
    first.setHandOverTaker([&](const QList<QByteArray>&) {
        ++late;
        return QString();
    });
    answer = second.handOver({"unit SN-0043"});  // the event loop does not turn meanwhile
    EXPECT_EQ(answer.kind, SingleInstance::HandOverAnswer::Kind::NoAnswer);
    within(500, [] { return false; });
    EXPECT_EQ(late, 0);

    // Once released, the next copy runs; nobody answers a copy that asks an empty guard.
    first.release();
    SingleInstance third(name);
    EXPECT_EQ(third.take(), SingleInstance::Lock::Taken);
    third.release();
    SingleInstance fourth(name);
    EXPECT_EQ(fourth.handOver({"unit X"}).kind, SingleInstance::HandOverAnswer::Kind::NoAnswer);
}

// The rule the pipe's server applies to every request, on this system's monotonic clock: a
// request says how long its sender waits, and one read after that is not to be taken.
TEST(WindowsGuard, AHandOverIsDueBeforeItsSenderStopsWaiting) {
    const qint64 now = SingleInstance::monotonicNow();
    QList<QByteArray> lines = SingleInstance::handOverRequest({"unit SN-1"}, now).split('\n');
    lines.removeAll(QByteArray());
    lines.removeAll(QByteArray("take"));
    QString why;
    const std::optional<qint64> due = SingleInstance::answerDeadline(&lines, &why);
    ASSERT_TRUE(due) << why.toStdString();
    EXPECT_EQ(lines, QList<QByteArray>{"unit SN-1"});
    EXPECT_EQ(SingleInstance::lateness(*due, SingleInstance::monotonicNow()), "");
    EXPECT_NE(SingleInstance::lateness(*due, now + 10000), "");
    QList<QByteArray> unstamped{"unit SN-1"};
    EXPECT_FALSE(SingleInstance::answerDeadline(&unstamped, &why));
}

TEST(WindowsSerialLine, AMissingPortIsRefusedInTheSystemsWords) {
    SerialDevice device;
    EXPECT_FALSE(device.open(unmappedPortDevice(199), 38400, 2048));
    EXPECT_FALSE(device.errorString().isEmpty());
    EXPECT_TRUE(deviceGone(unmappedPortDevice(199)));

    TCommPortDriver driver(nullptr);
    driver.setPort(21);
    driver.setBaudRate(TCommPortDriver::br38400);
    if (deviceGone(unmappedPortDevice(21))) {
        EXPECT_FALSE(driver.Connect());
        EXPECT_FALSE(driver.lastReason().isEmpty());
        EXPECT_EQ(driver.devicePath(), "\\\\.\\COM21");
    }
}

TEST(WindowsPortMap, ComIsTheSystemsOwnPortAndTheMapRefuses) {
    EXPECT_EQ(portDevicePath(3), "\\\\.\\COM3");
    QString target, why;
    EXPECT_FALSE(mapPort(3, "\\\\.\\COM4", &target, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(unmapPort(3, &why));
}

// The command line's words for ports and folders are Windows' own: COM ports only, no map,
// %LOCALAPPDATA%, the windows platform.
TEST(WindowsWords, NameWindowsPortsAndFoldersOnly) {
    const PortWords words = portWords();
    EXPECT_EQ(words.portValue, "COMn");
    for (const QString& text : {words.mapHeading, words.portHelp, words.notAPort, words.mapHelp,
                                words.forceHelp, words.unmapHelp, windowPlatformHelp()}) {
        EXPECT_FALSE(text.isEmpty());
        for (const char* linuxWord : {"/dev/", "XDG", "xcb", "ttyS"})
            EXPECT_FALSE(text.contains(QLatin1String(linuxWord))) << text.toStdString();
    }
    EXPECT_EQ(userStateFolderSpelled(), "%LOCALAPPDATA%");
}

TEST(WindowsFolders, KnownFoldersHoldTheRecordAndSettings) {
    for (const QString& folder : {userConfigFolder(), userStateFolder(), userHomePath()})
        EXPECT_TRUE(QDir::isAbsolutePath(folder)) << folder.toStdString();
    EXPECT_FALSE(machineConfigFolders().isEmpty());
    EXPECT_EQ(defaultRecordPath(), userStateFolder() + "/QM7_Cal/record.csv");
    EXPECT_FALSE(userStateFolder().contains(u'\\'));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
