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
#include <thread>

#include "record/Csv.h"
#include "record/RecordFile.h"
#include "record/Recorder.h"
#include "tests/support/RecordReader.h"

namespace {

// The line end is part of the header, so expected contents are built by plain concatenation. The
// cut-off cases rely on these exact seven bytes: a file holding just "a," or "a,b,c\r" counts as a
// header cut short.
const QByteArray kHeader = "a,b,c\r\n";

// A file that can't be opened reads as empty, just like an empty one, so only a comparison with
// non-empty bytes proves that the file is there.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ASSERT leaves only this helper, not the calling test. The bytes are flushed when the QFile
// is destroyed on return, so a caller can read them back at once.
void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

struct ShownBytes {
    QByteArray bytes;
    QString shown;
};

TEST(ShowBytes, EveryByteIsShownUnambiguouslyAndNothingLooksLikeAFormula) {
    // A leading =, +, - or @ is escaped, while the same sign further in stays, as "1=2" shows. A
    // backslash in the data is doubled, which keeps the four characters \x41 distinct from an
    // escaped byte. The explicit length 3 is needed because the literal starts with a NUL.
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
        EXPECT_EQ(ShowBytes(c.bytes), c.shown) << c.bytes.toHex().constData();
        EXPECT_EQ(UnshowBytes(c.shown), c.bytes) << c.bytes.toHex().constData();
    }
    // Every byte value goes through twice, 512 bytes in one string, so escapes also have to be
    // told apart from whatever follows them.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    const QString shown = ShowBytes(all + all);
    EXPECT_EQ(UnshowBytes(shown), all + all);
    for (const QChar c : shown)
        EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() < 0x7F) << int(c.unicode());
}

TEST(ShowText, ControlCharactersAndFormulasAreEscapedTheRestStays) {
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
        EXPECT_EQ(ShowText(c.text), c.shown) << c.text.toStdString();
        // Text whose first UTF-16 unit is a surrogate is compared one way only: the lone 0xD800,
        // and also the emoji, which is stored as a surrogate pair. front() needs a non-empty text,
        // so an empty case can't simply be added to the table.
        if (!c.text.front().isSurrogate()) {
            EXPECT_EQ(UnshowText(c.shown), c.text) << c.text.toStdString();
        }
    }
}

TEST(CsvRow, FieldsComeBackWholeThroughARealParser) {
    const QStringList fields = {"plain",  "a,b",   "say \"OK\"", "", "\"", "ゼロ校正完了 ...",
                                "x\r\ny", " lead", "trail "};
    const QByteArray row = CsvRow(fields);
    EXPECT_TRUE(row.endsWith("\r\n"));
    // One field holds a CRLF, so the two rows span four physical lines; a reader that splits on
    // line ends would not get two rows back.
    const auto rows = ParseCsv(row + row);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->at(0), fields);
    EXPECT_EQ(rows->at(1), fields);
}

TEST(DefaultRecordPath, FollowsXdgStateHomeWhenItIsAbsolute) {
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    const struct {
        QByteArray state;
        QString path;
    } cases[] = {
        {"/srv/lab/state", "/srv/lab/state/QM7_Cal/record.csv"},
        {"relative/state", QDir::homePath() + "/.local/state/QM7_Cal/record.csv"},
        {"", QDir::homePath() + "/.local/state/QM7_Cal/record.csv"},
    };
    // The loop uses EXPECT, so a failing case still reaches the line that puts the environment
    // variable back for later tests.
    for (const auto& c : cases) {
        qputenv("XDG_STATE_HOME", c.state);
        EXPECT_EQ(DefaultRecordPath(), c.path) << c.state.constData();
    }
    qputenv("XDG_STATE_HOME", saved);
}

