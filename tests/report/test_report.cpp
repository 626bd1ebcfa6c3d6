// The calibration report of one unit, read back from the PDF with poppler's tools: every field
// as the record holds it, pages with their head repeated, only the unit's rows, no report from a
// broken record, and names and texts from outside made harmless.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <tuple>

#include "platform/Language.h"
#include "record/Chain.h"
#include "record/OperationRecord.h"
#include "record/Verify.h"
#include "report/ReportCommand.h"
#include "report/ReportDocument.h"
#include "report/Selection.h"
#include "report/UnitRows.h"
#include "tests/harness/ExpectedTexts.h"
#include "tests/harness/Fixtures.h"
#include "tests/harness/RecordReader.h"

namespace {

using ::testing::Not;
using Row = QMap<QString, QString>;

MATCHER_P(Holds, part, "holds \"" + QString(part).toStdString() + '"') {
    return QString(arg).contains(QString(part));
}

QString csvField(const QString& text) {
    if (!text.contains(u',') && !text.contains(u'"'))
        return text;
    return u'"' + QString(text).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// A record in the tool's shape, chained as the tool chains it, from rows given by column name;
// by default of the shape before kind and outcome, which the rows here mostly leave out.
QByteArray chainedRecord(const std::vector<Row>& rows,
                         const QByteArray& header = previousRecordHeader()) {
    const QStringList names = QString::fromUtf8(header).trimmed().split(u',');
    QByteArray out = header;
    ChainLink link = firstLink(header);
    for (const Row& row : rows) {
        QStringList fields;
        for (const QString& name : names.first(names.size() - 2))
            fields << csvField(row.value(name));
        const QByteArray line = chainedRow(fields.join(u',').toUtf8(), link);
        link = *linkOf(QByteArrayView(line).chopped(2), names.size());
        out += line;
    }
    return out;
}

RecordCheck verified(const QString& path) {
    const Verdict verdict = verifyRecord(path, recordHeader());
    return {verdict.kind == Verdict::Kind::Intact, verdict.finding};
}

// An operation of a unit, its time made from a running number so that every row is told apart.
Row operation(const QString& unit, int n, const QString& op, const QString& status,
              const Row& values = {}) {
    Row row{{"time", QStringLiteral("2026-12-14T%1:%2:%3.%4+09:00")
                         .arg(9 + n / 3600, 2, 10, QLatin1Char('0'))
                         .arg(n / 60 % 60, 2, 10, QLatin1Char('0'))
                         .arg(n % 60, 2, 10, QLatin1Char('0'))
                         .arg(n % 1000, 3, 10, QLatin1Char('0'))},
            {"user", "lab"},
            {"host", "bench-7"},
            {"port", "COM3"},
            {"device", "/dev/ttyUSB0"},
            {"model", "QM7"},
            {"version", "1.05"},
            {"unit", unit},
            {"reference", "REF-20kN cert. 4711"},
            {"operation", op},
            {"status", status}};
    for (auto it = values.begin(); it != values.end(); ++it)
        row[it.key()] = it.value();
    return row;
}

Row zeroDone(const QString& unit, int n) {
    return operation(unit, n, "ゼロ校正", Want::kZeroDone, {{"fs_read", "10000"}});
}
Row loadDone(const QString& unit, int n, const QString& sent) {
    return operation(unit, n, "荷重校正", Want::kLoadDoneBlank,
                     {{"fs_read", "10000"}, {"load_entered", sent}, {"load_sent", sent}});
}
Row loadFailed(const QString& unit, int n) {
    return operation(unit, n, "荷重校正", Want::kLoadFailedBlank + "N\\\\",
                     {{"fs_read", "10000"}, {"load_entered", "5000"}, {"load_sent", "005000"}});
}
// The write-ahead row before a change of the unit: the command's reply says it is about to go.
Row ahead(Row row, const QString& command) {
    row["status"] = QString();
    row["command_1"] = command;
    row["reply_1"] = "about to be sent";
    return row;
}

// The first exchange of an operation's row, as the tool records what went over the line.
Row exchanged(Row row, const QString& command, const QString& reply) {
    row["command_1"] = command;
    row["reply_1"] = reply;
    return row;
}

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitCode(), 0)
        << program.toStdString() << " " << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString pdfText(const QString& pdf, int page = 0) {
    QStringList args;
    if (page > 0)
        args << "-f" << QString::number(page) << "-l" << QString::number(page);
    // In the page's layout, so that a label and its value stay on one line.
    args << "-layout"
         << "-enc"
         << "UTF-8" << pdf << "-";
    return run("pdftotext", args);
}

int pdfPages(const QString& pdf) {
    const QRegularExpression pages("^Pages:\\s+(\\d+)", QRegularExpression::MultilineOption);
    return pages.match(run("pdfinfo", {pdf})).captured(1).toInt();
}

// The text with line breaks and runs of blanks as one blank: a cell may wrap.
QString flat(const QString& text) {
    return text.simplified();
}

class Report : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    }
    void TearDown() override { QDir::setCurrent(m_saved); }

    QString write(const std::vector<Row>& rows, const QString& name = "record.csv") {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(chainedRecord(rows));
        return path;
    }
    // Runs the report with standard error caught; the exit code.
    int report(const QString& unit, const QString& record, const QString& out = {},
               bool replace = false) {
        StandardErrorCapture capture;
        ReportRequest request{unit, record, out, "1.0.0"};
        request.replace = replace;
        const int code = runReport(request, verified);
        m_stderr = capture.take();
        return code;
    }
    QStringList pdfsIn(const QString& folder) const {
        return QDir(folder).entryList({"*.pdf", "*.pdf.*", ".*pdf*"},
                                      QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir m_dir;
    QString m_saved;
    QString m_stderr;
};

TEST_F(Report, TwoHundredOperationsPaginateAndEveryPageRepeatsTheHead) {
    std::vector<Row> rows;
    for (int n = 0; n < 200; ++n)
        rows.push_back(n % 2 ? zeroDone("U-1", n) : loadDone("U-1", n, "005000"));
    const QString record = write(rows);
    const QString pdf = m_dir.filePath("many.pdf");
    ASSERT_EQ(report("U-1", record, pdf), 0) << m_stderr.toStdString();

    const int pages = pdfPages(pdf);
    ASSERT_GT(pages, 2);
    QString all;
    for (int page = 1; page <= pages; ++page) {
        const QString text = flat(pdfText(pdf, page));
        SCOPED_TRACE(page);
        EXPECT_THAT(text, Holds("校正報告書 Calibration Report"));
        EXPECT_THAT(text, Holds("日時 / Time"));
        EXPECT_THAT(text, Holds("結果（表示）/ Outcome (status)"));
        EXPECT_THAT(text, Holds(QStringLiteral("%1 / %2 ページ / page").arg(page).arg(pages)));
        EXPECT_THAT(text, Holds("承認者署名 / Authorised by (signature)"));
        all += text;
    }
    // Every operation once, in time order.
    qsizetype at = 0;
    for (const Row& row : rows) {
        const qsizetype found = all.indexOf(row["time"], at);
        ASSERT_GE(found, 0) << row["time"].toStdString();
        at = found;
    }
    EXPECT_EQ(all.count("記録行 / row "), 200);
}

TEST_F(Report, RowsOfOtherUnitsNeverAppear) {
    std::vector<Row> rows;
    for (int n = 0; n < 12; ++n) {
        const bool ours = n % 3 == 0;
        rows.push_back(ours ? loadDone("A-17", n, "005000")
                            : operation("A-170", n, "設定書換え", Want::kRewritten,
                                        {{"fs_written", "0777" + QString::number(n)},
                                         {"reference", "OTHER-REF"},
                                         {"host", "elsewhere"}}));
    }
    const QString record = write(rows);
    const QString pdf = m_dir.filePath("a.pdf");
    ASSERT_EQ(report("A-17", record, pdf), 0) << m_stderr.toStdString();
    const QString text = flat(pdfText(pdf));
    for (const Row& row : rows) {
        if (row["unit"] == "A-17")
            EXPECT_THAT(text, Holds(row["time"]));
        else
            EXPECT_THAT(text, Not(Holds(row["time"])));
    }
    for (const char* foreign : {"A-170", "OTHER-REF", "elsewhere", "0777", "設定書換え"})
        EXPECT_THAT(text, Not(Holds(foreign))) << foreign;
    EXPECT_THAT(text, Holds("使用行 / Rows used: 12 行中 4 行 / 4 of 12"));
}

// Whatever breaks the chain, no report: the verifier's finding is named and no file is left.
TEST_F(Report, ABrokenChainOrNoRowsGivesNoReport) {
    std::vector<Row> rows;
    for (int n = 0; n < 4; ++n)
        rows.push_back(loadDone("U-1", n, "005000"));
    const QString record = write(rows);
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray intact = file.readAll();
    file.close();
    const struct {
        const char* name;
        QByteArray content;
        const char* finding;
    } cases[] = {
        {"a field changed", QByteArray(intact).replace("005000", "006000"), "line 2: changed"},
        {"a row removed",
         intact.left(intact.indexOf("\r\n") + 2) +
             intact.mid(intact.indexOf("\r\n", intact.indexOf("\r\n") + 2) + 2),
         "removed"},
        {"no hash columns", "time,user,host,port\r\n", "before rows carried a hash"},
        {"empty", "", "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile broken(m_dir.filePath("broken.csv"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write(c.content);
        broken.close();
        EXPECT_EQ(report("U-1", broken.fileName()), 1);
        EXPECT_THAT(m_stderr, Holds(c.finding));
        EXPECT_THAT(m_stderr, Holds("no report is made"));
        EXPECT_EQ(m_stderr.count('\n'), 1) << m_stderr.toStdString();
        EXPECT_THAT(pdfsIn(m_dir.path()), ::testing::IsEmpty());
    }

    EXPECT_EQ(report("U-2", record), 1);
    EXPECT_EQ(m_stderr, "QM7_Cal: --report: no rows of unit \"U-2\" in " + record +
                            ", so no report is made\n");
    EXPECT_THAT(pdfsIn(m_dir.path()), ::testing::IsEmpty());
}

// A write-ahead row is half of its operation; without its end row it is an operation the tool
// died in. The last successful zero and load calibrations stand out, failures after them are
// flagged.
TEST_F(Report, OperationsAsTheTechnicianSawThem) {
    using O = OperationOutcome;
    const std::vector<Row> rows = {
        zeroDone("U", 1),
        ahead(loadDone("U", 2, "005000"), "CL005000\\x0D"),
        exchanged(loadDone("U", 3, "005000"), "CL005000\\x0D", "OK\\x0D"),  // closes 2
        ahead(zeroDone("U", 4), "CZ\\x0D"),  // the tool died: next run's check on the port
        exchanged(operation("U", 5, "接続確認", Want::kConnectedBlank + "1.05"), "F?\\x0D",
                  "QM7\\x0D"),
        loadFailed("U", 6),                                  // after the last success
        ahead(loadDone("U", 7, "004000"), "CL004000\\x0D"),  // then another unit: died
        exchanged(operation("V", 8, "接続確認", Want::kConnectedBlank + "1.05"), "F?\\x0D",
                  "QM7\\x0D"),
        ahead(loadDone("U", 9, "003000"), "CL003000\\x0D"),  // the file ends: died
    };
    QFile file(write(rows));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString why;
    const auto unit = readUnitRows(file.readAll(), "U", &why);
    ASSERT_TRUE(unit) << why.toStdString();
    const struct {
        QString rows;
        O outcome;
        bool lastZero, lastLoad, flagged;
    } want[] = {
        {"1", O::Done, true, false, false},       {"2+3", O::Done, false, true, false},
        {"4", O::Died, false, false, true},       {"5", O::Done, false, false, false},
        {"6", O::UnitFailed, false, false, true}, {"7", O::Died, false, false, true},
        {"9", O::Died, false, false, true},
    };
    std::vector<UnitOperation> ops = unit->operations;
    markSelection(ops);
    ASSERT_EQ(ops.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const UnitOperation& op = ops[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(op.rows.join('+'), want[i].rows);
        EXPECT_EQ(op.outcome, want[i].outcome);
        EXPECT_EQ(op.lastZero, want[i].lastZero);
        EXPECT_EQ(op.lastLoad, want[i].lastLoad);
        EXPECT_EQ(op.flagged, want[i].flagged);
    }
    EXPECT_EQ(unit->operations[1].time, rows[2]["time"]);  // the end row's time and outcome
    EXPECT_EQ(unit->rowsUsed, 8);

    const QString pdf = m_dir.filePath("u.pdf");
    ASSERT_EQ(report("U", file.fileName(), pdf), 0) << m_stderr.toStdString();
    const QString text = flat(pdfText(pdf));
    EXPECT_EQ(text.count("★ 最終ゼロ校正 / Last zero calibration"), 1);
    EXPECT_EQ(text.count("★ 最終荷重校正 / Last load calibration"), 1);
    EXPECT_EQ(text.count("▲ 最終校正後の失敗"), 4);
    EXPECT_EQ(text.count("× 操作中にツールが停止"), 3);
    EXPECT_THAT(text, Holds("送信予定 / about to send:"));
    EXPECT_THAT(text, Holds("CL003000\\x0D"));
    EXPECT_THAT(text, Holds("最終荷重校正 / Last load calibration " + rows[2]["time"] +
                            " 荷重送信 / load sent 005000"));
}

// Unit IDs that name a path, hold a control character or run to 10,000 characters: the default
// file name stays in the current folder and says it was changed; the page shows the escapes.
TEST_F(Report, UnitIdsFromOutsideMakeSafeNamesAndEscapedText) {
    const struct {
        const char* name;
        QString unit;      // as typed
        QString inRecord;  // as the record holds it
        QString onPage;    // what the page must show
        QString onStderr;  // how standard error names it: in the record's notation
    } cases[] = {
        {"parent folder", "../x", "../x", "../x", "\"../x\""},
        {"absolute path", "/etc/passwd", "/etc/passwd", "/etc/passwd", "\"/etc/passwd\""},
        {"control character",
         "a\x01"
         "b",
         "a\\x01b", "a\\x01b", "\"a\\x01b\""},
        {"right-to-left override", "ab\u202Ecd", "ab\u202Ecd", "ab\\u202ecd", "\"ab\\u202Ecd\""},
        {"10,000 characters", QString(10000, u'W'), QString(10000, u'W'),
         QString(300, u'W') + " …（全10000文字 / 10000 characters in all）",
         "\"" + QString(200, u'W') + " …"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir here;
        ASSERT_TRUE(QDir::setCurrent(here.path()));
        const QString record = write({zeroDone(c.inRecord, 1), zeroDone("other", 2)});
        ASSERT_EQ(report(c.unit, record), 0) << m_stderr.toStdString();
        const QStringList made = QDir(here.path()).entryList(QDir::Files | QDir::Hidden);
        ASSERT_EQ(made.size(), 1) << made.join(' ').toStdString();
        EXPECT_THAT(made.first().toStdString(),
                    ::testing::MatchesRegex("QM7_Cal-[A-Za-z0-9_-]{1,64}-2026-12-14\\.pdf"));
        EXPECT_THAT(m_stderr,
                    Holds("cannot be a file name as it is; the report is named " + made.first()));
        EXPECT_THAT(m_stderr, Not(Holds("\x01")));
        EXPECT_THAT(m_stderr, Holds("the unit ID " + c.onStderr));
        const QString text = pdfText(here.filePath(made.first()));
        // A long ID wraps: compared without the blanks and line ends the layout adds.
        const QRegularExpression blanks("\\s");
        EXPECT_THAT(QString(text).remove(blanks), Holds(QString(c.onPage).remove(blanks)));
        EXPECT_THAT(text, Not(Holds(QChar(1))));
        EXPECT_THAT(text, Not(Holds(QChar(0x202E))));
    }
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
}

// No folder to write in: one line, exit 1, and neither the report nor a temporary file is left.
TEST_F(Report, AnUnwritableFolderLeavesNothingBehind) {
    const QString record = write({zeroDone("U", 1)});
    QDir(m_dir.path()).mkdir("locked");
    const QString locked = m_dir.filePath("locked");
    ASSERT_EQ(::chmod(locked.toLocal8Bit().constData(), 0555), 0);
    ::chmod(m_dir.path().toLocal8Bit().constData(), 0755);
    ::chmod(record.toLocal8Bit().constData(), 0644);
    const struct {
        const char* name;
        QString out;
        const char* says;
    } cases[] = {
        {"read-only folder", locked + "/r.pdf", "Permission denied"},
        {"no such folder", m_dir.filePath("missing/r.pdf"), "cannot write"},
        {"a folder", locked, "cannot write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            AsOrdinaryUser user;  // root writes anywhere
            EXPECT_EQ(report("U", record, c.out), 1);
        }
        EXPECT_THAT(m_stderr, Holds(c.says));
        EXPECT_TRUE(m_stderr.startsWith("QM7_Cal: --report: cannot write"))
            << m_stderr.toStdString();
        EXPECT_EQ(m_stderr.count('\n'), 1);
        EXPECT_THAT(QDir(locked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                    ::testing::IsEmpty());
        EXPECT_THAT(pdfsIn(m_dir.path()), ::testing::IsEmpty());
    }

    // The disk fills while the pages are written (a file-size limit stands in for it).
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit full = saved;
    full.rlim_cur = 8192;
    setrlimit(RLIMIT_FSIZE, &full);
    const int code = report("U", record, m_dir.filePath("full.pdf"));
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(
        m_stderr.startsWith("QM7_Cal: --report: cannot write " + m_dir.filePath("full.pdf")))
        << m_stderr.toStdString();
    EXPECT_THAT(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
                ::testing::ElementsAre("record.csv"));
}

// A name someone else put where the report goes is never written through nor replaced: a link
// (whoever made it, to a file or to nothing) at --out or at the default name, or another user's
// file in a sticky folder such as /tmp. One line, exit 1, and every file keeps its bytes.
TEST_F(Report, ANamePlantedWhereTheReportGoesIsRefused) {
    const QString record = write({zeroDone("U", 1)});
    const QString defaultName = "QM7_Cal-U-2026-12-14.pdf";
    const QByteArray mine = "the technician's own work\n";
    enum class Plant { Link, DanglingLink, OthersFile };
    const struct {
        const char* name;
        Plant plant;
        bool sticky;  // the folder is 01777
        bool viaOut;  // the name given with --out, else the default name in the current folder
        const char* says;
    } cases[] = {
        {"a link at --out", Plant::Link, false, true, "it is a symbolic link"},
        {"a link at the default name", Plant::Link, false, false, "it is a symbolic link"},
        {"a link to nothing at --out", Plant::DanglingLink, false, true, "it is a symbolic link"},
        {"a link at the default name in a sticky folder", Plant::Link, true, false,
         "it is a symbolic link"},
        {"another user's file at the default name in a sticky folder", Plant::OthersFile, true,
         false, "it belongs to nobody (uid 65534)"},
        {"another user's file at --out in a sticky folder", Plant::OthersFile, true, true,
         "it belongs to nobody (uid 65534)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir here;
        const QByteArray folder = QFile::encodeName(here.path());
        ASSERT_EQ(::chmod(folder.constData(), c.sticky ? 01777 : 0755), 0);
        ASSERT_TRUE(QDir::setCurrent(here.path()));
        const QString at = here.filePath(c.viaOut ? "out.pdf" : defaultName);
        const QString target = m_dir.filePath("mine.pdf");
        QFile::remove(target);
        if (c.plant != Plant::DanglingLink) {
            QFile file(c.plant == Plant::Link ? target : at);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(mine);
        }
        if (c.plant == Plant::OthersFile) {
            if (::geteuid() != 0)
                GTEST_SKIP() << "needs root to give a file to another user";
            ASSERT_EQ(::chown(QFile::encodeName(at).constData(), 65534, 65534), 0);
        } else {
            ASSERT_TRUE(QFile::link(target, at));
        }

        EXPECT_EQ(report("U", record, c.viaOut ? at : QString()), 1);
        EXPECT_TRUE(m_stderr.startsWith("QM7_Cal: --report: cannot write " + at + ": "))
            << m_stderr.toStdString();
        EXPECT_THAT(m_stderr, Holds(c.says));
        EXPECT_EQ(m_stderr.count('\n'), 1) << m_stderr.toStdString();
        // Nothing of anyone's was changed, and nothing was left beside it.
        QFile kept(c.plant == Plant::OthersFile ? at : target);
        if (c.plant == Plant::DanglingLink) {
            EXPECT_FALSE(QFile::exists(target));
        } else {
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), mine);
        }
        if (c.plant != Plant::OthersFile) {
            EXPECT_EQ(QFileInfo(at).symLinkTarget(), target);
        }
        EXPECT_THAT(
            QDir(here.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            ::testing::ElementsAre(QFileInfo(at).fileName()));
    }
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));

    // The user's own file at that name is left as it is unless --replace; replaced, it keeps its
    // mode.
    const QString own = m_dir.filePath("own.pdf");
    {
        QFile file(own);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(mine);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0640), 0);
    EXPECT_EQ(report("U", record, own), 1);
    EXPECT_EQ(m_stderr, "QM7_Cal: --report: " + own +
                            " is there already and is left as it is; --replace replaces it\n");
    {
        QFile kept(own);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), mine);
    }
    EXPECT_THAT(pdfsIn(m_dir.path()), ::testing::ElementsAre("own.pdf"));
    EXPECT_EQ(report("U", record, own, true), 0) << m_stderr.toStdString();
    QFile replaced(own);
    ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
    EXPECT_TRUE(replaced.readAll().startsWith("%PDF-"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(own).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The real binary, with no display at all: the path on standard output and not a word more;
// bad uses refused as every bad use is.
TEST_F(Report, TheToolNeedsNoDisplayAndSaysOnlyThePath) {
    const QString record = write({zeroDone("SN-1", 1), loadDone("SN-1", 2, "005000")});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    const auto tool = [&](const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(m_dir.path());
        process.start(buildDir() + "/QM7_Cal", arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        return std::make_tuple(process.exitCode(),
                               QString::fromUtf8(process.readAllStandardOutput()),
                               QString::fromUtf8(process.readAllStandardError()));
    };
    const auto [code, out, err] = tool({"--report", "SN-1", "--record", record});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, m_dir.filePath("QM7_Cal-SN-1-2026-12-14.pdf") + "\n");
    EXPECT_TRUE(QFile::exists(m_dir.filePath("QM7_Cal-SN-1-2026-12-14.pdf")));

    const struct {
        QStringList arguments;
        int code;
        const char* says;
    } uses[] = {
        {{"--report", "SN-9", "--record", record}, 1, "no rows of unit \"SN-9\""},
        {{"--report"}, 2, "Missing value after '--report'"},
        {{"--out", "x.pdf"}, 2, "--out goes with --report"},
        {{"--report", "SN-1", "--ports"},
         2,
         "--report takes --record, --out, --from, --to, --all, --customer, --detail and --replace, "
         "not ports"},
        {{"--report", "SN-1", "extra"}, 2, "unexpected argument: extra"},
    };
    for (const auto& use : uses) {
        SCOPED_TRACE(use.arguments.join(' ').toStdString());
        const auto [useCode, useOut, useErr] = tool(use.arguments);
        EXPECT_EQ(useCode, use.code);
        EXPECT_EQ(useOut, "");
        EXPECT_THAT(useErr, Holds(use.says));
        EXPECT_EQ(useErr.count('\n'), 1) << useErr.toStdString();
    }
    EXPECT_EQ(pdfsIn(m_dir.path()), QStringList{"QM7_Cal-SN-1-2026-12-14.pdf"});
}

// The row on another day, the time of day kept.
Row on(const QString& day, Row row) {
    row["time"].replace(0, 10, day);
    return row;
}

// A unit's history over two years and two references: calibrated on 2025-11-20 against one
// reference; on 2026-12-14 checked three times, rewritten, a typo refused, then calibrated again
// against another.
std::vector<Row> twoYears() {
    const QString oldRef = "R-1 cert. 2025-001", newRef = "R-7 cert. 2026-117";
    const auto withRef = [](Row row, const QString& reference) {
        row["reference"] = reference;
        return row;
    };
    std::vector<Row> rows = {
        on("2025-11-20", withRef(zeroDone("SN-0043", 100), oldRef)),
        on("2025-11-20", withRef(loadDone("SN-0043", 160, "004000"), oldRef)),
    };
    for (int n : {60, 120, 180})
        rows.push_back(withRef(operation("SN-0043", n, "接続確認", Want::kConnectedBlank + "1.05",
                                         {{"fs_read", "10000"}}),
                               newRef));
    const Row rewrite = withRef(operation("SN-0043", 240, "設定書換え", Want::kRewritten,
                                          {{"fs_entered", "20000"}, {"fs_written", "020000"}}),
                                newRef);
    rows.push_back(ahead(rewrite, "CFG020000\\x0D"));
    rows.push_back(exchanged(rewrite, "CFG020000\\x0D", "OK\\x0D"));
    rows.push_back(withRef(operation("SN-0043", 300, "荷重校正", Want::kLoadBelowTenth,
                                     {{"fs_read", "20000"}, {"load_entered", "50"}}),
                           newRef));
    rows.push_back(withRef(zeroDone("SN-0043", 360), newRef));
    rows.push_back(withRef(
        operation("SN-0043", 420, "荷重校正", Want::kLoadDoneBlank,
                  {{"fs_read", "20000"}, {"load_entered", "10000"}, {"load_sent", "010000"}}),
        newRef));
    rows.push_back(operation("SN-0099", 430, "接続確認", Want::kConnectedBlank + "1.05"));
    return rows;
}

// Each a fact a report once stated falsely, in the rows the tool writes: what the page must say,
// and what it must not.
TEST_F(Report, TheFactsOfTheSelectionItself) {
    const auto check = [](const QString& unit, int n, const QString& fs, const Row& values = {}) {
        Row row = operation(unit, n, "接続確認", Want::kConnectedBlank + "1.05", {{"fs_read", fs}});
        for (auto it = values.begin(); it != values.end(); ++it)
            row[it.key()] = it.value();
        return row;
    };
    const auto rewrite = [](const QString& unit, int n, const QString& digits) {
        return exchanged(
            operation(unit, n, "設定書換え", Want::kRewritten,
                      {{"fs_entered", QString::number(digits.toInt())}, {"fs_written", digits}}),
            "CFG" + digits + "\\x0D", "OK\\x0D");
    };
    const auto read = [](const QString& unit, int n, const QString& fs) {
        return operation(unit, n, "設定読出し", Want::kSettingsRead, {{"fs_read", fs}});
    };
    const auto load = [](const QString& unit, int n, const QString& fs, const QString& sent) {
        Row row = loadDone(unit, n, sent);
        row["fs_read"] = fs;
        return row;
    };
    const auto noReference = [](Row row) {
        row["reference"] = QString();
        return row;
    };
    const struct {
        const char* name;
        std::vector<Row> rows;
        QString unit;
        SelectionAsked selection;
        QStringList says, saysNot;
    } cases[] = {
        {"as found before the first change, as left after the last",
         {check("U", 1, "100000"), rewrite("U", 2, "020000"), read("U", 3, "20000"),
          rewrite("U", 4, "030000"), zeroDone("U", 5), load("U", 6, "30000", "005000")},
         "U",
         {},
         {"校正前 / as found 100000, 校正後 / as left 30000", "判定 / Verdict: 完了 / Completed"},
         {"as found 20000"}},
        {"a failure made good by a later success of its kind",
         {zeroDone("U", 1), loadFailed("U", 2), loadDone("U", 3, "005000")},
         "U",
         {},
         {"△ 後の成功で解消 / Superseded by a later success", "要確認 / To check なし / none",
          "判定 / Verdict: 完了 / Completed"},
         {"▲"}},
        {"a past period's marks from its own days",
         {on("2026-12-13", zeroDone("U", 1)), on("2026-12-13", loadDone("U", 2, "005000")),
          zeroDone("U", 3), loadDone("U", 4, "005000")},
         "U",
         {"2026-12-13", "2026-12-13", false},
         {"判定 / Verdict: 完了 / Completed",
          "最終ゼロ校正 / Last zero calibration 2026-12-13T09:00:01",
          "★ 最終ゼロ校正 / Last zero calibration", "★ 最終荷重校正 / Last load calibration"},
         {"最終ゼロ校正 / Last zero calibration なし", "2026-12-14"}},
        {"only the unit's own checks name its model, version and device",
         {check("OLD", 1, "10000", {{"device", "/dev/ttyUSB0"}}),
          operation("NEW", 2, "ゼロ校正", Want::kZeroDone,
                    {{"device", "/dev/ttyUSB0"}, {"version", "1.05"}}),
          check("NEW", 3, "10000",
                {{"device", "/dev/ttyUSB1"},
                 {"version", "1.06"},
                 {"status", Want::kConnectedBlank + "1.06"}}),
          loadDone("NEW", 4, "005000")},
         "NEW",
         {},
         {"バージョン / Version 1.06 ", "デバイス / Device /dev/ttyUSB1 "},
         {"1.05", "/dev/ttyUSB0"}},
        {"no reference on the completing load calibration",
         {noReference(zeroDone("U", 1)), noReference(loadDone("U", 2, "005000"))},
         "U",
         {},
         {"判定 / Verdict: 未完了 / Not completed",
          "に標準器の記載なし / no reference named for "
          "the load calibration"},
         {"Completed "}},
        {"a row of an older shape that says nothing the report knows",
         {zeroDone("U", 1), operation("U", 2, "荷重校正", "何か別の表示"),
          loadDone("U", 3, "005000")},
         "U",
         {},
         {"？ 分類できない行（成功にも失敗にも数えな", "/ not classified (counted neither",
          "？ 分類できない行 1 件（旧形式の記録） / 1 row(s) not classified",
          "判定 / Verdict: 完了 / Completed"},
         {"▲", "△"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString record = write(c.rows);
        const QString pdf = m_dir.filePath("facts.pdf");
        ReportRequest request{c.unit, record, pdf, "1.0.0", c.selection};
        request.replace = true;
        {
            StandardErrorCapture capture;
            ASSERT_EQ(runReport(request, verified), 0) << capture.take().toStdString();
        }
        const QString text = flat(pdfText(pdf));
        for (const QString& part : c.says)
            EXPECT_THAT(text, Holds(part));
        for (const QString& part : c.saysNot)
            EXPECT_THAT(text, Not(Holds(part)));
    }
}

// The record's path holds what reads as placeholders, and its rows the record's escapes: the
// foot says the path as it is, the rows and the hash, and a backslash is drawn in a font that
// draws it (the Japanese font's glyph there is a yen sign).
TEST_F(Report, TheFootAndBackslashesAsTheyAre) {
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("rec%1%2%6"));
    const std::vector<Row> rows = {zeroDone("U", 1),
                                   ahead(loadDone("U", 2, "005000"), "CL005000\\x0D")};
    const QString record = write(rows, "rec%1%2%6/record.csv");
    const QString pdf = m_dir.filePath("foot.pdf");
    ASSERT_EQ(report("U", record, pdf), 0) << m_stderr.toStdString();
    const QString text = flat(pdfText(pdf));
    EXPECT_THAT(text, Holds("記録ファイル / Record file: " + record + " "));
    EXPECT_THAT(text, Holds("使用行 / Rows used: 2 行中 2 行 / 2 of 2 (行 / row 1 – 行 / row 2)"));
    const auto chained = readRecord(record);
    ASSERT_TRUE(chained);
    EXPECT_THAT(text, Holds("行 2 のハッシュ / Hash of row 2: " + chained->back()["hash"]));
    EXPECT_THAT(text, Holds("CL005000\\x0D"));
    const QString fonts = run("pdffonts", {pdf});
    EXPECT_THAT(fonts, Holds("DejaVuSansMono"));
    EXPECT_THAT(fonts, Holds("IPAGothic"));
}

// A record the tool wrote before its rows stated their kind and outcome (kept by the record's
// tests): it verifies, and its report reads every row from its texts.
TEST_F(Report, ARecordOfTheShapeBeforeReportsFromItsTexts) {
    const QString record = m_dir.filePath("record.csv");
    ASSERT_TRUE(QFile::copy(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../record/fixtures/"
                                                                 "record-f5cc10e.csv"),
                            record));
    const QString pdf = m_dir.filePath("before.pdf");
    ASSERT_EQ(report("SN-100", record, pdf), 0) << m_stderr.toStdString();
    const QString text = flat(pdfText(pdf));
    for (const char* part :
         {"判定 / Verdict: 未完了 / Not completed",
          "・最終ゼロ校正が失敗 / the last zero calibration failed (2027-01-05T04:39:22.243",
          "校正前 / as found 10000, 校正後 / as left 10000", "バージョン / Version 1.05 ",
          "要確認 / To check ▲ 最終校正後に失敗し、その後も成功していない操作 1 件",
          "使用行 / Rows used: 22 行中 20 行 / 20 of 22"})
        EXPECT_THAT(text, Holds(part));
    EXPECT_EQ(text.count("× 操作中にツールが停止"), 1);
    EXPECT_EQ(text.count("入力拒否（送信なし）"), 2);
    EXPECT_EQ(text.count("△ 後の成功で解消"), 1);
    EXPECT_EQ(text.count("★ 最終ゼロ校正 / Last zero calibration"), 1);
    EXPECT_EQ(text.count("★ 最終荷重校正 / Last load calibration"), 1);
    EXPECT_THAT(text, Not(Holds("分類できない")));
    EXPECT_THAT(text, Not(Holds("SN-200")));
}

// The real binary with the lab's settings in a folder of its own.
class LabReport : public Report {
protected:
    void SetUp() override {
        Report::SetUp();
        m_env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            m_env.remove(name);
        m_env.insert("XDG_CONFIG_DIRS", m_dir.filePath("lab"));
        m_env.insert("XDG_CONFIG_HOME", m_dir.filePath("home"));
        m_env.insert("XDG_STATE_HOME", m_dir.filePath("state"));
    }
    void labSettings(const QByteArray& text) {
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath("lab/QM7_Cal")));
        QFile file(m_dir.filePath("lab/QM7_Cal/QM7_Cal.conf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // The exit code, standard output and standard error of the tool.
    std::tuple<int, QString, QString> tool(const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.setWorkingDirectory(m_dir.path());
        process.start(buildDir() + "/QM7_Cal", arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    // The page's text of a report made with these arguments, and its number.
    QString page(const QString& record, const QStringList& arguments, QString* number = nullptr) {
        const QString pdf = m_dir.filePath("page.pdf");
        QFile::remove(pdf);
        const auto [code, out, err] =
            tool(QStringList{"--report", "SN-0043", "--record", record, "--out", pdf} + arguments);
        EXPECT_EQ(code, 0) << err.toStdString();
        EXPECT_EQ(out, pdf + "\n");
        const QString text = flat(pdfText(pdf));
        if (number)
            *number = QRegularExpression("Report No\\. (QM7-\\d{8}-[0-9A-F]{10})")
                          .match(text)
                          .captured(1);
        return text;
    }
    QProcessEnvironment m_env;
};

// After an upgrade the rows go on in the file of the new shape beside the old one: the report
// of the record the window keeps reads that file, and one of the old file names where the rows
// since are rather than leaving them out unsaid.
TEST_F(LabReport, AfterAChangeOfShapeTheReportReadsWhereTheRowsGoNow) {
    const QString folder = m_dir.filePath("state/QM7_Cal");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../record/fixtures/"
                                                                 "record-f5cc10e.csv"),
                            folder + "/record.csv"));
    QFile later(folder + "/record.v3.csv");
    ASSERT_TRUE(later.open(QIODevice::WriteOnly));
    later.write(chainedRecord({operation("SN-100", 1, "接続確認", Want::kConnectedBlank + "1.05",
                                         {{"time", "2027-01-06T09:00:00.000+09:00"},
                                          {"kind", "check"},
                                          {"outcome", "done"},
                                          {"identified", "yes"},
                                          {"fs_read", "30000"}})},
                              recordHeader()));
    later.close();

    const QString pdf = m_dir.filePath("now.pdf");
    auto [code, out, err] = tool({"--report", "SN-100", "--all", "--out", pdf});
    ASSERT_EQ(code, 0) << err.toStdString();
    EXPECT_EQ(err, QString());
    EXPECT_THAT(flat(pdfText(pdf)), Holds("30000"));

    const QString old = m_dir.filePath("old.pdf");
    std::tie(code, out, err) =
        tool({"--report", "SN-100", "--all", "--record", folder + "/record.csv", "--out", old});
    ASSERT_EQ(code, 0) << err.toStdString();
    EXPECT_THAT(err, Holds("rows written after " + folder + "/record.csv are in " + folder +
                           "/record.v3.csv"));
    EXPECT_THAT(flat(pdfText(old)), Not(Holds("30000")));
}

TEST_F(LabReport, TheDefaultIsTheLastCalibrationDayAsALabFilesIt) {
    labSettings(
        "lab = Kalibrierlabor Nord\nlab_address = Hafenstr. 1, 20457 Hamburg\n"
        "accreditation = D-K-12345-01-00\nload_unit = kN\nstation = Bench 7\n");
    const QString record = write(twoYears());
    QString number;
    const QString text = page(record, {"--customer", "Acme Weighing GmbH"}, &number);
    EXPECT_THAT(text, Holds("記録行 / row 6+7"));
    // Only the last calibration day, its reference, the lab and the customer.
    EXPECT_THAT(text, Holds("期間 / Period 2026-12-14"));
    EXPECT_THAT(text, Not(Holds("2025-11-20")));
    EXPECT_THAT(text, Holds("R-7 cert. 2026-117 (2026-12-14)"));
    EXPECT_THAT(text, Not(Holds("R-1 cert. 2025-001")));
    EXPECT_THAT(text, Not(Holds("SN-0099")));
    for (const char* fact :
         {"試験所 / Laboratory Kalibrierlabor Nord", "所在地 / Address Hafenstr. 1, 20457 Hamburg",
          "認定 / Accreditation D-K-12345-01-00", "顧客 / Customer Acme Weighing GmbH",
          "場所 / Station Bench 7", "荷重の単位 / Load unit of measure kN", "entered: 10000 kN",
          "sent: 010000 kN"})
        EXPECT_THAT(text, Holds(fact));
    // The verdict at the top, with the FS values found and left.
    EXPECT_THAT(text, Holds("判定 / Verdict: 完了 / Completed"));
    EXPECT_THAT(text, Holds("校正前 / as found 10000, 校正後 / as left 20000"));
    EXPECT_LT(text.indexOf("Completed"), text.indexOf("期間 / Period"));
    EXPECT_THAT(text, Holds("load sent 010000 kN"));
    EXPECT_THAT(text, Holds("標準器 / Reference: R-7 cert. 2026-117"));
    // The typo is an entry refused, never a failure; the checks are one line.
    EXPECT_THAT(text, Holds("entry refused (nothing sent)"));
    EXPECT_THAT(text, Holds("要確認 / To check なし / none"));
    EXPECT_THAT(text, Holds("計 3 回 / 3 connection checks, 09:01–09:03, すべて成功 / all passed"));
    // Status texts without their trailing dots on the page.
    EXPECT_THAT(text, Holds("設定書き換え完了"));
    EXPECT_THAT(text, Not(Holds("完了 ...")));

    // A page to look at: QM7_LAB_REPORT_PNG names where it goes.
    if (const QByteArray png = qgetenv("QM7_LAB_REPORT_PNG"); !png.isEmpty())
        run("pdftoppm", {"-png", "-gray", "-r", "100", "-singlefile", m_dir.filePath("page.pdf"),
                         QString::fromLocal8Bit(png)});

    // The same report made again gives the same number; another customer, no customer, the
    // detail or another selection another one.
    QString again;
    page(record, {"--customer", "Acme Weighing GmbH"}, &again);
    EXPECT_EQ(again, number);
    EXPECT_FALSE(number.isEmpty());
    QStringList numbers{number};
    for (const QStringList& other : {QStringList{}, QStringList{"--customer", "Other Scales KK"},
                                     QStringList{"--customer", "Acme Weighing GmbH", "--detail"}}) {
        QString otherNumber;
        page(record, other, &otherNumber);
        EXPECT_FALSE(numbers.contains(otherNumber)) << other.join(' ').toStdString();
        numbers << otherNumber;
    }

    // The whole history: both references, one a line with its days.
    QString allNumber;
    const QString all = page(record, {"--all"}, &allNumber);
    EXPECT_NE(allNumber, number);
    EXPECT_THAT(all, Holds("期間 / Period 2025-11-20 – 2026-12-14"));
    EXPECT_THAT(all, Holds("R-1 cert. 2025-001 (2025-11-20) R-7 cert. 2026-117 (2026-12-14)"));
    // Days asked for, inclusive.
    const QString year = page(record, {"--from", "2025-11-20", "--to", "2025-11-20"});
    EXPECT_THAT(year, Holds("R-1 cert. 2025-001"));
    EXPECT_THAT(year, Not(Holds("2026-12-14T")));
    EXPECT_THAT(year, Holds("as found 10000"));
    const QString from = page(record, {"--from", "2026-01-01"});
    EXPECT_THAT(from, Not(Holds("2025-11-20T")));
    EXPECT_THAT(from, Holds("2026-12-14T"));
    // Every check on a line of its own.
    const QString detail = page(record, {"--detail"});
    EXPECT_THAT(detail, Not(Holds("connection checks")));
    EXPECT_EQ(detail.count("Connection check "), 3) << detail.toStdString();
}

TEST_F(LabReport, AFailedLoadCalibrationIsNotCompleted) {
    const QString record = write({on("2026-12-13", zeroDone("SN-0043", 1)), zeroDone("SN-0043", 10),
                                  loadFailed("SN-0043", 20)});
    const QString text = page(record, {});
    EXPECT_THAT(text, Holds("判定 / Verdict: 未完了 / Not completed"));
    EXPECT_THAT(text, Holds("the last load calibration failed"));
    EXPECT_THAT(text, Not(Holds("Completed ")));
    EXPECT_THAT(text, Holds("単位未設定 / unit of measure not set"));
    EXPECT_THAT(text, Holds("設定なし / not set"));
    // The failure after the zero calibration is one to check.
    EXPECT_THAT(text, Holds("1 failed operation(s)"));
    // A day with a zero calibration only.
    const QString zeroOnly = page(record, {"--from", "2026-12-13", "--to", "2026-12-13"});
    EXPECT_THAT(zeroOnly, Holds("Not completed"));
    EXPECT_THAT(zeroOnly, Holds("no load calibration"));
}

// What cannot make a report: one line on standard error, no PDF.
TEST_F(LabReport, BadSelectionsAndTextsAreRefusedInOneLine) {
    const QString record = write(twoYears());
    const QByteArray tenThousand(10000, 'x');
    const struct {
        const char* name;
        QByteArray settings;
        QStringList arguments;
        int code;
        const char* says;
    } cases[] = {
        {"a date that is no date",
         {},
         {"--from", "2026-02-30"},
         1,
         "--from: 2026-02-30 is not a date"},
        {"a date in another form", {}, {"--to", "14.12.2026"}, 1, "--to: 14.12.2026 is not a date"},
        {"--from after --to",
         {},
         {"--from", "2026-12-14", "--to", "2026-01-01"},
         1,
         "--from 2026-12-14 is after --to 2026-01-01"},
        {"a selection with no rows",
         {},
         {"--from", "2024-01-01", "--to", "2024-12-31"},
         1,
         "no rows of the unit from 2024-01-01 to 2024-12-31"},
        {"--all with --from",
         {},
         {"--all", "--from", "2026-01-01"},
         2,
         "--all and --from or --to: use one of them"},
        {"a customer with a control character",
         {},
         {"--customer", "Acme\x1b[2J"},
         2,
         "--customer: "},
        {"a customer of 10,000 characters",
         {},
         {"--customer", QString(tenThousand)},
         2,
         "--customer: "},
        {"a lab with a control character", "lab = Lab\x07\n", {}, 2, ": lab: "},
        {"a load unit of invalid UTF-8", "load_unit = k\xff\xfeN\n", {}, 2, ": load_unit: "},
        {"a signer with a control character",
         "authorised_by = A. Mori\x1b[2J\n",
         {},
         2,
         ": authorised_by: "},
        {"a signer of invalid UTF-8",
         "authorised_by = Mori \xff\xfe\n",
         {},
         2,
         ": authorised_by: "},
        {"a signer of 501 characters",
         "authorised_by = " + QByteArray(501, 'm') + "\n",
         {},
         2,
         ": authorised_by: "},
        {"a lab address of 10,000 characters",
         "lab_address = " + tenThousand + "\n",
         {},
         2,
         ": lab_address: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        labSettings(c.settings);
        const auto [code, out, err] =
            tool(QStringList{"--report", "SN-0043", "--record", record} + c.arguments);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(out, "");
        EXPECT_THAT(err, Holds(c.says));
        EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
        EXPECT_THAT(pdfsIn(m_dir.path()), ::testing::IsEmpty());
    }
}

// The page is the same in every language, and no phrase it writes stands in English alone: each
// has Japanese before it on its line. QM7_REPORT_JA_PNG and QM7_REPORT_C_PNG name pages to look at.
TEST_F(LabReport, EveryPhraseInJapaneseWithItsEnglishInEitherLanguage) {
    const QString record = m_dir.filePath("record.csv");
    ASSERT_TRUE(QFile::copy(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../record/fixtures/"
                                                                 "record-f5cc10e.csv"),
                            record));
    labSettings("authorised_by = Dr. A. Mori, head of calibration\n");
    // The English of every phrase the page writes, each where it begins; longer ones first, so
    // that one inside another is taken with it.
    const QStringList phrases = {"unit of measure not set",
                                 "no reference named for the load calibration",
                                 "no zero calibration after the last FS rewrite",
                                 "no load calibration after the last FS rewrite",
                                 "the last FS rewrite failed",
                                 "the last zero calibration failed",
                                 "the last load calibration failed",
                                 "\\d+ passed, \\d+ failed",
                                 "failed operation\\(s\\)",
                                 "row\\(s\\) not classified",
                                 "Failed after the last successful calibration",
                                 "Superseded by a later success",
                                 "The tool stopped during this operation",
                                 "The results relate only to the item calibrated",
                                 "check against the record",
                                 "connection checks",
                                 "settings reads",
                                 "all passed",
                                 "all failed",
                                 "no zero calibration",
                                 "no load calibration",
                                 "Last zero calibration",
                                 "Last load calibration",
                                 "Not completed",
                                 "Completed",
                                 "Verdict",
                                 "FS display value",
                                 "as found",
                                 "as left",
                                 "Zero calibration:",
                                 "Load calibration:",
                                 "load sent",
                                 "Reference:",
                                 "entry refused",
                                 "not classified",
                                 "port not opened",
                                 "interrupted",
                                 "about to send",
                                 "read:",
                                 "written:",
                                 "entered:",
                                 "sent:",
                                 "whole record",
                                 "day of the last calibration",
                                 "Rows used",
                                 "Hash of row",
                                 "Authorised by",
                                 "Record file",
                                 "Date of issue",
                                 "Report No",
                                 "Period",
                                 "none",
                                 "not set",
                                 "done",
                                 "failed",
                                 "page"};
    // Japanese right before it, a blank, a slash and a blank between, and perhaps a count.
    const QRegularExpression beside(
        QStringLiteral("[\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}）] / "
                       "[0-9 ]*$"));
    QStringList pages;
    for (const char* locale : {"ja_JP.UTF-8", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        m_env.insert("LC_ALL", locale);
        for (const QStringList& selection : {QStringList{}, QStringList{"--detail"}}) {
            const QString pdf = m_dir.filePath(QStringLiteral("%1.pdf").arg(pages.size()));
            const auto [code, out, err] = tool(
                QStringList{"--report", "SN-100", "--record", record, "--out", pdf} + selection);
            ASSERT_EQ(code, 0) << err.toStdString();
            const QString text = pdfText(pdf);
            pages << text;
            for (QString line : text.split(u'\n')) {
                for (const QString& phrase : phrases) {
                    const QRegularExpression found(phrase);
                    for (auto match = found.match(line); match.hasMatch();
                         match = found.match(line, match.capturedEnd())) {
                        EXPECT_TRUE(beside.match(line.left(match.capturedStart())).hasMatch())
                            << phrase.toStdString() << " in: " << line.toStdString();
                        line.replace(match.capturedStart(), match.capturedLength(),
                                     QString(match.capturedLength(), u'#'));
                    }
                }
            }
            const QByteArray png =
                qgetenv(locale[0] == 'j' ? "QM7_REPORT_JA_PNG" : "QM7_REPORT_C_PNG");
            if (!png.isEmpty() && selection.isEmpty())
                run("pdftoppm", {"-png", "-gray", "-r", "100", "-singlefile", pdf,
                                 QString::fromLocal8Bit(png)});
        }
    }
    ASSERT_EQ(pages.size(), 4);
    EXPECT_EQ(pages[0], pages[2]);
    EXPECT_EQ(pages[1], pages[3]);
}

// A unit taken through check, FS rewrite, zero and load calibration against the simulated unit:
// the page holds every field of every row as the record holds it, and its font is embedded.
class ReportFromTheUnit : public WindowFixture {
protected:
    QTemporaryDir m_dir;
};

TEST_F(ReportFromTheUnit, EveryFieldAsTheRecordHoldsIt) {
    restartSim({.unit = {.calibrationTime = std::chrono::milliseconds(0)}});
    const QString record = m_dir.filePath("record.csv");
    form->session.setRecordPath(record);
    form->session.useUnit("SN-0042");
    form->session.useReference("REF-20kN cert. 4711");
    connectUnit();
    type(form->EditFS, "20000");
    click(form->Button1);
    click(form->Cal_Zero_Btn);
    type(form->Edit1, "10000");
    click(form->CalBtn);
    form->session.useUnit("SN-0043");  // the next unit on the bench: none of its rows in the report
    click(form->Button2);

    // Rows reach the disk from a writer of their own: the next unit's is the eighth.
    std::optional<std::vector<Row>> rows;
    ASSERT_TRUE(waitUntil([&] {
        rows = readRecord(record);
        return rows && rows->size() == 8;
    }));
    const QString pdf = m_dir.filePath("SN-0042.pdf");
    {
        StandardErrorCapture capture;
        ASSERT_EQ(runReport({"SN-0042", record, pdf, "1.0.0"}, verified), 0)
            << capture.take().toStdString();
    }
    const QString text = flat(pdfText(pdf));
    QStringList operations;
    int used = 0;
    for (const Row& row : *rows) {
        if (row["unit"] != "SN-0042") {
            EXPECT_THAT(text, Not(Holds(row["time"])));
            continue;
        }
        ++used;
        if (row["reply_1"] == "about to be sent" || row["reply_2"] == "about to be sent" ||
            row["reply_3"] == "about to be sent")
            continue;  // shown with its operation's own row
        operations << row["operation"];
        for (const char* column :
             {"time", "user", "host", "port", "device", "model", "version", "unit", "reference",
              "operation", "fs_read", "fs_written", "load_entered", "load_sent", "status"}) {
            // The page trims a status text's trailing dots and blanks.
            const QString value = QString(column) == "status"
                                      ? QString(row[column]).remove(QRegularExpression("[ .]+$"))
                                      : row[column].trimmed();
            if (!value.isEmpty()) {
                EXPECT_THAT(text, Holds(value))
                    << column << " of " << row["operation"].toStdString();
            }
        }
    }
    EXPECT_EQ(operations, QStringList({"接続確認", "設定書換え", "ゼロ校正", "荷重校正"}));
    EXPECT_THAT(text, Holds("校正対象 / Unit ID SN-0042"));
    EXPECT_THAT(text, Holds("ソフトウェア / Tool QM7_Cal 1.0.0"));
    EXPECT_THAT(text, Holds("記録ファイル / Record file: " + record));
    EXPECT_THAT(text,
                Holds(Language::fill(QStringLiteral("使用行 / Rows used: %2 行中 %1 行 / %1 of %2"),
                                     used, rows->size())));
    // The hash of the unit's last row ties the page to the record.
    QString lastHash;
    for (const Row& row : *rows)
        if (row["unit"] == "SN-0042")
            lastHash = row["hash"];
    EXPECT_THAT(text, Holds(lastHash));
    EXPECT_THAT(text, Holds("★ 最終ゼロ校正 / Last zero calibration"));
    EXPECT_THAT(text, Holds("★ 最終荷重校正 / Last load calibration"));
    EXPECT_THAT(text, Holds(QStringLiteral("報告書番号 / Report No. QM7-20")));
    EXPECT_EQ(pdfPages(pdf), 1);

    // pdffonts: a head of two lines, then one line per font with its "emb" column.
    const QStringList fonts = run("pdffonts", {pdf}).split('\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_FALSE(fonts.isEmpty());
    for (const QString& font : fonts) {
        EXPECT_THAT(font, Holds("IPAGothic"));
        EXPECT_EQ(font.split(' ', Qt::SkipEmptyParts)
                      .value(font.split(' ', Qt::SkipEmptyParts).size() - 5),
                  "yes")
            << font.toStdString();
    }

    // The same record gives the same number: it names the record, not the moment.
    const QString again = m_dir.filePath("again.pdf");
    ASSERT_EQ(runReport({"SN-0042", record, again, "1.0.0"}, verified), 0);
    const QRegularExpression number("Report No\\. (QM7-\\d{8}-[0-9A-F]{10})");
    const QString first = number.match(text).captured(1);
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(number.match(flat(pdfText(again))).captured(1), first);
    // A page to look at: QM7_REPORT_PNG names where it goes.
    if (const QByteArray png = qgetenv("QM7_REPORT_PNG"); !png.isEmpty())
        run("pdftoppm",
            {"-png", "-gray", "-r", "100", "-singlefile", pdf, QString::fromLocal8Bit(png)});
}

}  // namespace
