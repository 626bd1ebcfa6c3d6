// The record a lab keeps: the unit and reference in every row, rows chained so that an edit
// shows, lasting settings, and one file that a group of users shares.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <functional>

#include "app/CommandLine.h"
#include "record/Chain.h"
#include "record/Csv.h"
#include "record/Labels.h"
#include "record/RecordFile.h"
#include "record/Recorder.h"
#include "record/Verify.h"
#include "report/UnitRows.h"
#include "session/RecordFeed.h"
#include "tests/harness/Files.h"
#include "tests/harness/Harness.h"
#include "tests/harness/RecordReader.h"
#include "tests/harness/ToolProcess.h"

namespace {

// The real binary, no display.
ProcessAnswer runTool(const QStringList& args, const QProcessEnvironment& env) {
    // Thirty seconds is the time answerOf is given for the process. Cases that need a pipe, a
    // redirection or a longer wait go round this helper: they call answerOf with sh and 60
    // seconds.
    return answerOf(buildDir() + QStringLiteral("/QM7_Cal"), args, env, std::chrono::seconds(30));
}

// Rows written as the tool writes them.
void appendRows(const QString& path, const QString& unit, int rows) {
    // A new Recorder in each call makes the call stand for a separate run of the tool; this is how
    // the tests below get a "next run" after a crash or beside an older file. Outcome and
    // identified are left unset. The Verify cases rely on such rows carrying unit_failed and an
    // empty identified field, since they look for ",unit_failed,," in the last row.
    Recorder recorder(path);
    recorder.setUnit(unit);
    // The comma and the quotes oblige CSV to quote this field, so the rows made here take a quoted
    // field through writing, hashing and reading back.
    recorder.setReference(QStringLiteral("R-7, cert. \"2026-117\""));
    for (int i = 0; i < rows; ++i) {
        recorder.begin(OperationKind::Read);
        // The number counts from 1, so a call for 5 rows ends with 設定読出し 5. The case "the last row
        // changed" replaces exactly that text.
        recorder.current().status = QStringLiteral("設定読出し %1").arg(i + 1);
        // A null string from write() means there is nothing to report; otherwise the string is the
        // text for the failure box. A failed ASSERT leaves this helper but not the test that
        // called it, so a caller that must stop too wraps its helper in ASSERT_NO_FATAL_FAILURE,
        // as the CutRow tests do.
        ASSERT_TRUE(recorder.write().isNull());
    }
}

// ---------------------------------------------------------------------------------------------
// What a unit and a reference may hold.

TEST(Labels, WhatCouldBreakOrDisguiseARowIsRefusedTheRestKept) {
    // Positions in the messages count characters from 1, not bytes: in "SN\n42" the line feed is
    // character 3, and the override in "SN…24" is also character 3 although it takes three bytes
    // in UTF-8. The limit is inclusive, so 100 characters pass and 101 do not. The "cut UTF-8"
    // case holds a lead byte that announces three bytes but is followed by just one more.
    const struct {
        const char* name;
        QByteArray utf8;
        qsizetype limit;
        const char* why;  // empty: accepted as it is
    } cases[] = {
        {"serial number", "SN-0042", kMaxUnitLength, ""},
        {"commas and quotes", "R-7, cert. \"2026-117\"", kMaxReferenceLength, ""},
        {"a formula", "=HYPERLINK(\"x\")", kMaxUnitLength, ""},
        {"Japanese", "基準荷重 5 kN", kMaxReferenceLength, ""},
        {"empty", "", kMaxUnitLength, ""},
        {"exactly the limit", QByteArray(100, 'A'), kMaxUnitLength, ""},
        {"one over the limit", QByteArray(101, 'A'), kMaxUnitLength, "101 characters; at most 100"},
        {"10,000 characters", QByteArray(10000, 'A'), kMaxReferenceLength,
         "10000 characters; at most 500"},
        {"line feed", "SN\n42", kMaxUnitLength,
         "character 3 is U+000A, a control or formatting character"},
        {"carriage return", "SN42\r", kMaxUnitLength,
         "character 5 is U+000D, a control or formatting character"},
        {"escape sequence", "\x1b[2J", kMaxUnitLength,
         "character 1 is U+001B, a control or formatting character"},
        {"tab", "a\tb", kMaxUnitLength, "character 2 is U+0009, a control or formatting character"},
        {"right-to-left override",
         "SN\xe2\x80\xae"
         "24",
         kMaxUnitLength, "character 3 is U+202E, a control or formatting character"},
        {"line separator",
         "a\xe2\x80\xa8"
         "b",
         kMaxUnitLength, "character 2 is U+2028, a control or formatting character"},
        {"invalid UTF-8", "SN\xff", kMaxUnitLength, "not valid UTF-8"},
        {"cut UTF-8", "\xe5\x9f", kMaxUnitLength, "not valid UTF-8"},
    };
    // Two of the inputs are written as adjacent string literals on purpose: a \x escape in C++
    // takes as many hex digits as follow it, so "\xae" directly followed by 24, or "\xa8" by b,
    // would be read as one larger number. Keep them apart when editing the table.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        const auto label = checkedLabel(c.utf8, c.limit, &why);
        // The first character of why decides the branch: an empty literal begins with its
        // terminating zero, so the case expects acceptance. In the other branch the whole message
        // is compared, so a change of wording in checkedLabel has to be made here too.
        if (*c.why) {
            EXPECT_FALSE(label);
            EXPECT_EQ(why.toStdString(), c.why);
        } else {
            ASSERT_TRUE(label);
            // Comparing the bytes shows that an accepted label is neither trimmed, shortened nor
            // normalised. The ASSERT before it guards the dereference of an empty optional.
            EXPECT_EQ(label->toUtf8(), c.utf8);
        }
    }
}

// A leading = or - is written as an escape of its character code, \x3D or \x2D, and unshowText
// turns it back. The unit also holds a comma, quotes and a final backslash, so CSV quoting and the
// escape character itself have to survive the same round trip.
TEST(Labels, AcceptedLabelsComeBackWholeFromTheRow) {
    QTemporaryDir dir;
    const QString path = dir.filePath("record.csv");
    const QString unit = QStringLiteral("=SN,\"42\"\\");
    const QString reference = QStringLiteral("-5 kN, 基準 \"R-7\"");
    Recorder recorder(path);
    recorder.setUnit(unit);
    recorder.setReference(reference);
    recorder.begin(OperationKind::Zero);
    ASSERT_TRUE(recorder.write().isNull());
    const auto rows = readRecord(path);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    // Both directions are checked on the same row: unshowText must give back the label as set, and
    // the raw field must begin with the escape. Either check alone would miss a writer that stores
    // the label unescaped or one that escapes it beyond recovery.
    EXPECT_EQ(unshowText(rows->at(0)["unit"]), unit);
    EXPECT_EQ(unshowText(rows->at(0)["reference"]), reference);
    // Nothing a spreadsheet would take for a formula.
    EXPECT_TRUE(rows->at(0)["unit"].startsWith("\\x3D"));
    EXPECT_TRUE(rows->at(0)["reference"].startsWith("\\x2D"));
    EXPECT_EQ(rows->at(0)["row"], "1");
}

// ---------------------------------------------------------------------------------------------
// The chain and --verify-record.

QByteArray joined(const QList<QByteArray>& lines) {
    // This undoes lines(): since the line ends stay on the pieces, joining them gives the file
    // back byte for byte. A case can therefore alter one line and leave the bytes under the other
    // hashes as they were.
    QByteArray bytes;
    for (const QByteArray& line : lines)
        bytes += line;
    return bytes;
}

class Verify : public ::testing::Test {
public:  // for the edits of the case table
    void SetUp() override {
        ASSERT_TRUE(m_env.isValid() && m_dir.isValid());
        appendRows(path(), QStringLiteral("SN-1"), 5);
    }
    QString path() const { return m_dir.filePath("record.csv"); }
    // The file's lines, line ends kept.
    QList<QByteArray> lines() const {
        QList<QByteArray> result;
        const QByteArray bytes = contents(path());
        qsizetype start = 0;
        while (start < bytes.size()) {
            const qsizetype lf = bytes.indexOf('\n', start);
            // A last line without a line feed runs to the end of the file and still counts as a
            // line, which the cases of a cut row need. As end lies at least one byte beyond start,
            // the loop ends, and an empty file gives an empty list.
            const qsizetype end = lf < 0 ? bytes.size() : lf + 1;
            result << bytes.mid(start, end - start);
            start = end;
        }
        return result;
    }
    ProcessAnswer verify() const { return runTool({"--verify-record", path()}, m_env.env()); }
    // The last row with from replaced by to and a hash that fits it again.
    void rehashLast(const QByteArray& from, const QByteArray& to) {
        // A row ends with its hash of 64 digits and CR LF, so chopping 2 and taking the right 64
        // gives the hash, while chopping 66 gives the body up to and including the comma before
        // it. The row before the last must be a real row, not the header, so the record needs at
        // least two rows.
        QList<QByteArray> l = lines();
        const QByteArray previous = l[l.size() - 2].chopped(2).right(64);
        QByteArray edited = l.back().chopped(2 + 64);
        // Without this check a search text that no longer occurs would leave the row as it was,
        // and the case would be testing an unedited record. On failure the file is not written.
        ASSERT_TRUE(edited.contains(from)) << edited.toStdString();
        // The new hash is taken over the edited body and the hash of the row before, so the chain
        // holds again. What remains for the verifier to notice is the content: a kind, outcome or
        // identified value that does not go with the rest of the row.
        edited.replace(from, to);
        l.back() = edited + rowHash(previous, edited) + "\r\n";
        put(path(), joined(l));
    }

    ToolEnvironment m_env;
    QTemporaryDir m_dir;
};

