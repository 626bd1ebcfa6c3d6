#include "report/ReportCommand.h"

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>
#include <memory>

#include "platform/Language.h"
#include "platform/SmallFile.h"
#include "platform/StandardError.h"
#include "platform/TerminalText.h"
#include "platform/UserIdentity.h"
#include "record/Csv.h"
#include "report/ReportDocument.h"

namespace {

constexpr qsizetype kMaxNameUnit = 64;

// Outside text in a one-line message: in the record's notation (control characters as \xHH or
// \uHHHH, a backslash doubled), at most 200 characters of it. The line is made safe for the
// terminal where it is written.
QString printable(const QString& text) {
    constexpr qsizetype kAtMost = 200;
    const QString shown = showText(text);
    if (shown.size() <= kAtMost)
        return shown;
    return Language::fill(QStringLiteral("%1 …（全%2文字 / %2 characters in all）"),
                          shown.first(kAtMost), shown.size());
}

ReportOutcome fail(ReportOutcome outcome, const QString& why) {
    outcome.exitCode = 1;
    outcome.errors << Language::translate("ReportCommand", "--report: %1").arg(why);
    return outcome;
}

void print(std::FILE* stream, const QString& line) {
    std::fputs(standardStreamLine(line).constData(), stream);
}

}  // namespace

QString defaultReportName(const QString& unit, const QString& date, bool* changed) {
    QString safe;
    for (const QChar c : unit.left(kMaxNameUnit)) {
        const bool keep = (c.isLetterOrNumber() && !c.isSurrogate()) || c == u'-' || c == u'_';
        safe += keep ? c : QChar(u'_');
    }
    if (safe.isEmpty())
        safe = QStringLiteral("unit");
    *changed = safe != unit;
    QString day;
    for (const QChar c : date)
        if ((c >= u'0' && c <= u'9') || c == u'-')
            day += c;
    return QStringLiteral("QM7_Cal-%1-%2.pdf").arg(safe, day);
}

int runReport(const ReportRequest& request,
              const std::function<RecordCheck(const QString& path)>& verify) {
    // Fonts and the PDF writer need an application of the GUI kind, never a display.
    std::unique_ptr<QGuiApplication> application;
    if (!QGuiApplication::instance()) {
        static int argc = 3;
        static char arg0[] = "QM7_Cal", arg1[] = "-platform", arg2[] = "offscreen";
        static char* argv[] = {arg0, arg1, arg2, nullptr};
        application = std::make_unique<QGuiApplication>(argc, argv);
    }
    // A file-size limit ends the write with an error, not the process: the temporary file is
    // then removed rather than left behind.
    failWritesPastSizeLimit();
    const ReportOutcome outcome = makeReport(request, verify);
    for (const QString& line : outcome.errors)
        tellStandardError(line);
    if (outcome.exitCode == 0)
        print(stdout, printable(outcome.path));
    return outcome.exitCode;
}

ReportOutcome makeReport(const ReportRequest& request,
                         const std::function<RecordCheck(const QString& path)>& verify) {
    ReportOutcome outcome;

    const QString record = printable(request.recordPath);
    const RecordCheck check = verify(request.recordPath);
    if (!check.intact)
        return fail(outcome, Language::translate("ReportCommand",
                                                 "%1 does not verify, so no report is made: %2")
                                 .arg(record, printable(check.finding)));
    QFile file(request.recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(outcome, Language::translate("ReportCommand", "cannot read %1: %2")
                                 .arg(record, file.errorString()));
    const qint64 size = file.size();
    const uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
    const QByteArray read = mapped ? QByteArray() : file.readAll();
    const QByteArrayView bytes = mapped ? QByteArrayView(mapped, size) : QByteArrayView(read);

    QString why;
    auto rows = readUnitRows(bytes, request.unit, &why);
    // The rows read hold their own copies: the file's pages need not stay in memory.
    if (mapped)
        file.unmap(const_cast<uchar*>(mapped));
    if (!rows)
        return fail(outcome, QStringLiteral("%1: %2").arg(record, why));
    if (rows->operations.empty())
        return fail(outcome, Language::translate("ReportCommand",
                                                 "no rows of unit \"%1\" in %2, so no report is "
                                                 "made")
                                 .arg(printable(request.unit), record));
    auto selection = selectOperations(*rows, request.selection, record, &why);
    if (!selection)
        return fail(outcome, why);
    rows->operations = std::move(selection->ops);
    selection->ops = rows->operations;
    rows->rowsUsed = 0;
    for (const UnitOperation& op : rows->operations)
        rows->rowsUsed += op.rows.size();

    ReportFacts facts{request.unit,
                      QFileInfo(request.recordPath).absoluteFilePath(),
                      request.toolVersion,
                      *rows,
                      *selection,
                      request.lab,
                      request.customer,
                      request.detail,
                      {},
                      QDate::currentDate().toString(Qt::ISODate)};
    for (const UnitOperation& op : rows->operations) {
        if (!facts.fullNames.contains(op.user))
            facts.fullNames.insert(op.user, fullNameOf(unescapedField(op.user)));
    }
    QString out = request.outPath;
    if (out.isEmpty()) {
        bool changed = false;
        out = QDir::current().absoluteFilePath(
            defaultReportName(request.unit, rows->operations.back().time.left(10), &changed));
        if (changed)
            outcome.errors << Language::translate("ReportCommand",
                                                  "--report: the unit ID \"%1\" cannot be a file "
                                                  "name as it is; the report is named %2")
                                  .arg(printable(request.unit), QFileInfo(out).fileName());
    }
    out = QFileInfo(out).absoluteFilePath();

    // Made in memory first: the PDF writer ignores a short write (a full disk, a size limit),
    // which the writing below counts.
    QBuffer pages;
    pages.open(QIODevice::WriteOnly);
    if (writeReport(facts, &pages, &why) == 0)
        return fail(outcome, why);
    // Under a temporary name and renamed when complete, so that nothing partial is ever left;
    // never through a link or over another user's file in a shared folder.
    // A report already filed is never replaced unasked.
    const FileWrite written =
        writeWholeFile(out, QByteArrayView(pages.data()), FileAccess::AsBefore,
                       request.replace ? Existing::Replace : Existing::Keep);
    if (written.outcome == FileWrite::Outcome::Exists)
        return fail(outcome, Language::translate("ReportCommand",
                                                 "%1 is there already and is left as it is; "
                                                 "--replace replaces it")
                                 .arg(printable(out)));
    if (written.outcome != FileWrite::Outcome::Written)
        return fail(outcome, Language::translate("ReportCommand", "cannot write %1: %2")
                                 .arg(printable(out), written.why));

    outcome.exitCode = 0;
    outcome.path = out;
    return outcome;
}