class RecordFileTest : public ::testing::Test {
protected:
    QString path(const QString& name = "record.csv") const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(RecordFileTest, MissingFoldersAndFileAreCreatedPrivateWithTheHeaderOnce) {
    const QString file = path("state/QM7_Cal/record.csv");
    const RecordFile record(file, kHeader);
    EXPECT_EQ(record.append("1,2,3\r\n"), 0);
    EXPECT_EQ(record.append("4,5,6\r\n"), 0);
    EXPECT_EQ(contents(file), kHeader + "1,2,3\r\n4,5,6\r\n");
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path("state/QM7_Cal")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RecordFileTest, AnEmptyFileGetsTheHeader) {
    put(path(), "");
    EXPECT_EQ(RecordFile(path(), kHeader).append("1,2,3\r\n"), 0);
    EXPECT_EQ(contents(path()), kHeader + "1,2,3\r\n");
}

// A crash can leave the last row cut anywhere; the next row closes it so that it swallows
// nothing, and leaves every byte before it as it was.
TEST_F(RecordFileTest, ARowCutShortIsClosedAndNothingBeforeItChanges) {
    const struct {
        const char* name;
        QByteArray before;
        QByteArray expected;  // the file afterwards
        // The rows a parser finds after the header.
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Truncating here starts every case from its own bytes instead of the previous case's
        // result.
        put(path(), c.before);
        EXPECT_EQ(RecordFile(path(), kHeader).append("x,y,z\r\n"), 0);
        const QByteArray after = contents(path());
        EXPECT_EQ(after, c.expected);
        const auto rows = ParseCsv(after);
        ASSERT_TRUE(rows);
        EXPECT_EQ(std::vector<QStringList>(rows->begin() + 1, rows->end()), c.rows);
    }
}

TEST_F(RecordFileTest, WhatCannotBeWrittenIsToldAndLeavesNothingBehind) {
    // A folder where the file should be.
    ASSERT_TRUE(QDir().mkpath(path("folder")));
    EXPECT_EQ(RecordFile(path("folder"), kHeader).append("1,2,3\r\n"), EISDIR);

    // A folder nobody may write to.
    ASSERT_EQ(chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    ASSERT_TRUE(QDir().mkpath(path("locked")));
    ASSERT_EQ(chmod(QFile::encodeName(path("locked")).constData(), 0555), 0);
    {
        // Root is not held back by mode bits, so the refusal can only be seen as another user. The
        // braces end this before the checks that follow.
        AsOrdinaryUser user;
        EXPECT_EQ(RecordFile(path("locked/record.csv"), kHeader).append("1,2,3\r\n"), EACCES);
    }
    EXPECT_FALSE(QFile::exists(path("locked/record.csv")));

    // A lock another program keeps: the row gives up rather than freeze the window.
    const RecordFile record(path(), kHeader);
    ASSERT_EQ(record.append("1,2,3\r\n"), 0);
    {
        // flock belongs to the open file description, so this second open conflicts with the
        // append even within one process. Closing it frees the lock, which the next append needs.
        const int holder = open(QFile::encodeName(path()).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(holder, LOCK_EX), 0);
        EXPECT_EQ(record.append("4,5,6\r\n"), EWOULDBLOCK);
        close(holder);
    }

    // A file-size limit in the middle of the row: the part written is taken back.
    const QByteArray before = contents(path());
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // The file holds 14 bytes, so the limit is 17: "4,5" still fits, the rest of the 13-byte row
    // does not. Lowering only the soft limit lets it be raised again without privileges. The
    // kernel also sends SIGXFSZ, fatal by default, so EFBIG is seen only where that signal is
    // ignored, blocked or handled.
    small.rlim_cur = rlim_t(before.size() + 3);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int error = record.append("4,5,6,7,8,9\r\n");
    // The limit covers the whole process, so it is lifted before anything is compared or reported.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(contents(path()), before);
}

TEST_F(RecordFileTest, TwoWritersNeverInterleave) {
    constexpr int kRows = 300;
    const auto writer = [this](char tag) {
        // Each thread has its own RecordFile, so the two share nothing but the file on disk.
        const RecordFile record(path(), kHeader);
        const QByteArray row = QByteArray(1, tag) + "," + QByteArray(2000, tag) + ",end\r\n";
        for (int i = 0; i < kRows; ++i)
            EXPECT_EQ(record.append(row), 0);
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    const auto rows = ParseCsv(contents(path()));
    ASSERT_TRUE(rows);
    // 601 rows: both writers may find the file missing, yet the header must appear once.
    ASSERT_EQ(rows->size(), std::size_t(1 + 2 * kRows));
    for (std::size_t i = 1; i < rows->size(); ++i) {
        const QStringList& r = rows->at(i);
        ASSERT_EQ(r.size(), 3) << i;
        // The tag in the first field must fill all 2000 characters of the second, so a piece of
        // the other writer's row would show.
        EXPECT_EQ(r[1], QString(2000, r[0].front())) << i;
        EXPECT_EQ(r[2], "end") << i;
    }
}

}  // namespace