// Each edit an auditor must see, and the traces a crash leaves that are no edit. Line 1 is the
// header; the rows are lines 2 to 6.
TEST_F(Verify, EveryEditIsFoundAndNamedCrashTracesAreNot) {
    // Exit code 0 goes with a record that has no edit, even when notes on crash traces come before
    // the count; 1 goes with a finding. The texts in said are given without the file's name, which
    // the loop puts before each of them, and together they are the entire expected output.
    const struct {
        const char* name;
        std::function<void(Verify&)> edit;
        int exitCode;
        QStringList said;  // the lines on standard output, after the file's name
    } cases[] = {
        {"untouched", [](Verify&) {}, 0, {"5 rows intact"}},
        {"a changed field",
         [](Verify& t) {
             QList<QByteArray> l = t.lines();
             l[2].replace("SN-1", "SN-7");
             put(t.path(), joined(l));
         },
         1,
         {"line 3: changed (its fields, or the hash of the row before it)"}},
        {"a changed row given a hash that fits it",
         [](Verify& t) {
             QList<QByteArray> l = t.lines();
             const QByteArray previous = l[1].chopped(2).right(64);
             QByteArray edited = l[2].chopped(2 + 64);
             edited.replace("SN-1", "SN-7");
             l[2] = edited + rowHash(previous, edited) + "\r\n";
             put(t.path(), joined(l));
         },
         1,
         {"line 4: changed (its fields, or the hash of the row before it)"}},
        {"the last row changed",
         [](Verify& t) {
             // No row follows the last one, so nothing later in the chain could give this edit
             // away. It shows because the row's own hash is left as it was.
             QList<QByteArray> l = t.lines();
             l[5].replace("設定読出し 5", "設定読出し 6");
             put(t.path(), joined(l));
         },
         1,
         {"line 6: changed (its fields, or the hash of the row before it)"}},
        {"a deleted row",
         [](Verify& t) {
             QList<QByteArray> l = t.lines();
             l.removeAt(2);
             put(t.path(), joined(l));
         },
         1,
         {"line 3: 1 row removed before it"}},
        {"two deleted rows",
         [](Verify& t) {
             QList<QByteArray> l = t.lines();
             l.remove(3, 2);
             put(t.path(), joined(l));
         },
         1,
         {"line 4: 2 rows removed before it"}},
        {"an inserted row",
         [](Verify& t) {
             QList<QByteArray> l = t.lines();
             QByteArray forged = l[1];
             forged.replace("SN-1", "SN-9");
             l.insert(2, forged);
             put(t.path(), joined(l));
         },
         1,
         {"line 3: inserted"}},
        {"a row copied again",
         [](Verify& t) {
             QList<QByteArray> l = t.lines();
             l.insert(4, l[2]);
             put(t.path(), joined(l));
         },
         1,
         {"line 5: inserted"}},
        {"two rows swapped",
         [](Verify& t) {
             QList<QByteArray> l = t.lines();
             l.swapItemsAt(3, 4);
             put(t.path(), joined(l));
         },
         1,
         {"lines 4 and 5: swapped"}},
        {"the last row cut by a crash",
         [](Verify& t) {
             QList<QByteArray> l = t.lines();
             // Half of the last row is gone and nothing follows it, which is what a crash while
             // writing leaves. The four whole rows before it count as intact, the exit code stays
             // 0, and the cut is told as a note.
             l[5].truncate(l[5].size() / 2);
             put(t.path(), joined(l));
         },
         0,
         {"line 6: a row cut short by a crash (not an edit)", "4 rows intact"}},
        {"a cut row closed by the next run",
         [](Verify& t) {
             QList<QByteArray> l = t.lines();
             l[5].truncate(l[5].size() - 10);  // inside the hash
             put(t.path(), joined(l));
             // The ten bytes taken off are CR LF and the last 8 of the 64 hash digits. The second
             // run has to end the torn line before adding its own rows, so the cut is no longer at
             // the end of the file: 4 whole rows and 2 new ones make 6, with the closed line left
             // out of the count.
             appendRows(t.path(), QStringLiteral("SN-2"), 2);
         },
         0,
         {"line 6: a row cut short by a crash and closed by the next run (not an edit)",
          "6 rows intact"}},
        {"a write-ahead row without its end",
         [](Verify& t) {
             {
                 Recorder run(t.path());
                 run.begin(OperationKind::Load);
                 run.addExchange({"SON\r", RecordedExchange::Outcome::Replied, "OK\r"});
                 run.writeAhead("CL050000\r");
             }  // the tool died here
             appendRows(t.path(), QStringLiteral("SN-1"), 1);
         },
         0,
         {"line 7: an operation the tool died in (荷重校正; CL050000\\x0D about to be sent, no "
          "row tells how it ended; not an edit)",
          "7 rows intact"}},
        {"a write-ahead row and its end",
         [](Verify& t) {
             // One operation leaves two rows here, the one ahead of the change and the one with
             // its end, giving 5 + 2 = 7. As the end row is there, no note is expected; compare
             // the case before this one.
             Recorder run(t.path());
             run.begin(OperationKind::Load);
             run.addExchange({"SON\r", RecordedExchange::Outcome::Replied, "OK\r"});
             run.writeAhead("CL050000\r");
             run.addExchange({"CL050000\r", RecordedExchange::Outcome::Replied, "OK\r"});
             ASSERT_TRUE(run.write().isNull());
         },
         0,
         {"7 rows intact"}},
        {"a full row added by hand, row and hash left empty",
         [](Verify& t) {
             QList<QByteArray> l = t.lines();
             QByteArray added = l[2].chopped(2 + 64);  // up to the comma before the hash
             // The row number and the hash are the last two columns. body ends in a comma, so the
             // search starts one character before it and finds the comma in front of the number:
             // "…,x,2," becomes "…,x,", and adding ",\r\n" leaves both columns empty. The cells
             // are otherwise those of a real row, so empty number and hash alone must be enough to
             // refuse it.
             added = added.left(added.lastIndexOf(',', added.size() - 2) + 1) + ",\r\n";
             l.insert(3, added);
             put(t.path(), joined(l));
         },
         1,
         {"line 4: not a row the tool writes (added, or a row changed)"}},
        // The last row's facts changed and its hash made to fit: still no row the tool writes.
        {"a kind that is not its caption's",
         [](Verify& t) { t.rehashLast(",read,", ",load,"); },
         1,
         {"line 6: not a row the tool writes (its kind, outcome or identified field)"}},
        {"an unknown kind",
         [](Verify& t) { t.rehashLast(",read,", ",calibrate,"); },
         1,
         {"line 6: not a row the tool writes (its kind, outcome or identified field)"}},
        {"a died outcome written in a row",
         [](Verify& t) { t.rehashLast(",unit_failed,", ",died,"); },
         1,
         {"line 6: not a row the tool writes (its kind, outcome or identified field)"}},
        {"a settings read that identified",
         [](Verify& t) { t.rehashLast(",unit_failed,,", ",unit_failed,yes,"); },
         1,
         {"line 6: not a row the tool writes (its kind, outcome or identified field)"}},
        {"an outcome ahead in an operation's own row",
         [](Verify& t) { t.rehashLast(",unit_failed,", ",ahead,"); },
         1,
         {"line 6: not a row the tool writes (its kind, outcome or identified field)"}},
        {"a NUL byte in a row",
         [](Verify& t) {
             QList<QByteArray> l = t.lines();
             l[2][40] = '\0';
             put(t.path(), joined(l));
         },
         1,
         {"line 3: not a row the tool writes (added, or a row changed)"}},
        {"NUL bytes over the end of a row the next rows follow",
         [](Verify& t) {
             QList<QByteArray> l = t.lines();
             // The length is kept: 60 bytes of the row, size - 62 NULs and CR LF add up to the old
             // size. NULs at the end of a record are taken for a power cut, but here rows 3 to 5
             // come after them, so the same bytes must count as a change.
             l[2] = l[2].left(60) + QByteArray(l[2].size() - 62, '\0') + "\r\n";
             put(t.path(), joined(l));
         },
         1,
         {"line 3: changed (no longer a whole row)"}},
        {"a comment line",
         [](Verify& t) {
             QList<QByteArray> l = t.lines();
             l.insert(3, "# checked by the auditor\r\n");
             put(t.path(), joined(l));
         },
         1,
         {"line 4: not a row the tool writes (added, or a row changed)"}},
        {"a blank line",
         [](Verify& t) {
             QList<QByteArray> l = t.lines();
             l.insert(3, "\r\n");
             put(t.path(), joined(l));
         },
         1,
         {"line 4: not a row the tool writes (added, or a row changed)"}},
        {"a comment as the last line, without a line end",
         [](Verify& t) { put(t.path(), joined(t.lines()) + "# checked"); },
         1,
         {"line 7: not a row the tool writes (added, or a row changed)"}},
        {"an empty file", [](Verify& t) { put(t.path(), ""); }, 1, {"empty: no header, no rows"}},
        {"the header only",
         [](Verify& t) { put(t.path(), t.lines().first()); },
         0,
         {"0 rows intact"}},
        {"a file of the earlier shape",
         [](Verify& t) {
             // The header of this shape has no row and hash columns. There is nothing to
             // recompute, so the answer is exit code 1 with a sentence of its own and not a count
             // of intact rows.
             put(t.path(),
                 "time,user,host,port,device,model,version,operation,fs_read,fs_entered,"
                 "fs_written,load_entered,load_sent,status,boxes,reason,command_1,reply_1,"
                 "command_2,reply_2,command_3,reply_3,command_4,reply_4,command_5,reply_5\r\n"
                 "2026-12-14T10:25:21.813+09:00,lab,pc,COM3,/dev/ttyUSB0,QM7,1.00,接続確認,"
                 ",,,,,,,,,,,,,,,,,\r\n");
         },
         1,
         {"written before rows carried a hash (no row and hash columns): nothing in it can be "
          "verified"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is made anew for each case: appendRows would otherwise go on after the edit
        // of the case before. For the first case this repeats what SetUp did.
        QFile::remove(path());
        appendRows(path(), QStringLiteral("SN-1"), 5);
        c.edit(*this);
        const ProcessAnswer answer = verify();
        EXPECT_EQ(answer.exitCode, c.exitCode) << answer.err.toStdString();
        QStringList expected;
        for (const QString& line : c.said)
            expected << path() + ": " + line;
        // The whole output is compared, so a finding too many fails a case just as a missing one
        // does. Standard error must stay empty, because a verdict, good or bad, belongs on
        // standard output.
        EXPECT_EQ(answer.out.toStdString(), (expected.join('\n') + '\n').toStdString());
        EXPECT_EQ(answer.err.toStdString(), "");
    }
}

// Whatever the input is, an answer comes: a pipe is read to its end, a FIFO nobody writes to and
// a file too big to hold are no reason to hang or to run out of memory.
TEST_F(Verify, PipesFifosAndHugeFilesAllGetAnAnswer) {
    // The inputs differ in what can be learnt before reading: a pipe has no size to ask for, a
    // FIFO may not even open while it has no writer, and the large file does not fit the memory
    // allowed. Each has to end in one of the exit codes 0, 1 or 2 within the time given to sh.
    const QString tool = buildDir() + QStringLiteral("/QM7_Cal");
    const QString fifo = m_dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = m_dir.filePath("huge.csv");
    {
        // The header, then 2 GB of line ends.
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(recordHeader());
        // One block is 2^20 bytes and 2048 of them make 2^31 bytes, one more than a signed 32-bit
        // integer can hold. Besides the memory limit, the case therefore takes sizes and offsets
        // past that bound.
        const QByteArray ends(1 << 20, '\n');
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ(file.write(ends), ends.size());
    }
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space: no limit can be set under it. The
    // case still runs, and the benchmark's build (no sanitizer) measures the memory.
    const QString limit;
#else
    // The limit is on the address space, 512 MiB for 2 GiB of input, so neither reading nor
    // mapping the whole file can succeed. prlimit starts the command that follows it under this
    // limit, hence the blank at the end of the text.
    const QString limit = QStringLiteral("prlimit --as=536870912 ");
#endif
    const struct {
        const char* name;
        QString command;  // run by sh
        int exitCode;
        QString out, err;
    } cases[] = {
        {"the record through a pipe",
         "cat '" + path() + "' | '" + tool + "' --verify-record /dev/stdin", 0,
         "/dev/stdin: 5 rows intact\n", ""},
        {"the record on standard input from a file",
         "'" + tool + "' --verify-record /dev/stdin < '" + path() + "'", 0,
         "/dev/stdin: 5 rows intact\n", ""},
        {"a FIFO no one writes to", "'" + tool + "' --verify-record '" + fifo + "'", 2, "",
         fifo + ": cannot read: nothing came within 3 s (a pipe or FIFO with no writer?)\n"},
        {"2 GB of line ends in 512 MB", limit + "'" + tool + "' --verify-record '" + huge + "'", 1,
         huge + ": line 2: not a row the tool writes (added, or a row changed)\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessAnswer answer =
            answerOf("sh", {"-c", c.command}, m_env.env(), std::chrono::seconds(60));
        EXPECT_EQ(answer.exitCode, c.exitCode) << answer.err.toStdString();
        EXPECT_EQ(answer.out.toStdString(), c.out.toStdString());
        EXPECT_EQ(answer.err.toStdString(), c.err.toStdString());
    }
    QFile::remove(huge);
}

// A script that checks records must be able to tell "edited" from "could not look". The reason
// therefore goes to standard error with exit code 2, and standard output, where verdicts stand,
// stays empty.
TEST_F(Verify, AMissingFileIsNoVerdict) {
    const ProcessAnswer answer =
        runTool({"--verify-record", m_dir.filePath("none.csv")}, m_env.env());
    EXPECT_EQ(answer.exitCode, 2);
    EXPECT_EQ(answer.out.toStdString(), "");
    EXPECT_EQ(
        answer.err.toStdString(),
        (m_dir.filePath("none.csv") + ": cannot read: No such file or directory\n").toStdString());
}

// A file of the earlier shape is never rewritten nor mixed: the rows go on beside it, said once.
// A record as the tool wrote it before rows were chained.
const QByteArray kEarlierShape =
    "time,user,host,port,device,model,version,operation,fs_read,fs_entered,fs_written,"
    "load_entered,load_sent,status,boxes,reason,command_1,reply_1,command_2,reply_2,"
    "command_3,reply_3,command_4,reply_4,command_5,reply_5\r\n"
    "2026-12-14T10:25:21.813+09:00,lab,pc,COM3,/dev/ttyUSB0,QM7,1.00,接続確認,,,,,,,,,,,,,,,"
    ",,,\r\n";

TEST(EarlierShape, RowsGoOnBesideItAndItStaysAsItWas) {
    QTemporaryDir dir;
    const QString old = dir.filePath("record.csv");
    const QByteArray before = kEarlierShape;
    put(old, before);
    // The Recorder runs inside this process, so its notice has to be caught on this process's own
    // standard error, and the capture must exist before the rows are written.
    StandardErrorCapture capture;
    appendRows(old, QStringLiteral("SN-1"), 3);
    const QString said = capture.take();
    EXPECT_EQ(contents(old), before);
    const QString beside = dir.filePath("record.v3.csv");
    // Equality with the entire captured text is what shows that the notice comes once and not
    // again for the second and third row.
    EXPECT_EQ(said.toStdString(),
              ("QM7_Cal: record " + old +
               ": written without a hash column (or no record) and left as it is; the record goes "
               "on in " +
               beside + "\n")
                  .toStdString());
    const auto rows = readRecord(beside);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 3u);
    ToolEnvironment env;
    const ProcessAnswer answer = runTool({"--verify-record", beside}, env.env());
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_TRUE(answer.out.endsWith(": 3 rows intact\n")) << answer.out.toStdString();
    // The file named points the reader to where the rows went.
    const ProcessAnswer onOld = runTool({"--verify-record", old}, env.env());
    // Verifying the old file ends with exit code 1, since without hashes nothing in it can be
    // confirmed, while the new file next to it verifies with 0. The pointer to that file is
    // printed as well, so whoever checks the old name learns where to look.
    EXPECT_EQ(onOld.exitCode, 1);
    EXPECT_TRUE(onOld.out.contains(old + ": the rows written since are in " + beside))
        << onOld.out.toStdString();
}

TEST(EarlierShape, TheBoxAboutARowNotWrittenBesideItNamesTheFileBeside) {
    QTemporaryDir dir;
    const QString old = dir.filePath("record.csv");
    put(old, kEarlierShape);
    const QString beside = dir.filePath("record.v3.csv");
    // A folder under the name of the new file makes the write fail whatever rights the test runs
    // with; a file mode would not stop root.
    ASSERT_TRUE(QDir(dir.path()).mkdir("record.v3.csv"));
    StandardErrorCapture capture;
    Recorder recorder(old);
    // recordFailureBox supplies the Japanese wording of the box. Without it write() returns a
    // plain "record …: cannot write: …" line, as the FIFO test near the end of the tests expects.
    // Both the box and standard error have to name the file that was really tried, not the one
    // passed to the constructor.
    recorder.setFailureBox(recordFailureBox);
    recorder.begin(OperationKind::Read);
    const QString box = recorder.write();
    EXPECT_TRUE(capture.take().contains("QM7_Cal: record " + beside + ": cannot write: "));
    EXPECT_TRUE(box.startsWith("記録ファイルに書込めません ...\n" + beside + "\n"))
        << box.toStdString();
    EXPECT_EQ(contents(old), kEarlierShape);
}

// A record of the shape before rows stated their kind and outcome, as that tool wrote it over
// a simulated unit: check, read, FS rewrite, zero and load of SN-100, two refused entries, a
// refused zero, a run killed inside a load calibration, later runs of SN-100 and SN-200, a port
// not opened.
QByteArray previousShapeRecord() {
    QFile file(QStringLiteral(":/fixtures/record-f5cc10e.csv"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(PreviousShape, ARecordTheToolWroteThenVerifiesAsBefore) {
    QTemporaryDir dir;
    const QString path = dir.filePath("record.csv");
    const QByteArray before = previousShapeRecord();
    ASSERT_TRUE(before.startsWith(previousRecordHeader()));
    put(path, before);
    ToolEnvironment env;
    const ProcessAnswer answer = runTool({"--verify-record", path}, env.env());
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.out.toStdString(),
              (path +
               ": line 18: an operation the tool died in (荷重校正; CL005000\\x0D about to be "
               "sent, no row tells how it ended; not an edit)\n" +
               path + ": 22 rows intact\n")
                  .toStdString());
    EXPECT_EQ(answer.err.toStdString(), "");
    // An edit in it is still found.
    QByteArray edited = before;
    edited.replace("SN-200", "SN-201");
    put(path, edited);
    const ProcessAnswer onEdited = runTool({"--verify-record", path}, env.env());
    EXPECT_EQ(onEdited.exitCode, 1);
    EXPECT_TRUE(onEdited.out.endsWith(
        path + ": line 22: changed (its fields, or the hash of the row before it)\n"))
        << onEdited.out.toStdString();
}

TEST(PreviousShape, RowsGoOnBesideItWhichStaysAsItWas) {
    QTemporaryDir dir;
    const QString old = dir.filePath("record.csv");
    const QByteArray before = previousShapeRecord();
    put(old, before);
    StandardErrorCapture capture;
    appendRows(old, QStringLiteral("SN-1"), 2);
    const QString beside = dir.filePath("record.v3.csv");
    EXPECT_EQ(capture.take().toStdString(),
              ("QM7_Cal: record " + old +
               ": written before rows stated their kind and outcome and left as it is; the "
               "record goes on in " +
               beside + "\n")
                  .toStdString());
    EXPECT_EQ(contents(old), before);
    EXPECT_TRUE(contents(beside).startsWith(recordHeader()));
    ToolEnvironment env;
    const ProcessAnswer onBeside = runTool({"--verify-record", beside}, env.env());
    EXPECT_EQ(onBeside.exitCode, 0);
    EXPECT_TRUE(onBeside.out.endsWith(": 2 rows intact\n")) << onBeside.out.toStdString();
    const ProcessAnswer onOld = runTool({"--verify-record", old}, env.env());
    // Unlike the shape without hashes, this one can be verified, so the old file keeps exit code 0
    // and its 22 rows, and the pointer to the new file is an addition to the verdict.
    EXPECT_EQ(onOld.exitCode, 0);
    EXPECT_TRUE(onOld.out.contains(old + ": the rows written since are in " + beside))
        << onOld.out.toStdString();
    EXPECT_TRUE(onOld.out.endsWith(old + ": 22 rows intact\n")) << onOld.out.toStdString();
}

// A record of the shape before whose one row is this user's, ahead of a zero calibration on
// COM3 that never ended: this shape's row (made at sample) without kind, outcome and identified.
QByteArray previousShapeAhead(const QString& sample, QString* time) {
    {
        // The row is made by the current Recorder and then cut down to the older shape, so its
        // time, user and host are those of the present process. The block ends without write(),
        // which leaves the row ahead as the last one in the sample.
        Recorder recorder(sample);
        recorder.portSet("COM3", "/dev/qm7test-COM3");
        recorder.begin(OperationKind::Zero);
        recorder.addExchange({"SON\r", RecordedExchange::Outcome::Replied, "OK\r"});
        recorder.writeAhead("CZ\r");
    }
    const auto rows = parseCsv(contents(sample));
    // Exactly the header and one row are expected. Otherwise the result is an empty array and
    // *time stays as it was.
    if (!rows || rows->size() != 2u)
        return {};
    QStringList fields = rows->at(1).first(rows->at(1).size() - 2);
    // The row number and hash at the end are already dropped by first(size - 2). Of the rest, the
    // three fields from index 10 on are kind, outcome and identified, which this shape lacks; a
    // column added before them in the current shape would shift that index.
    fields.remove(10, 3);
    *time = fields[0];
    const QByteArray header = previousRecordHeader();
    // The old number and hash cannot be kept, as the hash covers the fields and the chain begins
    // from the header. csvRow ends in CR LF, which is chopped so that chainedRow can add both
    // columns and the line end for a first row under the older header.
    return header + chainedRow(csvRow(fields).chopped(2), firstLink(header));
}

// A station that had records of both earlier shapes: record.csv without hashes, record.v2.csv
// the shape before. The rows go on in record.v3.csv; both earlier files stay as they were and the
// first names both files written after it.
TEST(PreviousShape, BothEarlierShapesStayAndPointOnward) {
    QTemporaryDir dir;
    const QString first = dir.filePath("record.csv"), second = dir.filePath("record.v2.csv");
    put(first, kEarlierShape);
    // Its last run died inside a change.
    QString aheadTime;
    const QByteArray before = previousShapeAhead(dir.filePath("sample.csv"), &aheadTime);
    put(second, before);
    StandardErrorCapture capture;
    appendRows(first, QStringLiteral("SN-1"), 1);
    // record.csv is what the run was given, yet the unfinished change lies in record.v2.csv. The
    // first start has to look into that file too before the rows go on in the third one.
    EXPECT_TRUE(capture.take().contains("QM7_Cal: record " + second +
                                        ": the last run ended inside a change of the unit: the "
                                        "row of " +
                                        aheadTime))
        << "the first start said nothing of the change the last run died in";
    EXPECT_EQ(contents(first), kEarlierShape);
    EXPECT_EQ(contents(second), before);
    const QString third = dir.filePath("record.v3.csv");
    ASSERT_TRUE(contents(third).startsWith(recordHeader()));
    ToolEnvironment env;
    const ProcessAnswer onFirst = runTool({"--verify-record", first}, env.env());
    EXPECT_EQ(onFirst.exitCode, 1);
    // The order of the two pointers follows the order in which the files were written. The second
    // file names just the third, so a reader can follow the rows from whichever file is at hand.
    EXPECT_TRUE(onFirst.out.startsWith(first + ": the rows written since are in " + second + "\n" +
                                       first + ": the rows written since are in " + third + "\n"))
        << onFirst.out.toStdString();
    const ProcessAnswer onSecond = runTool({"--verify-record", second}, env.env());
    EXPECT_EQ(onSecond.exitCode, 0);
    EXPECT_TRUE(onSecond.out.contains(second + ": the rows written since are in " + third + "\n"))
        << onSecond.out.toStdString();
}

// A run of the tool before died inside a change, its row ahead the file's last: the first start
// of this one, whose rows go on beside it, still tells of it.
TEST(PreviousShape, AChangeTheLastRunBeforeDiedInIsToldAtTheFirstStart) {
    QTemporaryDir dir;
    const QString old = dir.filePath("record.csv");
    QString time;
    put(old, previousShapeAhead(dir.filePath("sample.csv"), &time));
    StandardErrorCapture capture;
    {
        // No row is written: opening the record is enough to bring the notice. setPath({}) waits
        // until the writer has looked at the file; taking the captured text before that could miss
        // the line.
        Recorder next(old);
        next.open();
        next.setPath({});
    }
    const QString said = capture.take();
    EXPECT_TRUE(said.contains("QM7_Cal: record " + old +
                              ": the last run ended inside a change of the unit: the row of " +
                              time +
                              " says CZ\\x0D was about to be sent; no row tells how it "
                              "ended\n"))
        << said.toStdString();
}

// ---------------------------------------------------------------------------------------------
// One file for a lab.

TEST(Umask, NewFoldersAndTheFileFollowIt) {
    // The modes are what the usual 0777 for folders and 0666 for files leave after the umask: 0777
    // & ~022 = 0755 and 0666 & ~022 = 0644. Neither parent folder exists beforehand, so the
    // recorder has to make both.
    const struct {
        mode_t umask;
        mode_t folder, file;
    } cases[] = {{002, 0775, 0664}, {022, 0755, 0644}, {077, 0700, 0600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.umask);
        QTemporaryDir dir;
        // The umask belongs to the whole process, so it is put back straight after the write,
        // before any check can leave the test. The temporary folder is made earlier and is not
        // affected.
        const mode_t saved = ::umask(c.umask);
        appendRows(dir.filePath("lab/qm7/record.csv"), QStringLiteral("SN-1"), 1);
        ::umask(saved);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir.filePath("lab/qm7")).constData(), &st), 0);
        // The mask 07777 also takes in the setuid, setgid and sticky bits, so the comparison fails
        // if one of them is set in a folder that is not shared by a group.
        EXPECT_EQ(st.st_mode & 07777, c.folder);
        ASSERT_EQ(::stat(QFile::encodeName(dir.filePath("lab/qm7/record.csv")).constData(), &st),
                  0);
        EXPECT_EQ(st.st_mode & 07777, c.file);
    }
}

// A user and a group made for the test, removed again.
class TestAccount {
public:
    // The process id in the names keeps test programs that run at the same time from colliding. A
    // flag is set after each step that worked, so the destructor takes back just what was made, in
    // reverse order. execute() also returns a value other than 0 when the program cannot be
    // started, which counts as failure here.
    TestAccount() {
        const QString suffix = QString::number(::getpid());
        m_group = QStringLiteral("qm7lab") + suffix;
        m_user = QStringLiteral("qm7tech") + suffix;
        if (QProcess::execute("groupadd", {m_group}) != 0)
            return;
        m_groupMade = true;
        if (QProcess::execute("useradd", {"--no-create-home", "--no-user-group", "--shell",
                                          "/usr/sbin/nologin", m_user}) != 0)
            return;
        m_userMade = true;
    }
    ~TestAccount() {
        if (m_userMade)
            QProcess::execute("userdel", {m_user});
        if (m_groupMade)
            QProcess::execute("groupdel", {m_group});
    }
    // The user is added after the group, so a user that was made implies a group that was made,
    // and one flag answers for both. Ask this before group() or user().
    bool isValid() const { return m_userMade; }
    gid_t group() const { return ::getgrnam(m_group.toLatin1().constData())->gr_gid; }
    const passwd* user() const { return ::getpwnam(m_user.toLatin1().constData()); }

private:
    QString m_group, m_user;
    bool m_groupMade = false, m_userMade = false;
};

// Starts an appender as that user, a member of the lab's group, with umask 002.
QProcess* startAs(uid_t uid, gid_t gid, gid_t lab, const QStringList& args, mode_t mask = 002) {
    // The process returned belongs to the caller, and both users of this function hold it in a
    // unique_ptr. It is only started, not waited for, which lets two appenders run at the same
    // time.
    auto* process = new QProcess;
    process->setChildProcessModifier([=] {
        const gid_t groups[] = {lab};
        // The order matters: setgroups and setgid need root's rights, which setuid gives up, so
        // setuid comes last. The group list is replaced by the lab's group alone, and the primary
        // group is a different one, so write access to the shared folder comes from that
        // membership. If a step fails, the child leaves with 127 rather than run with the wrong
        // rights.
        if (::setgroups(1, groups) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(127);
        ::umask(mask);
    });
    process->start(buildDir() + QStringLiteral("/tests/qm7-record-append"), args);
    return process;
}

TEST(SharedRecord, TwoUsersAppendToOneFileInASetgidGroupFolderAndEveryRowVerifies) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to create a second user";
    TestAccount account;
    ASSERT_TRUE(account.isValid()) << "groupadd or useradd failed";
    const gid_t lab = account.group();
    const passwd* technician = account.user();
    ASSERT_TRUE(technician);
    // The ids are copied because getpwnam's entry lies in storage that a later passwd lookup may
    // overwrite.
    const uid_t techUid = technician->pw_uid;
    const gid_t techGid = technician->pw_gid;

    QTemporaryDir base;
    // QTemporaryDir makes its folder for the owner alone. Without this the two other users could
    // not pass through it to the lab's folder.
    ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
    const QString folder = base.filePath("lab");
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 0, lab), 0);
    // With the setgid bit, new files in the folder take the lab's group instead of the writer's
    // primary group, and new subfolders take the bit itself. This is what the later checks of
    // st_gid and 02775 on the folder made by the tool rest on.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 02775), 0);
    // The tool makes the folder below and the file itself.
    const QString record = folder + "/qm7/record.csv";

    constexpr int kRows = 40;
    // Both processes are started before either is waited for, so the second opens, creates and
    // appends while the first may be doing the same. Neither runs as root, and whichever comes
    // first makes the folder and file that the other must be able to write.
    std::unique_ptr<QProcess> a(
        startAs(65534, 65534, lab, {record, "SN-A", QString::number(kRows)}));
    std::unique_ptr<QProcess> b(
        startAs(techUid, techGid, lab, {record, "SN-B", QString::number(kRows)}));
    for (QProcess* p : {a.get(), b.get()}) {
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder + "/qm7").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02775u) << "the folder the tool made is not the group's";
    EXPECT_EQ(st.st_gid, lab);
    ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(st.st_gid, lab);

    const auto rows = readRecord(record);
    ASSERT_TRUE(rows);
    // The count shows that no row was lost or overwritten, and the sums by unit that each writer
    // got its 40 in. Counting users shows that the two processes did write under different
    // accounts.
    ASSERT_EQ(rows->size(), std::size_t(2 * kRows));
    int ofA = 0, ofB = 0;
    QSet<QString> users;
    for (const auto& row : *rows) {
        ofA += row["unit"] == "SN-A";
        ofB += row["unit"] == "SN-B";
        users << row["user"];
    }
    EXPECT_EQ(ofA, kRows);
    EXPECT_EQ(ofB, kRows);
    EXPECT_EQ(users.size(), 2);
    ToolEnvironment env;
    const ProcessAnswer answer = runTool({"--verify-record", record}, env.env());
    EXPECT_EQ(answer.exitCode, 0);
    // Each row must link to the row that was last in the file when it was appended, whoever wrote
    // it. Had two writers read the same last row and both appended, the chain would branch there
    // and the 80 rows would not verify.
    EXPECT_EQ(answer.out.toStdString(), (record + ": 80 rows intact\n").toStdString());
}

