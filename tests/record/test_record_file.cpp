// The record file on its own: how bytes and texts are shown, rows a spreadsheet reads back, and
// appends that survive a cut-off row, a full disk, a locked-down folder and a second writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <future>
#include <thread>

#include "record/Csv.h"
#include "record/RecordFile.h"
#include "record/Recorder.h"
#include "tests/harness/Files.h"
#include "tests/harness/RecordReader.h"

namespace {

using namespace std::chrono_literals;

const QByteArray kHeader = "a,b,c\r\n";

// The peak resident memory of this process so far.
long peakKb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return 0;
}

struct ShownBytes {
    QByteArray bytes;
    QString shown;
};

TEST(showBytes, EveryByteIsShownUnambiguouslyAndNothingLooksLikeAFormula) {
    const ShownBytes cases[] = {
        {"OK\r", "OK\\x0D"},
        {QByteArray("\0\n\x7f", 3), "\\x00\\x0A\\x7F"},
        {"a\\x41", "a\\\\x41"},
        {"\xff\x82\xa0", "\\xFF\\x82\\xA0"},
        {"=1+2", "\\x3D1+2"},
        {"+1", "\\x2B1"},
        {"-00012\r", "\\x2D00012\\x0D"},
        {"@A", "\\x40A"},
        {"1=2", "1=2"},
        {"\",'", "\",'"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(showBytes(c.bytes), c.shown) << c.bytes.toHex().constData();
        EXPECT_EQ(unshowBytes(c.shown), c.bytes) << c.bytes.toHex().constData();
    }
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    const QString shown = showBytes(all + all);
    EXPECT_EQ(unshowBytes(shown), all + all);
    for (const QChar c : shown)
        EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() < 0x7F) << int(c.unicode());
}

TEST(showText, ControlCharactersAndFormulasAreEscapedTheRestStays) {
    const struct {
        QString text, shown;
    } cases[] = {
        {"ゼロ校正エラー ... \aK", "ゼロ校正エラー ... \\x07K"},
        {"荷重校正エラー ... \r\n", "荷重校正エラー ... \\x0D\\x0A"},
        {QStringLiteral(u"a\u0085b\u2028c\u2029"), "a\\x85b\\u2028c\\u2029"},
        {"-12", "\\x2D12"},
        {"=HYPERLINK(\"x\")", "\\x3DHYPERLINK(\"x\")"},
        {"\\", "\\\\"},
        {"１２３　", "１２３　"},
        {QStringLiteral(u"\U0001F600"), QStringLiteral(u"\U0001F600")},
        {QString(QChar(0xD800)) + "x", "\\uD800x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(showText(c.text), c.shown) << c.text.toStdString();
        if (!c.text.front().isSurrogate()) {
            EXPECT_EQ(unshowText(c.shown), c.text) << c.text.toStdString();
        }
    }
}

TEST(csvRow, FieldsComeBackWholeThroughARealParser) {
    const QStringList fields = {"plain",  "a,b",   "say \"OK\"", "", "\"", "ゼロ校正完了 ...",
                                "x\r\ny", " lead", "trail "};
    const QByteArray row = csvRow(fields);
    EXPECT_TRUE(row.endsWith("\r\n"));
    const auto rows = parseCsv(row + row);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->at(0), fields);
    EXPECT_EQ(rows->at(1), fields);
}

TEST(defaultRecordPath, FollowsXdgStateHomeWhenItIsAbsolute) {
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    const struct {
        QByteArray state;
        QString path;
    } cases[] = {
        {"/srv/lab/state", "/srv/lab/state/QM7_Cal/record.csv"},
        {"relative/state", QDir::homePath() + "/.local/state/QM7_Cal/record.csv"},
        {"", QDir::homePath() + "/.local/state/QM7_Cal/record.csv"},
    };
    for (const auto& c : cases) {
        qputenv("XDG_STATE_HOME", c.state);
        EXPECT_EQ(defaultRecordPath(), c.path) << c.state.constData();
    }
    qputenv("XDG_STATE_HOME", saved);
}

