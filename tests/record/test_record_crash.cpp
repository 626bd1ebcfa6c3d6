// Killing the tool (SIGKILL) at random points while it runs device operations: every complete
// row still parses, every operation the unit saw end is in the record, and at most the last row
// is cut short. The window runs in a process of the tests' own (qm7-record-child).
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <iostream>

#include "record/Csv.h"
#include "tests/harness/Fixtures.h"
#include "tests/harness/RecordReader.h"

namespace {

constexpr std::size_t kOperations = 200;
// 21 named columns, five command/reply pairs, the chain's row number and hash.
constexpr int kFields = 33;
constexpr int kFirstCommand = 21;

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether a row is the one written ahead of a change of the unit.
bool isAhead(const QStringList& row) {
    return row.contains("about to be sent");
}

// The commands an operation's row says went out, without their CRs.
std::vector<std::string> commandsOf(const QStringList& row) {
    std::vector<std::string> commands;
    if (isAhead(row))
        return commands;
    for (int i = kFirstCommand; i < kFirstCommand + 10 && i + 1 < row.size(); i += 2) {
        if (!row[i].isEmpty() && row[i + 1] != "not sent")
            commands.push_back(unshowBytes(row[i]).chopped(1).toStdString());
    }
    return commands;
}

class RecordCrash : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        restartSim({.unit = {.calibrationTime = 2ms}});
    }

    QString record() const { return m_dir.filePath("record.csv"); }

    // Complete rows so far (header included); fails the test when they do not parse.
    std::vector<QStringList> completeRows(const QByteArray& content) {
        const qsizetype end = content.lastIndexOf("\r\n");
        const auto rows = parseCsv(end < 0 ? QByteArray() : content.first(end + 2));
        EXPECT_TRUE(rows) << "the complete rows do not parse";
        return rows ? *rows : std::vector<QStringList>{};
    }

    QTemporaryDir m_dir;
};

TEST_F(RecordCrash, KilledAnywhereTheRecordKeepsEveryEndedOperationAndAtMostOneCutRow) {
    const QString child = buildDir() + "/tests/qm7-record-child";
    ASSERT_TRUE(QFile::exists(child)) << "build qm7-record-child first";
    QRandomGenerator random(12);
    std::size_t rowsBefore = 0;  // data rows from earlier runs
    int kills = 0, cutRows = 0;
    while (rowsBefore < kOperations) {
        sim->clearTranscript();
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tool.start(child, {record()});
        ASSERT_TRUE(tool.waitForStarted(5000));
        // Killed after a random number of rows, at a random moment within the next operation.
        const std::size_t killAfter = rowsBefore + std::size_t(random.bounded(40));
        ASSERT_TRUE(waitUntil(
            [&] {
                const QByteArray content = contents(record());
                return std::size_t(std::max<qsizetype>(0, content.count("\r\n") - 1)) >= killAfter;
            },
            30s))
            << "the tool stopped writing rows:\n"
            << contents(record()).toStdString();
        QThread::usleep(unsigned(random.bounded(3000)));
        ::kill(pid_t(tool.processId()), SIGKILL);
        ASSERT_TRUE(tool.waitForFinished(5000));
        ++kills;

        const QByteArray content = contents(record());
        const std::vector<QStringList> rows = completeRows(content);
        ASSERT_FALSE(rows.empty());
        // Only the end may be cut: what follows the last line end is one row in the making.
        const QByteArray cut = content.mid(content.lastIndexOf("\r\n") + 2);
        EXPECT_FALSE(cut.contains('\n'));
        cutRows += !cut.isEmpty();
        int shortRows = 0;
        for (const QStringList& row : rows)
            shortRows += row.size() != kFields;
        EXPECT_LE(shortRows, cutRows) << "a row is cut that the kill did not cut";

        // Every row of this run, in order, says what the unit received, and what the unit
        // received after the last row is at most one operation's commands.
        std::vector<std::string> recorded;
        for (std::size_t r = 1 + rowsBefore; r < rows.size(); ++r) {
            const std::vector<std::string> commands = commandsOf(rows[r]);
            recorded.insert(recorded.end(), commands.begin(), commands.end());
        }
        const std::vector<std::string> received = sim->commands();
        ASSERT_LE(recorded.size(), received.size());
        EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), received.begin()))
            << "the record differs from what the unit received";
        EXPECT_LE(received.size() - recorded.size(), 5u)
            << "an operation that ended is missing from the record";
        // A change the unit received with no row of its operation was announced by the last.
        for (auto it = received.begin() + qsizetype(recorded.size()); it != received.end(); ++it) {
            if (!it->starts_with("CFG") && !it->starts_with("CZ") && !it->starts_with("CL"))
                continue;
            ASSERT_TRUE(isAhead(rows.back())) << "the change " << *it << " is in no row";
            EXPECT_TRUE(rows.back().contains(showBytes(QByteArray::fromStdString(*it) + "\r")));
        }
        // A cut row is closed by the next run and is then a row of none of them.
        rowsBefore = rows.size() - 1 + (cut.isEmpty() ? 0 : 1);
        if (HasFailure())
            break;
    }
    std::cout << rowsBefore << " operations recorded over " << kills << " kills, " << cutRows
              << " rows cut\n";
    // However often it was killed, the chain holds: cut rows and operations the tool died in
    // are told as such, never as edits.
    QProcess verify;
    verify.start(buildDir() + "/QM7_Cal", {"--verify-record", record()});
    ASSERT_TRUE(verify.waitForFinished(30000));
    const QString said = QString::fromUtf8(verify.readAllStandardOutput());
    EXPECT_EQ(verify.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.endsWith(" rows intact\n")) << said.toStdString();
}