// The first technician's umask is 022: in the lab's setgid folder the record and its lock are
// still made group-writable, so the second technician's rows go in. Where the mode refuses them
// after all, the line says whose file it is and what to do.
TEST(SharedRecord, ASetgidFolderSharesTheRecordWhateverTheUmask) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to create a second user";
    TestAccount account;
    ASSERT_TRUE(account.isValid()) << "groupadd or useradd failed";
    const gid_t lab = account.group();
    const passwd* technician = account.user();
    ASSERT_TRUE(technician);
    QTemporaryDir base;
    ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
    const QString folder = base.filePath("lab");
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 0, lab), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 02775), 0);
    const QString record = folder + "/record.csv";

    // Under umask 022 a plain new file would be 0644 and closed to the group. The expected 0664
    // thus comes from the recorder, which gives the group write access because the folder has the
    // setgid bit. The lock is expected with write bits for owner and group and no read bits.
    const mode_t saved = ::umask(022);
    appendRows(record, QStringLiteral("SN-A"), 1);
    ::umask(saved);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    ASSERT_EQ(::stat(QFile::encodeName(record + ".lock").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0220u);

    // The lambda runs one append as the second user and returns the exit code with the text from
    // standard error, so the same attempt can be made before and after the mode changes. It uses
    // EXPECT for the wait because ASSERT cannot be used in a function that returns a value.
    const auto second = [&] {
        std::unique_ptr<QProcess> p(
            startAs(technician->pw_uid, technician->pw_gid, lab, {record, "SN-B", "1"}, 022));
        EXPECT_TRUE(p->waitForFinished(60000));
        return std::pair(p->exitCode(), QString::fromUtf8(p->readAllStandardError()));
    };
    const auto [shared, sharedSaid] = second();
    EXPECT_EQ(shared, 0) << sharedSaid.toStdString();
    EXPECT_EQ(readRecord(record).value_or(std::vector<QMap<QString, QString>>{}).size(), 2u);

    // Root owns the file and the technician reaches it through the group, so dropping the group's
    // write bit is enough to refuse the append. The lock and the folder stay writable, which is
    // why the message must name record.csv and its mode.
    ASSERT_EQ(::chmod(QFile::encodeName(record).constData(), 0644), 0);
    const auto [refused, refusedSaid] = second();
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(refusedSaid.startsWith(
        "QM7_Cal: record " + record +
        ": cannot write: Permission denied: record.csv is -rw-r--r-- owned by root: ask root or "
        "the lab to run chmod g+w " +
        record + "; row not recorded: "))
        << refusedSaid.toStdString();
}