class RecordFileTest : public ::testing::Test {
protected:
    QString path(const QString& name = "record.csv") const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(RecordFileTest, MissingFoldersAndFileAreCreatedAsTheUmaskAllowsWithTheHeaderOnce) {
    const QString file = path("state/QM7_Cal/record.csv");
    const RecordFile record(file, kHeader);
    const mode_t saved = umask(027);
    EXPECT_EQ(record.append("1,2,3\r\n").error, 0);
    umask(saved);
    EXPECT_EQ(record.append("4,5,6\r\n").error, 0);
    EXPECT_EQ(contents(file), kHeader + "1,2,3\r\n4,5,6\r\n");
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path("state/QM7_Cal")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    ASSERT_EQ(stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(RecordFileTest, AnEmptyFileGetsTheHeader) {
    put(path(), "");
    EXPECT_EQ(RecordFile(path(), kHeader).append("1,2,3\r\n").error, 0);
    EXPECT_EQ(contents(path()), kHeader + "1,2,3\r\n");
}

// A crash can leave the last row cut anywhere; the next row closes it so that it swallows
// nothing, and leaves every byte before it as it was.
TEST_F(RecordFileTest, ARowCutShortIsClosedAndNothingBeforeItChanges) {
    const struct {
        const char* name;
        QByteArray before;
        QByteArray expected;  // the file afterwards
        std::vector<QStringList> rows;
    } cases[] = {
        {"complete",
         kHeader + "1,2,3\r\n",
         kHeader + "1,2,3\r\nx,y,z\r\n",
         {{"1", "2", "3"}, {"x", "y", "z"}}},
        {"cut in a plain field",
         kHeader + "1,2",
         kHeader + "1,2\r\nx,y,z\r\n",
         {{"1", "2"}, {"x", "y", "z"}}},
        {"cut in a quoted field",
         kHeader + "1,\"a,",
         kHeader + "1,\"a,\"\r\nx,y,z\r\n",
         {{"1", "a,"}, {"x", "y", "z"}}},
        {"cut after a doubled quote",
         kHeader + "1,\"a\"\"",
         kHeader + "1,\"a\"\"\"\r\nx,y,z\r\n",
         {{"1", "a\""}, {"x", "y", "z"}}},
        {"cut between CR and LF",
         kHeader + "1,2,3\r",
         kHeader + "1,2,3\r\nx,y,z\r\n",
         {{"1", "2", "3"}, {"x", "y", "z"}}},
        {"cut in the header", "a,", kHeader + "x,y,z\r\n", {{"x", "y", "z"}}},
        {"cut in the header's CRLF", "a,b,c\r", kHeader + "x,y,z\r\n", {{"x", "y", "z"}}},
        // An incomplete UTF-8 sequence at the cut is dropped, so the file stays valid UTF-8.
        {"cut after one byte of three",
         kHeader + "1,ゼ" + QByteArray("ロ").first(1),
         kHeader + "1,ゼ\r\nx,y,z\r\n",
         {{"1", "ゼ"}, {"x", "y", "z"}}},
        {"cut after two bytes of three",
         kHeader + "1,\"ゼ" + QByteArray("ロ").first(2),
         kHeader + "1,\"ゼ\"\r\nx,y,z\r\n",
         {{"1", "ゼ"}, {"x", "y", "z"}}},
        {"cut after a whole character",
         kHeader + "1,ゼ",
         kHeader + "1,ゼ\r\nx,y,z\r\n",
         {{"1", "ゼ"}, {"x", "y", "z"}}},
        {"cut right after a line end inside a character",
         kHeader + "1,2\r\n" + QByteArray("ロ").first(2),
         kHeader + "1,2\r\nx,y,z\r\n",
         {{"1", "2"}, {"x", "y", "z"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(path(), c.before);
        EXPECT_EQ(RecordFile(path(), kHeader).append("x,y,z\r\n").error, 0);
        const QByteArray after = contents(path());
        EXPECT_EQ(after, c.expected);
        const auto rows = parseCsv(after);
        ASSERT_TRUE(rows);
        EXPECT_EQ(std::vector<QStringList>(rows->begin() + 1, rows->end()), c.rows);
    }
}

TEST_F(RecordFileTest, WhatCannotBeWrittenIsToldAndLeavesNothingBehind) {
    // A folder where the file should be.
    ASSERT_TRUE(QDir().mkpath(path("folder")));
    EXPECT_EQ(RecordFile(path("folder"), kHeader).append("1,2,3\r\n").error, EISDIR);

    // A folder nobody may write to.
    ASSERT_EQ(chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    ASSERT_TRUE(QDir().mkpath(path("locked")));
    ASSERT_EQ(chmod(QFile::encodeName(path("locked")).constData(), 0555), 0);
    {
        AsOrdinaryUser user;
        EXPECT_EQ(RecordFile(path("locked/record.csv"), kHeader).append("1,2,3\r\n").error, EACCES);
    }
    EXPECT_FALSE(QFile::exists(path("locked/record.csv")));

    const RecordFile record(path(), kHeader);
    ASSERT_EQ(record.append("1,2,3\r\n").error, 0);

    // A file-size limit in the middle of the row: the part written is taken back.
    const QByteArray before = contents(path());
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = rlim_t(before.size() + 3);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int error = record.append("4,5,6,7,8,9\r\n").error;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(contents(path()), before);
}

// Whoever can read the record may lock it (a backup or report script does): writers never wait
// for that, because they serialise on a companion file that only writers can open.
TEST_F(RecordFileTest, AReadersLockCostsNoRowAndNoWait) {
    const RecordFile record(path(), kHeader);
    ASSERT_EQ(record.append("1,2,3\r\n").error, 0);
    for (const int how : {LOCK_SH, LOCK_EX}) {
        SCOPED_TRACE(how == LOCK_SH ? "flock -s" : "LOCK_EX on a read-only descriptor");
        const int reader = open(QFile::encodeName(path()).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(reader, how), 0);
        // A writer that waited for the reader would never return: it runs aside, and the
        // test gives it far longer than an append takes before it calls it stuck.
        auto appended = std::async(std::launch::async, [&] { return record.append("4,5,6\r\n"); });
        ASSERT_EQ(appended.wait_for(20s), std::future_status::ready) << "the append waits";
        EXPECT_EQ(appended.get().error, 0);
        close(reader);
    }
    EXPECT_EQ(contents(path()), kHeader + "1,2,3\r\n4,5,6\r\n4,5,6\r\n");
    // The companion lock is for writers only: no read permission for anyone.
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path("record.csv.lock")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0444, 0u);
}

// A shared record in a folder only its owner may write: no companion can be made there, and
// the record is still written (locking the record itself).
TEST_F(RecordFileTest, ARecordInAFolderNoOneElseMayWriteIsStillWritten) {
    ASSERT_EQ(chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    ASSERT_TRUE(QDir().mkpath(path("shared")));
    put(path("shared/record.csv"), kHeader);
    ASSERT_EQ(chmod(QFile::encodeName(path("shared/record.csv")).constData(), 0666), 0);
    ASSERT_EQ(chmod(QFile::encodeName(path("shared")).constData(), 0555), 0);
    {
        AsOrdinaryUser user;
        EXPECT_EQ(RecordFile(path("shared/record.csv"), kHeader).append("1,2,3\r\n").error, 0);
    }
    EXPECT_EQ(contents(path("shared/record.csv")), kHeader + "1,2,3\r\n");
    EXPECT_FALSE(QFile::exists(path("shared/record.csv.lock")));
}

// The row can be made from the last complete rows under the writers' lock; a cut row is not
// one.
TEST_F(RecordFileTest, TheRowMakerSeesTheLastCompleteRows) {
    const RecordFile record(path(), kHeader);
    QByteArray seen;
    const auto maker = [&](const QByteArray& last) {
        seen = last;
        return QByteArray("n,n,n\r\n");
    };
    ASSERT_EQ(record.append(maker).error, 0);
    EXPECT_EQ(seen, kHeader);
    ASSERT_EQ(record.append(maker).error, 0);
    EXPECT_EQ(seen, kHeader + "n,n,n\r\n");
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("1,2,3\r\n4,\"5");
    file.close();
    ASSERT_EQ(record.append(maker).error, 0);
    // The row it closes is the last line before the new one.
    EXPECT_EQ(seen, kHeader + "n,n,n\r\nn,n,n\r\n1,2,3\r\n4,\"5\"\r\n");
}

// A last line longer than any row (a 4 GiB one, sparse) is never read whole: the row goes in
// after it, and memory does not grow with it.
TEST_F(RecordFileTest, AHugeLastLineIsClosedWithinBoundedMemory) {
    put(path(), kHeader + "1,2");
    ASSERT_EQ(truncate(QFile::encodeName(path()).constData(), off_t(4) << 30), 0);
    const long before = peakKb();
    EXPECT_EQ(RecordFile(path(), kHeader).append("x,y,z\r\n").error, 0);
    EXPECT_LT(peakKb() - before, 100 * 1024);
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(file.seek((off_t(4) << 30) - 8));
    EXPECT_EQ(file.readAll(), QByteArray(8, '\0') + "\r\nx,y,z\r\n");
}

// A lab folder that the group may write to: a neighbour in it replaces the record with a link to
// the technician's file, or the record's folder with a link to the technician's home. Neither
// link is followed; a link of the technician's own (or root's) on the way still is.
TEST_F(RecordFileTest, LinksANeighbourPlantsAreNeverFollowed) {
    const SecondUser neighbour;
    if (!neighbour.usable())
        GTEST_SKIP() << "needs root to create a second user";
    ASSERT_EQ(chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    const QString home = path("home"), lab = path("lab"), folder = path("lab/qm7");
    ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(folder));
    for (const QString& dir : {lab, folder}) {
        ASSERT_EQ(chown(QFile::encodeName(dir).constData(), 0, neighbour.gid()), 0);
        ASSERT_EQ(chmod(QFile::encodeName(dir).constData(), 0775), 0);
    }
    const QString bashrc = home + "/.bashrc";
    put(bashrc, "alias ls='ls -F'\n");
    const RecordFile record(folder + "/record.csv", kHeader);
    ASSERT_EQ(record.append("1,2,3\r\n").error, 0);

    // The file replaced by a link to the technician's own file.
    ASSERT_TRUE(neighbour.run("rm", {"-f", folder + "/record.csv"}));
    ASSERT_TRUE(neighbour.run("ln", {"-s", bashrc, folder + "/record.csv"}));
    AppendResult result = record.append("`rm -rf ~`,2,3\r\n");
    EXPECT_EQ(result.error, ELOOP);
    EXPECT_EQ(result.link, folder + "/record.csv");
    EXPECT_EQ(result.linkOwner, neighbour.name());
    EXPECT_EQ(contents(bashrc), "alias ls='ls -F'\n");

    // The folder replaced by a link to the technician's home.
    ASSERT_TRUE(neighbour.run("mv", {folder, lab + "/old"}));
    ASSERT_TRUE(neighbour.run("ln", {"-s", home, folder}));
    result = record.append("1,2,3\r\n");
    EXPECT_EQ(result.error, EPERM);
    EXPECT_EQ(result.link, folder);
    EXPECT_EQ(result.linkOwner, neighbour.name());
    EXPECT_FALSE(QFile::exists(home + "/record.csv"));
    EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{".bashrc"});

    // A link of the technician's own is theirs to make.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QFile::link(lab + "/old", folder));
    ASSERT_TRUE(QFile::remove(lab + "/old/record.csv"));
    EXPECT_EQ(record.append("4,5,6\r\n").error, 0);
    EXPECT_EQ(contents(lab + "/old/record.csv"), kHeader + "4,5,6\r\n");
}

TEST_F(RecordFileTest, TwoWritersNeverInterleave) {
    constexpr int kRows = 300;
    const auto writer = [this](char tag) {
        const RecordFile record(path(), kHeader);
        const QByteArray row = QByteArray(1, tag) + "," + QByteArray(2000, tag) + ",end\r\n";
        for (int i = 0; i < kRows; ++i)
            EXPECT_EQ(record.append(row).error, 0);
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    const auto rows = parseCsv(contents(path()));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), std::size_t(1 + 2 * kRows));
    for (std::size_t i = 1; i < rows->size(); ++i) {
        const QStringList& r = rows->at(i);
        ASSERT_EQ(r.size(), 3) << i;
        EXPECT_EQ(r[1], QString(2000, r[0].front())) << i;
        EXPECT_EQ(r[2], "end") << i;
    }
}

}  // namespace