// Killed right after a command that changes the unit went out: the row written ahead of it says
// which, and the next start says on standard error that the last run ended inside a change.
TEST_F(RecordCrash, KilledInsideAChangeTheRowAheadOfItTellsAndTheNextStartSaysSo) {
    const QString child = buildDir() + "/tests/qm7-record-child";
    ASSERT_TRUE(QFile::exists(child)) << "build qm7-record-child first";
    const struct {
        const char* operation;
        std::string command;  // the change, as the unit receives it
        std::vector<std::string> sent;
    } cases[] = {
        {"fs", "CFG001234", {"SON", "CFG001234"}},
        {"zero", "CZ", {"SON", "CZ"}},
        {"load", "CL005000", {"D?", "SON", "CL005000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        QFile::remove(record());
        restartSim({.unit = {.calibrationTime = 0ms}});
        // The unit takes its time over the change, so the kill comes while it is under way.
        sim->setFault(c.command.substr(0, c.command[1] == 'F' ? 3 : 2), {.delay = 10s});
        QProcess tool;
        tool.start(child, {record(), c.operation});
        ASSERT_TRUE(tool.waitForStarted(5000));
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::vector<std::string> got = sim->commands();
                return !got.empty() && got.back() == c.command;
            },
            30s))
            << testing::PrintToString(sim->commands());
        ::kill(pid_t(tool.processId()), SIGKILL);
        ASSERT_TRUE(tool.waitForFinished(5000));

        const auto rows = readRecord(record());
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 2u);  // the check, then the row ahead of the change
        const QMap<QString, QString>& ahead = rows->back();
        const QString n = QString::number(c.sent.size());
        EXPECT_EQ(unshowBytes(ahead["command_" + n]), QByteArray::fromStdString(c.command) + "\r");
        EXPECT_EQ(ahead["reply_" + n], "about to be sent");
        std::vector<std::string> before(c.sent.begin(), c.sent.end() - 1);
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(unshowBytes(ahead["command_" + QString::number(i + 1)]),
                      QByteArray::fromStdString(before[i]) + "\r");

        QProcess next;
        next.start(child, {record(), "idle"});
        ASSERT_TRUE(next.waitForStarted(5000));
        QString said;
        const QString wanted = "QM7_Cal: record " + record() +
                               ": the last run ended inside a change of the unit: the row of " +
                               ahead["time"] + " says " + ahead["command_" + n] +
                               " was about to be sent; no row tells how it ended\n";
        EXPECT_TRUE(waitUntil(
            [&] {
                return (said += QString::fromUtf8(next.readAllStandardError())).contains(wanted);
            },
            30s))
            << said.toStdString();
        next.kill();
        next.waitForFinished(5000);
    }
}

}  // namespace