// The window's box names the mode and owner that refused the row, and the fix, as standard error
// does: the technician at the window sees no terminal.
TEST(SharedRecord, TheBoxOfARefusedRowSaysWhoCanMendIt) {
    // The result is filled in by hand, so the wording can be checked without root, a second
    // account or a real refusal. The mode and the owner come from the fields of the result and not
    // from a look at the path, which need not exist.
    AppendResult refused;
    refused.file = QStringLiteral("/srv/lab/record.csv");
    refused.error = EACCES;
    refused.deniedPath = refused.file;
    refused.deniedMode = QStringLiteral("-rw-r--r--");
    refused.deniedOwner = QStringLiteral("alice");
    EXPECT_EQ(recordFailureBox(refused),
              "記録ファイルに書込めません ...\n/srv/lab/record.csv\n書込みが許可されていません "
              "(Permission denied)\n-rw-r--r-- 所有者 alice: alice またはラボの管理者が chmod g+w "
              "を実行してください");
}

// ---------------------------------------------------------------------------------------------
// Settings: the lab's files, the user's, the command line.

class SettingsTest : public ::testing::Test {
public:  // for the files of the case tables
    // The process sees two lab folders, a user folder, a state folder and a home that all lie in
    // the temporary folder, so settings of the machine cannot slip in. The relative entry in
    // XDG_CONFIG_DIRS is there to be ignored. Working from "work" gives relative paths on the
    // command line a known place to resolve against.
    void SetUp() override {
        for (const char* name : {"XDG_CONFIG_DIRS", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "HOME"})
            m_saved.append({name, qgetenv(name)});
        qputenv("XDG_CONFIG_DIRS",
                (m_dir.filePath("lab1") + ":" + m_dir.filePath("lab2") + ":relative/ignored")
                    .toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("user").toLocal8Bit());
        qputenv("XDG_STATE_HOME", m_dir.filePath("state").toLocal8Bit());
        qputenv("HOME", m_dir.filePath("home").toLocal8Bit());
        m_cwd = QDir::currentPath();
        QDir().mkpath(m_dir.filePath("work"));
        QDir::setCurrent(m_dir.filePath("work"));
    }
    void TearDown() override {
        // The working folder is left before the fixture's members go, as the temporary folder that
        // contains it is removed with m_dir.
        QDir::setCurrent(m_cwd);
        for (const auto& [name, value] : m_saved)
            qputenv(name, value);
    }
    QString file(const QString& where) const {
        return m_dir.filePath(where + "/QM7_Cal/QM7_Cal.conf");
    }
    void write(const QString& where, const QByteArray& text) {
        QDir().mkpath(m_dir.filePath(where + "/QM7_Cal"));
        put(file(where), text);
    }
    // The command line is read inside this process, with an argv built as main would get it: the
    // program's name first and a null pointer after the last entry, which argc does not count. The
    // pointers are into the arrays in bytes, so that list must be complete before they are taken
    // and must outlive the call.
    CommandLine read(QStringList args, QString* err) {
        args.prepend("QM7_Cal");
        QList<QByteArray> bytes;
        for (const QString& arg : args)
            bytes << arg.toUtf8();
        std::vector<char*> argv;
        for (QByteArray& arg : bytes)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        StandardErrorCapture capture;
        const CommandLine result = readCommandLine(int(argv.size() - 1), argv.data());
        *err = capture.take();
        return result;
    }

    QTemporaryDir m_dir;
    QString m_cwd;
    QList<std::pair<const char*, QByteArray>> m_saved;
};

// Settings merge one by one, not file by file: with unit = FIRST in lab1 and a unit and reference
// in lab2, the result is FIRST with lab2's reference. An empty record path in the result means
// that no record is kept, from either record = off or --no-record, while an empty record setting
// goes back to the default place.
TEST_F(SettingsTest, UserOverLabCommandLineOverBoth) {
    const QString home = m_dir.filePath("home");
    const QString state = m_dir.filePath("state/QM7_Cal/record.csv");
    const struct {
        const char* name;
        QByteArray lab1, lab2, user;
        QStringList args;
        QString record, unit, reference;
    } cases[] = {
        {"nothing anywhere", {}, {}, {}, {}, state, "", ""},
        {"the lab's file",
         "# the lab\nrecord = /srv/lab/qm7/record.csv\nunit = LAB-1\r\nreference = R-7, cert. 5\n",
         {},
         {},
         {},
         "/srv/lab/qm7/record.csv",
         "LAB-1",
         "R-7, cert. 5"},
        {"the first lab folder weighs most",
         "unit = FIRST\n",
         "unit = SECOND\nreference = SECOND-REF\n",
         {},
         {},
         state,
         "FIRST",
         "SECOND-REF"},
        {"the user's file over the lab's",
         "record = /srv/lab/r.csv\nunit = LAB-1\nreference = LAB-REF\n",
         {},
         "; mine\nunit = USER-1\nrecord = off\n",
         {},
         "",
         "USER-1",
         "LAB-REF"},
        {"an empty record setting is the default place",
         "record = /srv/lab/r.csv\n",
         {},
         "record =\n",
         {},
         state,
         "",
         ""},
        {"the user's ~", {}, {}, "record = ~/records/r.csv\n", {}, home + "/records/r.csv", "", ""},
        {"the command line over both",
         "record = /srv/lab/r.csv\nunit = LAB-1\nreference = LAB-REF\n",
         {},
         "unit = USER-1\n",
         {"--unit", "CMD-1", "--reference=CMD-REF", "--record", "sub/../r.csv"},
         m_dir.filePath("work/r.csv"),
         "CMD-1",
         "CMD-REF"},
        {"--record with ~ as a desktop entry passes it",
         {},
         {},
         "record = off\n",
         {"--record=~/x.csv"},
         home + "/x.csv",
         "",
         ""},
        {"--no-record",
         "record = /srv/lab/r.csv\nunit = LAB-1\n",
         {},
         {},
         {"--no-record"},
         "",
         "LAB-1",
         ""},
        {"--unit over a unit the settings cannot give",
         "unit = a\tb\n",
         {},
         {},
         {"--unit", "SN-5"},
         state,
         "SN-5",
         ""},
        {"the user's good unit over the lab's bad one",
         "unit = a\tb\n",
         {},
         "unit = SN-6\n",
         {},
         state,
         "SN-6",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary folder lasts for the whole table, so the files of the case before have to
        // go first. A field given as {} is a null array and writes no file at all, which is not
        // the same as a file with nothing in it.
        QDir(m_dir.filePath("lab1")).removeRecursively();
        QDir(m_dir.filePath("lab2")).removeRecursively();
        QDir(m_dir.filePath("user")).removeRecursively();
        if (!c.lab1.isNull())
            write("lab1", c.lab1);
        if (!c.lab2.isNull())
            write("lab2", c.lab2);
        if (!c.user.isNull())
            write("user", c.user);
        QString err;
        const CommandLine result = read(c.args, &err);
        EXPECT_FALSE(result.exitCode) << err.toStdString();
        // No output is allowed, even in the two cases whose lab file holds a unit with a tab in
        // it: a value that is overridden by a good one must not be complained of.
        EXPECT_EQ(err.toStdString(), "");
        EXPECT_EQ(result.recordPath.toStdString(), c.record.toStdString());
        EXPECT_EQ(result.unit.toStdString(), c.unit.toStdString());
        EXPECT_EQ(result.reference.toStdString(), c.reference.toStdString());
    }
}

// A settings file the tool cannot use costs one line on standard error and nothing else: what it
// would have set stays as the other files and the defaults have it.
TEST_F(SettingsTest, AFileThatCannotBeUsedIsOneLineAndTheDefaults) {
    const QString state = m_dir.filePath("state/QM7_Cal/record.csv");
    const struct {
        const char* name;
        std::function<void(SettingsTest&)> make;
        QString said;  // after "QM7_Cal: settings <user file>: "
    } cases[] = {
        {"a line without =", [](SettingsTest& t) { t.write("user", "unit SN-1\n"); },
         "line 1: not \"name = value\"; this file is ignored"},
        {"an unknown setting",
         [](SettingsTest& t) { t.write("user", "unit = SN-1\nrecrod = off\n"); },
         "line 2: unknown setting \"recrod\" (record, unit, reference, ask_unit, lab, "
         "lab_address, accreditation, station, load_unit and authorised_by are known); this file "
         "is ignored"},
        {"a setting given twice",
         [](SettingsTest& t) { t.write("user", "record = off\nrecord = ~/r.csv\n"); },
         "line 2: record given twice; this file is ignored"},
        {"a relative record path", [](SettingsTest& t) { t.write("user", "record = lab/r.csv\n"); },
         "line 1: record: give an absolute path, ~/…, or off; this file is ignored"},
        {"a folder", [](SettingsTest& t) { QDir().mkpath(t.file("user")); },
         "is a folder, not a file; this file is ignored"},
        {"a pipe",
         [](SettingsTest& t) {
             // Opening a FIFO for reading would block until a writer came, and the tool would hang
             // at its start. The kind of file has to be found out without such a wait.
             QDir().mkpath(t.m_dir.filePath("user/QM7_Cal"));
             ASSERT_EQ(::mkfifo(QFile::encodeName(t.file("user")).constData(), 0600), 0);
         },
         "is not a regular file; this file is ignored"},
        {"far too large",
         [](SettingsTest& t) { t.write("user", "# " + QByteArray(70000, 'x') + "\n"); },
         "larger than 65536 bytes; this file is ignored"},
        {"a value that ends in a comment",
         [](SettingsTest& t) { t.write("user", "record = ~/lab1.csv    # or ~/…\n"); },
         "line 1: record: the value holds \" #\", which reads as a comment: a comment goes on a "
         "line of its own; this file is ignored"},
        {"a label that ends in a comment",
         [](SettingsTest& t) { t.write("user", "unit = SN-1\t# the bench's\n"); },
         "line 1: unit: the value holds \" #\", which reads as a comment: a comment goes on a "
         "line of its own; this file is ignored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This also removes the folder or FIFO that an earlier case put at the file's own name,
        // where a plain write could not replace it.
        QDir(m_dir.filePath("user")).removeRecursively();
        write("lab1", "reference = LAB-REF\n");
        c.make(*this);
        QString err;
        const CommandLine result = read({}, &err);
        EXPECT_FALSE(result.exitCode);
        EXPECT_EQ(err.toStdString(),
                  ("QM7_Cal: settings " + file("user") + ": " + c.said + "\n").toStdString());
        EXPECT_EQ(result.recordPath.toStdString(), state.toStdString());
        EXPECT_EQ(result.unit.toStdString(), "");
        EXPECT_EQ(result.reference.toStdString(), "LAB-REF");
    }
}

// A file that cannot be used never moves a run's record silently: the run does not start, and
// the line names the file and why; the window and the questions go on with the line they had.
// A # inside a value that no blank comes before is the value's own.
TEST_F(SettingsTest, ARefusedFileStopsARun) {
    const QStringList run = {"--port", "COM3", "--run", "check"};
    const QString unknown =
        "line 2: unknown setting \"accreditaton\" (record, unit, reference, "
        "ask_unit, lab, lab_address, accreditation, station, load_unit and "
        "authorised_by are known)";
    for (const char* where : {"user", "lab1"}) {
        SCOPED_TRACE(where);
        QDir(m_dir.filePath("user")).removeRecursively();
        QDir(m_dir.filePath("lab1")).removeRecursively();
        // The other of the two places gets a good file with a record path. If the run went on, its
        // rows would go there without a word about the refused file, so this is the situation in
        // which starting would do harm.
        write(where == QLatin1String("user") ? "lab1" : "user", "record = /srv/lab/record.csv\n");
        write(where, "station = Bench#7\naccreditaton = D-K-12345-01-00\n");
        QString err;
        CommandLine result = read(run, &err);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_FALSE(result.batch);
        EXPECT_EQ(err.toStdString(), ("QM7_Cal: settings " + file(where) + ": " + unknown +
                                      "; no run starts while a settings file cannot be used\n")
                                         .toStdString());
        result = read({}, &err);
        EXPECT_FALSE(result.exitCode);
        EXPECT_EQ(err.toStdString(),
                  ("QM7_Cal: settings " + file(where) + ": " + unknown + "; this file is ignored\n")
                      .toStdString());
    }
    QDir(m_dir.filePath("user")).removeRecursively();
    write("lab1", "station = Bench#7\nrecord = /srv/lab/record.csv\n");
    QString err;
    // With the misspelt line gone, the run is accepted with station = Bench#7 still in the file,
    // so the # did not cause the refusals above.
    const CommandLine result = read(run, &err);
    EXPECT_FALSE(result.exitCode) << err.toStdString();
    EXPECT_EQ(result.recordPath.toStdString(), "/srv/lab/record.csv");
}

// The lab page's examples, copied as they are shown, are settings the tool takes whole: the
// record's path without the comment beside it.
TEST_F(SettingsTest, TheLabPagesExamplesWorkAsShown) {
    QFile page(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../../docs/lab.md"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    // The section runs from its own heading to the next one of the same level. The search for the
    // end starts one character later, as it would otherwise find the heading it started from.
    const qsizetype from = text.indexOf("\n## Settings\n");
    const qsizetype to = text.indexOf("\n## ", from + 1);
    ASSERT_GE(from, 0);
    // The blocks without a language: a shell's block (```sh) is no settings file.
    QStringList examples;
    QString block;
    bool inBlock = false, settingsBlock = false;
    for (const QString& line : text.mid(from, to - from).split(u'\n')) {
        if (line.startsWith("```")) {
            // A fence line either opens or closes a block, and the order here depends on that. At
            // a closing fence the text is kept if the block was a settings block; then
            // settingsBlock is worked out from the old inBlock, and only then is inBlock turned
            // over. With the flip first, an opening fence would look like a closing one.
            if (inBlock && settingsBlock)
                examples << block;
            settingsBlock = !inBlock && line == "```";
            inBlock = !inBlock;
            block.clear();
        } else if (inBlock) {
            block += line + u'\n';
        }
    }
    // The page must hold exactly two such blocks, in the order used below. A third example, or a
    // language put on one of these fences, needs this test changed along with the page.
    ASSERT_EQ(examples.size(), 2) << text.mid(from, to - from).toStdString();
    write("user", examples[0].toUtf8());
    QString err;
    CommandLine result = read({"--port", "COM3", "--run", "check"}, &err);
    EXPECT_FALSE(result.exitCode) << err.toStdString();
    EXPECT_EQ(err.toStdString(), "");
    EXPECT_EQ(result.recordPath.toStdString(), "/srv/lab/qm7/record.csv");
    EXPECT_EQ(result.unit.toStdString(), "SN-0042");
    EXPECT_EQ(result.reference.toStdString(), "Load cell R-7, certificate 2026-117");
    write("user", examples[1].toUtf8());
    result = read({"--port", "COM3", "--run", "check"}, &err);
    EXPECT_FALSE(result.exitCode) << err.toStdString();
    EXPECT_EQ(err.toStdString(), "");
    EXPECT_TRUE(result.askUnit);
}

TEST_F(SettingsTest, AnUnreadableFileIsOneLineAndTheDefaults) {
    write("user", "unit = SN-1\n");
    ASSERT_EQ(::chmod(QFile::encodeName(file("user")).constData(), 0), 0);
    // The folders above the file are opened to other users, so that the ordinary user can reach it
    // and the refusal comes from the file's own mode of 0.
    for (const QString& folder : {m_dir.path(), m_dir.filePath("user"),
                                  m_dir.filePath("user/QM7_Cal"), m_dir.filePath("work")})
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    AsOrdinaryUser user;  // root reads whatever the mode says
    QString err;
    const CommandLine result = read({}, &err);
    EXPECT_FALSE(result.exitCode);
    EXPECT_EQ(err.toStdString(), ("QM7_Cal: settings " + file("user") +
                                  ": cannot read: Permission denied; this file is ignored\n")
                                     .toStdString());
    EXPECT_EQ(result.unit.toStdString(), "");
}

// A unit or reference no row may carry is refused where it is given, and the tool does not start.
TEST_F(SettingsTest, ALabelNoRowMayCarryStopsTheStart) {
    // A bad label differs from a file that cannot be used: it ends the start with exit code 2 even
    // without --run, and the line has no "this file is ignored". It matters only if the label
    // would be used, as the table of UserOverLabCommandLineOverBoth shows with good units that
    // override a bad one.
    const struct {
        const char* name;
        QByteArray lab, user;
        QStringList args;
        QString said;
    } cases[] = {
        {"a control character in the lab's unit",
         "unit = SN\x1b[2J\n",
         {},
         {},
         "QM7_Cal: settings " + file("lab1") +
             ": line 1: unit: character 3 is U+001B, a control or formatting character\n"},
        {"invalid UTF-8 in the user's reference",
         {},
         "reference = R\xff-7\n",
         {},
         "QM7_Cal: settings " + file("user") + ": line 1: reference: not valid UTF-8\n"},
        {"10,000 characters in the user's reference",
         {},
         "reference = " + QByteArray(10000, 'R') + "\n",
         {},
         "QM7_Cal: settings " + file("user") +
             ": line 1: reference: 10000 characters; at most 500\n"},
        {"a line break on the command line",
         {},
         {},
         {"--unit", "SN\n5"},
         "QM7_Cal: --unit: character 3 is U+000A, a control or formatting character\n"},
        {"10,000 characters on the command line",
         {},
         {},
         {"--reference", QString(10000, 'R')},
         "QM7_Cal: --reference: 10000 characters; at most 500\n"},
        {"--record and --no-record",
         {},
         {},
         {"--record", "r.csv", "--no-record"},
         "QM7_Cal: --record and --no-record: use one of them\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_dir.filePath("lab1")).removeRecursively();
        QDir(m_dir.filePath("user")).removeRecursively();
        if (!c.lab.isNull())
            write("lab1", c.lab);
        if (!c.user.isNull())
            write("user", c.user);
        QString err;
        const CommandLine result = read(c.args, &err);
        EXPECT_EQ(result.exitCode, std::optional(2));
        EXPECT_EQ(err.toStdString(), c.said.toStdString());
    }
}

// Bytes that are not UTF-8 cannot pass through a QString: the real binary gets them raw.
TEST(CommandLineBytes, AUnitThatIsNotUtf8IsRefusedWithExitTwo) {
    ToolEnvironment env;
    QProcess process;
    process.setProcessEnvironment(env.env());
    // sh sets "$0" to the argument after the script, here the binary's path, which spares quoting
    // it inside the script. printf turns \377 into the single byte 0xFF, which cannot occur in
    // UTF-8, and exec puts the tool in the shell's place, so the exit code read is the tool's.
    process.start("sh",
                  {"-c", "exec \"$0\" --unit \"$(printf 'SN\\377')\"", buildDir() + "/QM7_Cal"});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_EQ(process.readAllStandardError().toStdString(), "QM7_Cal: --unit: not valid UTF-8\n");
}

// ---------------------------------------------------------------------------------------------
// A row cut by a crash anywhere near its end: the next run closes it and numbers and chains its
// own row after it, so the record verifies whatever the cut.

// Two rows of one run whose last holds a quote (a comma) and Japanese, so that cuts fall inside a
// quote and inside a character.
void writeTwoRows(const QString& path) {
    // One Recorder writes both rows, so they belong to one run. The first stays whole as the row
    // to chain on from, and the second is the one the tests cut.
    Recorder first(path);
    first.setUnit(QStringLiteral("SN-1"));
    for (int i = 0; i < 2; ++i) {
        first.begin(OperationKind::Read);
        first.current().reason = QStringLiteral("設定読出し, %1").arg(i + 1);
        ASSERT_TRUE(first.write().isNull());
    }
}

TEST(CutRow, ACutAtEveryByteOfARowsEndStillVerifies) {
    QTemporaryDir dir;
    const QString path = dir.filePath("record.csv");
    ASSERT_NO_FATAL_FAILURE(writeTwoRows(path));
    const QByteArray whole = contents(path);
    // The search begins before the final line feed, so it finds the one that ends the row before;
    // the byte after it is where the last row starts. The cuts then run from the opening quote of
    // the reason to the last byte but one, so they cover the rest of the row, its number, hash and
    // line end.
    const qsizetype lastRow = whole.lastIndexOf('\n', whole.size() - 2) + 1;
    const qsizetype status = whole.indexOf("\"設定読出し", lastRow);
    ASSERT_GT(status, lastRow);
    for (qsizetype cut = status; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut - lastRow);
        put(path, whole.left(cut));
        appendRows(path, QStringLiteral("SN-2"), 1);
        const Verdict verdict = verifyRecord(path, recordHeader());
        EXPECT_EQ(verdict.kind, Verdict::Kind::Intact) << verdict.finding.toStdString();
        // Cut after its last hash digit the row is whole again; anywhere before, a note says so.
        const bool madeWhole = cut >= whole.size() - 2;
        // Cutting at size - 2 loses CR LF and at size - 1 just LF; both leave the hash complete,
        // so closing the line restores the row: 2 old rows and 1 new one. At an earlier cut the
        // torn row does not count, leaving the first row and the new one.
        EXPECT_EQ(verdict.finding.toStdString(), madeWhole ? "3 rows intact" : "2 rows intact");
        EXPECT_EQ(verdict.notes,
                  madeWhole ? QStringList{}
                            : QStringList{"line 3: a row cut short by a crash and closed by the "
                                          "next run (not an edit)"});
        const auto rows = readRecord(path);
        ASSERT_TRUE(rows);
        // The new row takes the number after the last complete row, so a torn row leaves no gap:
        // the next row is 2 again, not 3.
        EXPECT_EQ(rows->back()["row"], madeWhole ? "3" : "2");
    }
}

// A later run's row, appended as the tool's writer appends it (the tail closed, chained to the
// last complete row), without a thread: the table below appends thousands.
void appendLater(const QString& path, int n) {
    OperationRecord r;
    r.time = QDateTime::currentDateTime();
    r.user = QStringLiteral("lab");
    r.host = QStringLiteral("pc");
    r.unit = QStringLiteral("SN-2");
    r.kind = OperationKind::Read;
    r.operation = kindCaption(r.kind);
    r.outcome = OperationOutcome::Done;
    r.status = QStringLiteral("later %1").arg(n);
    const QByteArray header = recordHeader();
    const QByteArray body = recordRow(r).chopped(2);
    // The link can be worked out only inside the callback, when append hands over the last row as
    // it stands in the file. If that gives no link, as in a file without rows, the chain starts
    // from the header. The line end is chopped from the body first because chainedRow adds the
    // number, the hash and the end itself.
    const AppendResult result = RecordFile(path, header).append([&](const QByteArray& last) {
        return chainedRow(body,
                          lastLink(last, header, recordColumns()).value_or(firstLink(header)));
    });
    ASSERT_EQ(result.error, 0);
}

// A crash cuts the last row at any byte; a power cut may leave NUL bytes after what the disk
// kept (blocks given to the file, never written). Each is a crash, before any later run and
// after each later run's closing of it, never an edit.
TEST(CutRow, EveryCutAndNulTailIsACrashBeforeAndAfterLaterRuns) {
    QTemporaryDir dir;
    const QString path = dir.filePath("record.csv");
    ASSERT_NO_FATAL_FAILURE(writeTwoRows(path));
    const QByteArray whole = contents(path);
    const qsizetype lastRow = whole.lastIndexOf('\n', whole.size() - 2) + 1;
    const QString cutNote = QStringLiteral("line 3: a row cut short by a crash");
    const QString nulNote =
        cutNote + QStringLiteral(", NUL bytes where the disk kept none of its end");
    for (qsizetype cut = lastRow; cut < whole.size(); ++cut) {
        // No NUL is the plain crash, while one and 4096 stand for a short and a long unwritten
        // tail. The two largest sizes are tried at every seventeenth byte only, as the file is
        // written and verified anew for each combination.
        QList<qsizetype> tails = {0, 1, 4096};
        if (cut % 17 == 0)
            tails << 5000 << 65536;
        for (const qsizetype nuls : tails) {
            SCOPED_TRACE(QStringLiteral("cut at byte %1 of the row, %2 NULs")
                             .arg(cut - lastRow)
                             .arg(nuls)
                             .toStdString());
            put(path, whole.left(cut) + QByteArray(nuls, '\0'));
            // Cut only of its CR LF (or LF), the row is whole but for its line end.
            const bool lineEndOnly = nuls == 0 && cut >= whole.size() - 2;
            // A cut exactly at the start of the row, with no NULs, leaves a file that ends after a
            // whole row. No trace remains, so no note may be given. With NULs at the same place
            // there is something to tell, and the note is expected.
            const bool nothingLeft = nuls == 0 && cut == lastRow;
            // The same file goes through the three rounds: verified as the crash left it, then
            // after one later row and after a second. The note must change once, when the first
            // later run closes the line, and stay the same when another row follows.
            for (int later = 0; later <= 2; ++later) {
                SCOPED_TRACE(later);
                if (later > 0) {
                    ASSERT_NO_FATAL_FAILURE(appendLater(path, later));
                }
                const Verdict verdict = verifyRecord(path, recordHeader());
                EXPECT_EQ(verdict.kind, Verdict::Kind::Intact) << verdict.finding.toStdString();
                QStringList notes;
                // The first row and the later ones count in each case, and the cut row counts only
                // if nothing but its line end was lost. For such a cut with two later rows that
                // makes 1 + 2 + 1 = 4, and no note, since the next run's closing made the row
                // complete.
                int rows = 1 + later;
                if (lineEndOnly) {
                    rows += 1;
                    if (later == 0)
                        notes << QStringLiteral(
                            "line 3: a row whose line end a crash cut short (not an edit)");
                } else if (!nothingLeft) {
                    notes << (nuls > 0 ? nulNote : cutNote) +
                                 (later == 0 ? QStringLiteral(" (not an edit)")
                                             : QStringLiteral(
                                                   " and closed by the next run (not an edit)"));
                }
                EXPECT_EQ(verdict.notes, notes);
                EXPECT_EQ(verdict.finding,
                          QStringLiteral("%1 row%2 intact").arg(rows).arg(rows == 1 ? "" : "s"));
            }
        }
    }
    // A power cut before the header reached the disk: none of it, or a part, then NULs.
    for (const QByteArray& kept : {QByteArray(), recordHeader().left(7)}) {
        SCOPED_TRACE(kept.toStdString());
        // Without a whole header the verifier cannot read columns or start the chain, yet NULs
        // after nothing or after its first 7 bytes still count as a crash. The next append has to
        // put a whole header at the start of the file before its row, which then verifies as the
        // one row there.
        put(path, kept + QByteArray(4096, '\0'));
        Verdict verdict = verifyRecord(path, recordHeader());
        EXPECT_EQ(verdict.kind, Verdict::Kind::Intact) << verdict.finding.toStdString();
        EXPECT_EQ(verdict.notes,
                  QStringList{"line 1: the header, cut short by a crash (not an edit)"});
        ASSERT_NO_FATAL_FAILURE(appendLater(path, 1));
        EXPECT_TRUE(contents(path).startsWith(recordHeader()));
        verdict = verifyRecord(path, recordHeader());
        EXPECT_EQ(verdict.kind, Verdict::Kind::Intact) << verdict.finding.toStdString();
        EXPECT_EQ(verdict.finding, QStringLiteral("1 row intact"));
    }
}

// ---------------------------------------------------------------------------------------------
// Runs side by side on one record: two ports of one station, the window beside a batch run, all
// of one user on one machine. Each run's rows ahead of a change pair with its own end row.

// One run on a port, as the tool feeds the record.
struct PortRun {
    // The methods are steps of one run. check() is a complete operation with its own row; ahead()
    // leaves an operation open after the row that announces the change, and end() finishes that
    // same operation, so it calls no begin() and must be given the same change. Destroying the
    // object between ahead() and end() plays a run that died.
    PortRun(const QString& path, const QString& port, const QString& unit) : recorder(path) {
        recorder.portSet(port, "/dev/qm7test-" + port);
        recorder.setUnit(unit);
    }
    void check() {
        recorder.begin(OperationKind::Check);
        recorder.addExchange({"F?\r", RecordedExchange::Outcome::Replied, "QM7\r"});
        recorder.current().status = QStringLiteral("接続しました");
        ASSERT_TRUE(recorder.write().isNull());
    }
    void ahead(const QByteArray& change) {
        recorder.begin(OperationKind::Zero);
        recorder.addExchange({"SON\r", RecordedExchange::Outcome::Replied, "OK\r"});
        recorder.writeAhead(change);
    }
    void end(const QByteArray& change) {
        recorder.addExchange({change, RecordedExchange::Outcome::Replied, "OK\r"});
        recorder.current().status = QStringLiteral("ゼロ校正完了");
        ASSERT_TRUE(recorder.write().isNull());
    }
    Recorder recorder;
};

class SideBySide : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath("record.csv"); }
    // What a new run is told at its start, what --verify-record notes, what the report marks.
    void expectSaid(const QString& start, const QStringList& notes, int diedIn) {
        {
            // The same file is judged from three sides, which have to agree: the notice at the
            // start of a new run, the notes of the verifier and the operations marked as died in
            // the report. The inner block ends the new Recorder and the capture before the
            // verifier runs.
            StandardErrorCapture capture;
            Recorder next(path());
            next.open();
            next.setPath({});  // waits for the writer's look at the file
            EXPECT_EQ(capture.take().toStdString(), start.toStdString());
        }
        const Verdict verdict = verifyRecord(path(), recordHeader());
        EXPECT_EQ(verdict.kind, Verdict::Kind::Intact) << verdict.finding.toStdString();
        EXPECT_EQ(verdict.notes, notes);
        QString why;
        int marked = 0;
        for (const QString unit : {"SN-A", "SN-B"}) {
            const auto rows = readUnitRows(contents(path()), unit, &why);
            ASSERT_TRUE(rows) << why.toStdString();
            for (const UnitOperation& op : rows->operations)
                marked += op.outcome == OperationOutcome::Died;
        }
        EXPECT_EQ(marked, diedIn);
    }
    QTemporaryDir m_dir;
};

TEST_F(SideBySide, ChangesOnTwoPortsInterleavedAreNoCrash) {
    PortRun a(path(), "COM3", "SN-A"), b(path(), "COM4", "SN-B");
    a.check();
    b.check();
    a.ahead("CZ\r");
    b.check();  // the other port's rows come between a change and its end
    b.ahead("CZ\r");
    a.end("CZ\r");
    a.check();
    b.end("CZ\r");
    expectSaid("", {}, 0);
}

TEST_F(SideBySide, AChangeARunDiedInIsStillToldEverywhere) {
    {
        PortRun a(path(), "COM3", "SN-A"), b(path(), "COM4", "SN-B");
        a.check();
        b.check();
        b.ahead("CZ\r");
        a.ahead("CZ\r");  // line 5: the run on COM3 dies inside it
        b.end("CZ\r");
        b.check();
    }
    const auto rows = readRecord(path());
    ASSERT_TRUE(rows);
    const QString time = rows->at(3)["time"];
    expectSaid("QM7_Cal: record " + path() +
                   ": the last run ended inside a change of the unit: the row of " + time +
                   " says CZ\\x0D was about to be sent; no row tells how it ended\n",
               {"line 5: an operation the tool died in (ゼロ校正; CZ\\x0D about to be sent, no row "
                "tells how it ended; not an edit)"},
               1);
    // The next run on that port goes on: the change stays one the tool died in.
    PortRun again(path(), "COM3", "SN-A");
    // The new row on COM3 is a check of its own and not the end of the change, so the note has to
    // remain even though the same port, user and unit are at work again.
    again.check();
    const Verdict verdict = verifyRecord(path(), recordHeader());
    EXPECT_EQ(verdict.notes, QStringList{"line 5: an operation the tool died in (ゼロ校正; "
                                         "CZ\\x0D about to be sent, no row tells how it ended; "
                                         "not an edit)"});
}

// A run inside a change on a port a live program still holds (its lock file names it) is no
// crash, neither to a run that starts beside it nor to --verify-record.
TEST_F(SideBySide, AChangeStillUnderWayOnAHeldPortIsNoCrash) {
    // The name ends in qm7test-COM3 because PortRun gives its ports the device /dev/qm7test- plus
    // the port's name. With another name the lock would not belong to the port in the record.
    const QString lock = "/run/lock/LCK..qm7test-COM3";
    QFile file(lock);
    if (!file.open(QIODevice::WriteOnly))
        GTEST_SKIP() << "the lock folder is not writable here";
    QProcess holder;
    holder.start("sleep", {"60"});
    ASSERT_TRUE(holder.waitForStarted());
    // The process id is written as ten characters, padded on the left, and a line feed, the
    // customary form of a serial port's lock file. The holder is started first, so the file is
    // newer than the process it names; the next test shows that the reverse does not count as a
    // hold.
    file.write(QByteArray::number(holder.processId()).rightJustified(10) + "\n");
    file.close();
    PortRun a(path(), "COM3", "SN-A"), b(path(), "COM4", "SN-B");
    a.check();
    b.check();
    a.ahead("CZ\r");  // line 4, its end not yet written
    const Verdict verdict = verifyRecord(path(), recordHeader());
    EXPECT_EQ(verdict.notes,
              QStringList{"line 4: a change still under way (ゼロ校正; CZ\\x0D about to be sent; "
                          "COM3 is held on this machine by a running program, whose row will "
                          "tell how it ends; not an edit)"});
    StandardErrorCapture capture;
    {
        Recorder next(path());
        next.open();
        next.setPath({});
    }
    // The new run must say nothing at all about the open change, because the live holder of COM3
    // may still write its end. Verification words the same state as a change still under way.
    EXPECT_EQ(capture.take().toStdString(), "");
    holder.kill();
    holder.waitForFinished();
    QFile::remove(lock);
}

// A lock file that names this process (its own claim, made while the record is looked at) or a
// process started after the file was written (an id given again after a boot) holds nothing: the
// change is one the tool died in.
TEST_F(SideBySide, ALockFileOfThisProcessOrOlderThanItsProcessHoldsNothing) {
    const QString lock = "/run/lock/LCK..qm7test-COM3";
    if (!QFile(lock).open(QIODevice::WriteOnly))
        GTEST_SKIP() << "the lock folder is not writable here";
    QProcess later;
    later.start("sleep", {"60"});
    ASSERT_TRUE(later.waitForStarted());
    // The first case names the very process that reads the record, the second a live process but
    // in a file dated one hour back. In both the id belongs to a running process, so asking
    // whether the id is alive would not be enough to tell.
    const struct {
        const char* name;
        qint64 pid;
        qint64 age;  // of the lock file, in seconds
    } cases[] = {{"this process", ::getpid(), 0}, {"an id given again", later.processId(), 3600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        {
            PortRun a(path(), "COM3", "SN-A");
            a.check();
            a.ahead("CZ\r");  // line 3: the run dies inside it
        }
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::number(c.pid).rightJustified(10) + "\n");
        // The text must reach the file before its time is set. If it were still buffered, close()
        // would write it afterwards, the file would get the present time again, and the second
        // case would look like a real hold.
        ASSERT_TRUE(file.flush());
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-c.age),
                                     QFileDevice::FileModificationTime));
        file.close();
        const auto rows = readRecord(path());
        ASSERT_TRUE(rows);
        expectSaid("QM7_Cal: record " + path() +
                       ": the last run ended inside a change of the unit: the row of " +
                       rows->back()["time"] +
                       " says CZ\\x0D was about to be sent; no row tells how it ended\n",
                   {"line 3: an operation the tool died in (ゼロ校正; CZ\\x0D about to be sent, no "
                    "row tells how it ended; not an edit)"},
                   1);
    }
    later.kill();
    later.waitForFinished();
    QFile::remove(lock);
}

// ---------------------------------------------------------------------------------------------
// What sits at the record's name, and what a station cites.

TEST(RecordPath, AFifoAtTheRecordOrItsLockGivesTheBoxAtOnce) {
    // Opening a FIFO for writing can block for lack of a reader. Both the record's name and the
    // lock's are tried, since either would stall the writer before a row is written, and write()
    // has to come back with the text for the box.
    for (const char* planted : {"record.csv", "record.csv.lock"}) {
        SCOPED_TRACE(planted);
        QTemporaryDir dir;
        ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(planted)).constData(), 0600), 0);
        Recorder recorder(dir.filePath("record.csv"));
        recorder.setPatience(std::chrono::seconds(60));  // the outcome is awaited, not timed
        recorder.open();
        recorder.begin(OperationKind::Read);
        const QString box = recorder.write();
        EXPECT_TRUE(box.startsWith("record " + dir.filePath("record.csv") + ": cannot write: "))
            << box.toStdString();
        EXPECT_FALSE(recorder.lastWritten(std::chrono::seconds(0)).recorded);
        recorder.setPath({});
    }
}

TEST(RecordPath, TheRowAsWrittenIsWhatAStationCites) {
    QTemporaryDir dir;
    const QString path = dir.filePath("record.csv");
    appendRows(path, QStringLiteral("SN-1"), 2);
    Recorder recorder(path);
    recorder.begin(OperationKind::Read);
    // A row that has only been begun must not be reported as written, and neither must an earlier
    // one: this Recorder has written nothing yet, although the file already has two rows.
    EXPECT_FALSE(recorder.lastWritten(std::chrono::seconds(0)).recorded);  // not yet written
    ASSERT_TRUE(recorder.write().isNull());
    const WrittenRow written = recorder.lastWritten(std::chrono::seconds(30));
    const auto rows = readRecord(path);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(written.recorded);
    // The number continues the file's count and not the Recorder's: two rows came from appendRows,
    // so this first row of the new run is 3. Number and hash together point a station to one row
    // of the record.
    EXPECT_EQ(written.number, 3);
    EXPECT_EQ(written.hash, rows->back()["hash"]);

    // An empty path means that no record is kept. write() then returns null because nothing
    // failed, so success there does not prove that a row exists: lastWritten must say so, with
    // recorded false, number 0 and an empty hash.
    Recorder none{QString()};
    none.begin(OperationKind::Read);
    ASSERT_TRUE(none.write().isNull());
    const WrittenRow unrecorded = none.lastWritten(std::chrono::seconds(1));
    EXPECT_FALSE(unrecorded.recorded);
    EXPECT_EQ(unrecorded.number, 0);
    EXPECT_EQ(unrecorded.hash, "");
}

}  // namespace
