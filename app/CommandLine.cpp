#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <cstdio>
#include <vector>

#include "app/HelpText.h"
#include "app/Settings.h"
#include "platform/Language.h"
#include "platform/SerialDevice.h"
#include "platform/StandardError.h"
#include "platform/StandardFolders.h"
#include "platform/StandardStreams.h"
#include "platform/Terminal.h"
#include "platform/TerminalText.h"
#include "platform/cpdrv/PortMap.h"
#include "record/Csv.h"
#include "record/Labels.h"
#include "record/OperationRecord.h"
#include "record/RecordFile.h"
#include "record/Recorder.h"
#include "record/Verify.h"

namespace {

using Language::fill;
using Language::translate;

// Equal to BatchExit::kBadUse, and --help documents it as 2 for bad usage, so the two constants
// have to change together. verifyRecord also returns it for a record it cannot read.
constexpr int kBadUse = 2;

// One line: a message's own line break at its end ends it; any other is shown by its code.
void print(std::FILE* stream, const QString& line) {
    const QStringView text(line);
    std::fputs(standardStreamLine(text.endsWith(u'\n') ? text.chopped(1) : text).constData(),
               stream);
}

int fail(const QString& why) {
    tellStandardError(why);
    return kBadUse;
}

// Pads with zeros to four lower-case digits, the usual spelling of USB ids: 1027 gives 0403.
QString hex4(quint16 value) {
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

void printDevices() {
    print(stdout, translate("CommandLine", "Serial devices:\n"));
    const QList<SerialDeviceInfo> ports = availableSerialDevices();
    if (ports.isEmpty())
        print(stdout, translate("CommandLine", "  none found\n"));
    for (const SerialDeviceInfo& port : ports) {
        QStringList lines{port.location};
        const QString stable = stableDeviceName(port.location);
        if (!stable.isEmpty())
            lines << translate("CommandLine", "by-id: %1").arg(stable);
        if (!port.description.isEmpty())
            lines << translate("CommandLine", "description: %1").arg(port.description);
        if (!port.manufacturer.isEmpty())
            lines << translate("CommandLine", "maker: %1").arg(port.manufacturer);
        if (port.vendorId >= 0 && port.productId >= 0)
            lines << translate("CommandLine", "USB vendor:product: %1:%2")
                         .arg(hex4(quint16(port.vendorId)), hex4(quint16(port.productId)));
        if (!port.serialNumber.isEmpty())
            lines << translate("CommandLine", "serial number: %1").arg(port.serialNumber);
        print(stdout, QStringLiteral("  ") + lines.takeFirst());
        for (const QString& line : lines)
            print(stdout, QStringLiteral("      ") + line);
    }
}

// The remark printed in brackets after a port's device. Empty means nothing to remark, which is
// the case for an unlinked port whose default device exists; printPortMap then leaves the brackets
// out.
QString mappingNote(const PortMapping& mapping) {
    switch (mapping.kind) {
        case PortMapping::Kind::Default:
            return mapping.deviceExists ? QString() : translate("CommandLine", "does not exist");
        case PortMapping::Kind::Link:
            return translate("CommandLine", "link to %1").arg(mapping.linkTarget);
        case PortMapping::Kind::DanglingLink:
            return translate("CommandLine", "dangling link to %1, which does not exist")
                .arg(mapping.linkTarget);
        case PortMapping::Kind::NotALink:
            return translate("CommandLine", "not a link");
    }
    return {};
}

void printPortMap() {
    print(stdout, portWords().mapHeading);
    for (int port = kFirstPort; port <= kLastPort; ++port) {
        const PortMapping mapping = portMappingOf(port);
        const QString note = mappingNote(mapping);
        const QString line =
            fill(QStringLiteral("  %1 %2"), QStringLiteral("COM%1").arg(port).leftJustified(6),
                 mapping.device);
        print(stdout, note.isEmpty() ? line : fill(QStringLiteral("%1  (%2)"), line, note));
    }
}

int mapPort(const QString& name, const QStringList& arguments, bool force) {
    const int port = portNumber(name);
    if (port == 0)
        return fail(
            translate("CommandLine", "--map: %1 is not a port; ports are COM1 to COM21").arg(name));
    if (arguments.size() != 1)
        return fail(translate("CommandLine", "--map takes a port and a device: --map COMn DEVICE"));
    QString target, why;
    // A port whose device is no terminal would fail at every connection check, or do what
    // opening that device does; --force is for a serial device the kernel's list does not know,
    // and is suggested only where it would map.
    Said notTerminal;
    bool characterDevice = false;
    if (!force && !isTerminalDevice(arguments.first(), &notTerminal, &characterDevice))
        return fail(characterDevice
                        ? translate("CommandLine", "--map: %1; --force maps it all the same")
                              .arg(notTerminal.shown)
                        : translate("CommandLine", "--map: %1").arg(notTerminal.shown));
    if (!mapPort(port, arguments.first(), &target, &why))
        return fail(translate("CommandLine", "--map: %1").arg(why));
    print(stdout, fill(QStringLiteral("COM%1 -> %2"), port, target));
    return 0;
}

int unmapPort(const QString& name) {
    const int port = portNumber(name);
    if (port == 0)
        return fail(translate("CommandLine", "--unmap: %1 is not a port; ports are COM1 to COM21")
                        .arg(name));
    QString why;
    if (!unmapPort(port, &why))
        return fail(translate("CommandLine", "--unmap: %1").arg(why));
    print(stdout, fill(translate("CommandLine", "COM%1: link removed; it is %2 again\n"), port,
                       portDevicePath(port)));
    return 0;
}

// The options, in the order --help lists them.
struct Options {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            translate("CommandLine", "Show this help.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               translate("CommandLine", "Show the version.")};
    QCommandLineOption ports{
        QStringLiteral("ports"),
        translate("CommandLine",
                  "List the serial devices and the device each of COM1 to COM21 opens.")};
    // What names a port differs from system to system.
    PortWords words = portWords();
    QCommandLineOption map{QStringLiteral("map"), words.mapHelp, QStringLiteral("COMn DEVICE")};
    QCommandLineOption force{QStringLiteral("force"), words.forceHelp};
    QCommandLineOption unmap{QStringLiteral("unmap"), words.unmapHelp, QStringLiteral("COMn")};
    QCommandLineOption verify{
        QStringLiteral("verify-record"),
        translate("CommandLine",
                  "Check that the record FILE (else the record in use) is as the tool "
                  "wrote it: the first row changed, removed or inserted (exit 1), or how "
                  "many rows are intact (exit 0).")};
    QCommandLineOption record{
        QStringLiteral("record"),
        fill(translate("CommandLine", "Keep the calibration record in FILE instead of %1."),
             QDir::toNativeSeparators(userStateFolderSpelled() +
                                      QStringLiteral("/QM7_Cal/record.csv"))),
        QStringLiteral("FILE")};
    QCommandLineOption noRecord{QStringLiteral("no-record"),
                                translate("CommandLine", "Keep no record in this run.")};
    QCommandLineOption unit{
        QStringLiteral("unit"),
        translate("CommandLine",
                  "The unit's serial or asset number, in every row of the record; given "
                  "while a copy runs, that copy takes it for its next operation."),
        QStringLiteral("ID")};
    QCommandLineOption reference{
        QStringLiteral("reference"),
        translate("CommandLine",
                  "The reference load and its certificate, in every row of the record."),
        QStringLiteral("TEXT")};
    QCommandLineOption report{
        QStringLiteral("report"),
        translate("CommandLine",
                  "Write the calibration report of unit ID from the record (--record FILE, "
                  "else the record in use) as a PDF, QM7_Cal-<unit>-<date>.pdf in the "
                  "current folder or --out FILE, and print its path."),
        QStringLiteral("ID")};
    QCommandLineOption out{QStringLiteral("out"),
                           translate("CommandLine", "The file --report writes."),
                           QStringLiteral("FILE")};
    QCommandLineOption from{QStringLiteral("from"),
                            translate("CommandLine",
                                      "With --report: the first day it covers (YYYY-MM-DD). "
                                      "Without --from, --to and --all the report covers the "
                                      "day of the unit's last successful zero or load "
                                      "calibration."),
                            QStringLiteral("DATE")};
    QCommandLineOption to{
        QStringLiteral("to"),
        translate("CommandLine", "With --report: the last day it covers (YYYY-MM-DD)."),
        QStringLiteral("DATE")};
    QCommandLineOption all{QStringLiteral("all"),
                           translate("CommandLine", "With --report: the unit's whole history.")};
    QCommandLineOption customer{
        QStringLiteral("customer"),
        translate("CommandLine", "With --report: the customer the report names."),
        QStringLiteral("TEXT")};
    QCommandLineOption detail{
        QStringLiteral("detail"),
        translate("CommandLine",
                  "With --report: every settings read and connection check on a line of "
                  "its own instead of one line per run of them.")};
    QCommandLineOption replace{
        QStringLiteral("replace"),
        translate("CommandLine",
                  "With --report: replace the file at the output path if there is one; "
                  "without it an existing file is left as it is and no report is made.")};
    QCommandLineOption port{QStringLiteral("port"), words.portHelp, words.portValue};
    QCommandLineOption run{
        QStringLiteral("run"),
        translate("CommandLine",
                  "The steps, comma-separated, run after a connection check and up to the "
                  "first that fails: check, read, fs=VALUE, zero, load=VALUE (VALUE as if "
                  "typed into the window's box). One line per step on standard output: the "
                  "step and the window's status text; a box's text goes to standard error."),
        QStringLiteral("STEPS")};
    QCommandLineOption json{
        QStringLiteral("json"),
        translate("CommandLine", "With --run: one JSON object per step and line.")};
    // Qt's own option, taken here because this parser refuses what it does not know.
    QCommandLineOption platform{QStringLiteral("platform"), windowPlatformHelp(),
                                QStringLiteral("NAME")};

    // In the order --help lists them.
    std::vector<const QCommandLineOption*> listed() const {
        return {&help,     &version, &ports,     &map,    &force, &unmap, &verify,  &record,
                &noRecord, &unit,    &reference, &report, &out,   &from,  &to,      &all,
                &customer, &detail,  &replace,   &port,   &run,   &json,  &platform};
    }
};

// An option as --help, README and the man page spell it: Qt's own -platform with one dash, and
// the FILE that --verify-record may be followed by.
QString spellingOf(const QCommandLineOption& option) {
    QStringList names;
    // A name of one letter gets one dash and a longer one two: h and help become "-h, --help".
    for (const QString& name : option.names())
        names << (name.size() == 1 || name == QLatin1String("platform") ? QStringLiteral("-")
                                                                        : QStringLiteral("--")) +
                     name;
    QString spelling = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        spelling += u' ' + option.valueName();
    else if (option.names().constFirst() == QLatin1String("verify-record"))
        spelling += QStringLiteral(" [FILE]");
    return spelling;
}

QString helpText(const QCommandLineParser& parser, const Options& options) {
    std::vector<std::pair<QString, QString>> rows;
    for (const QCommandLineOption* option : options.listed())
        rows.push_back({spellingOf(*option), option->description()});
    return helpLayout(
        translate("CommandLine", "Usage: %1 [options]").arg(QStringLiteral("QM7_Cal")) + u'\n' +
            parser.applicationDescription() + u'\n' + u'\n' + translate("CommandLine", "Options:") +
            u'\n',
        rows);
}

// Options that only shape the window's run.
bool opensWindow(const QCommandLineParser& parser, const Options& options) {
    // Strikes out what a window run may carry and asks whether anything is left. optionNames lists
    // an option by the name it was typed with, and once per use: comparing with the first name is
    // enough because these options have just one, and removeAll also takes the repeats.
    QStringList given = parser.optionNames();
    for (const QCommandLineOption* option :
         {&options.record, &options.noRecord, &options.unit, &options.reference, &options.platform})
        given.removeAll(option->names().constFirst());
    return given.isEmpty() && parser.positionalArguments().isEmpty();
}

// The value of --name as its bytes came (the last one given), for the checks that the decoded
// text hides; nothing when not given.
std::optional<QByteArray> rawValue(int argc, char** argv, const QByteArray& name) {
    // Stays without a value when the option is absent, which differs from an empty value as in
    // "--unit=".
    std::optional<QByteArray> value;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        // One dash counts as two, matching the parser's ParseAsLongOptions mode; otherwise "-unit
        // X" would be set for the parser and not found here.
        if (arg == "--" + name || arg == "-" + name) {
            if (i + 1 < argc)
                value = QByteArray(argv[++i]);
        } else if (arg.startsWith("--" + name + "=") || arg.startsWith("-" + name + "=")) {
            // Splits at the first '=' and keeps later ones in the value: "--run=fs=2" gives
            // "fs=2".
            value = arg.sliced(arg.indexOf('=') + 1);
        }
    }
    return value;
}

// A record path given on the command line, as the shell user means it: ~ from the home folder,
// relative from the current folder.
std::optional<QString> givenPath(const QString& path) {
    // The home folder has to be filled in first; taken as a relative path, "~/x.csv" would become
    // a folder named ~ below the current one. Nothing is returned when the user after ~ does not
    // exist, and the callers word that refusal for their own option.
    const auto expanded = expandHome(path);
    if (!expanded)
        return std::nullopt;
    return QDir::cleanPath(QDir::current().absoluteFilePath(*expanded));
}

// An empty path is how the rest of the program is told that no record is kept; verifyRecord and
// takeReport test for it.
QString recordPathOf(const RecordChoice& choice) {
    switch (choice.kind) {
        case RecordChoice::Kind::DefaultPlace:
            return defaultRecordPath();
        case RecordChoice::Kind::Off:
            return {};
        case RecordChoice::Kind::File:
            return choice.path;
    }
    return {};
}

// The settings weighed against the command line: the record, the unit and the reference. An
// exit code when they cannot be used.
std::optional<int> weigh(int argc, char** argv, const QCommandLineParser& parser,
                         const Options& options, CommandLine& result,
                         SettingsRead* readOut = nullptr, bool refusedStopsIt = false) {
    const SettingsRead read = readSettings();
    if (readOut)
        *readOut = read;
    // A run never writes its rows somewhere else because a file meant to choose the record was
    // refused; the window and the questions go on and say so.
    for (const RefusedSettings& refused : read.refused) {
        const QString line = refusedStopsIt ? stopsTheRunLine(refused) : ignoredLine(refused);
        tellStandardError(line);
        result.settingsIgnored << line;
    }
    if (refusedStopsIt && !read.refused.isEmpty())
        return kBadUse;
    result.askUnit = read.settings.askUnit.value_or(false);
    RecordChoice record = read.settings.record.value_or(RecordChoice{});
    if (parser.isSet(options.noRecord) && parser.isSet(options.record))
        return fail(translate("CommandLine", "--record and --no-record: use one of them"));
    if (parser.isSet(options.noRecord))
        record = {RecordChoice::Kind::Off, {}};
    if (parser.isSet(options.record)) {
        const QString value = parser.value(options.record);
        if (value.isEmpty())
            return fail(translate("CommandLine", "--record takes a file name"));
        const auto path = givenPath(value);
        if (!path)
            return fail(
                translate("CommandLine", "--record: no such user as in %1").arg(showText(value)));
        record = {RecordChoice::Kind::File, *path};
    }
    result.recordPath = recordPathOf(record);

    const struct {
        const QCommandLineOption& option;
        qsizetype limit;
        const std::optional<QString>& setting;
        const QString& refusal;
        QString& inForce;
        std::optional<QString>& given;
    } labels[] = {
        {options.unit, kMaxUnitLength, read.settings.unit, read.unitRefusal, result.unit,
         result.givenUnit},
        {options.reference, kMaxReferenceLength, read.settings.reference, read.referenceRefusal,
         result.reference, result.givenReference},
    };
    for (const auto& label : labels) {
        const QString name = label.option.names().constFirst();
        if (const auto raw = rawValue(argc, argv, name.toLatin1())) {
            QString why;
            label.given = checkedLabel(*raw, label.limit, &why);
            if (!label.given)
                return fail(QStringLiteral("--%1: %2").arg(name, why));
            label.inForce = *label.given;
        } else if (parser.isSet(label.option)) {
            return fail(translate("CommandLine", "--%1 takes a value").arg(name));
        } else if (!label.refusal.isEmpty()) {
            // A settings file naming a label no row may carry stops the start.
            return fail(label.refusal);
        } else {
            label.inForce = label.setting.value_or(QString());
        }
    }
    return std::nullopt;
}

int verifyRecord(const QCommandLineParser& parser, const CommandLine& inForce) {
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1)
        return fail(translate("CommandLine", "--verify-record checks one file, not %1")
                        .arg(showText(files.join(QStringLiteral(", ")))));
    QString path = inForce.recordPath;
    if (!files.isEmpty()) {
        const auto given = givenPath(files.first());
        if (!given)
            return fail(translate("CommandLine", "--verify-record: no such user as in %1")
                            .arg(showText(files.first())));
        path = *given;
    }
    if (path.isEmpty())
        return fail(translate("CommandLine",
                              "--verify-record: no record is kept (settings or "
                              "--no-record); name the file: --verify-record FILE"));
    const Verdict verdict = verifyRecord(path, recordHeader());
    // Outside text, in the record's notation.
    const QString shown = showText(path);
    for (const QString& note : verdict.shownNotes)
        print(stdout, fill(QStringLiteral("%1: %2\n"), shown, note));
    if (verdict.kind == Verdict::Kind::NotVerifiable || verdict.earlierShape) {
        for (const QString& later : laterShapePaths(path)) {
            if (QFile::exists(later))
                print(stdout, translate("CommandLine", "%1: the rows written since are in %2\n")
                                  .arg(shown, showText(later)));
        }
    }
    // The verdict is the answer, in the "FILE: finding" form of checksum tools, also when it
    // goes to standard error.
    print(verdict.kind == Verdict::Kind::Unreadable ? stderr : stdout,
          fill(QStringLiteral("%1: %2\n"), shown, verdict.shownFinding));
    switch (verdict.kind) {
        case Verdict::Kind::Intact:
            return 0;
        case Verdict::Kind::Tampered:
        case Verdict::Kind::NotVerifiable:
            return 1;
        case Verdict::Kind::Unreadable:
            return kBadUse;
    }
    return kBadUse;
}

// A day as --from and --to take it: YYYY-MM-DD, a real date.
bool isDay(const QString& text) {
    // The pattern fixes the form and QDate the calendar: 2023-2-1 fails the first, 2023-02-29 the
    // second. The fixed form also lets days be compared as text later on.
    static const QRegularExpression form(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    return form.match(text).hasMatch() && QDate::fromString(text, Qt::ISODate).isValid();
}

// The selection, the customer and the lab's settings of a report. An exit code when refused.
std::optional<int> takeReportFacts(int argc, char** argv, const QCommandLineParser& parser,
                                   const Options& options, const Settings& settings,
                                   ReportRequest& report) {
    // A selection that cannot be: one line and no PDF, as for a selection without rows.
    constexpr int kNoReport = 1;
    const auto refuse = [](const QString& why) {
        tellStandardError(why);
        return kNoReport;
    };
    if (parser.isSet(options.all) && (parser.isSet(options.from) || parser.isSet(options.to)))
        return fail(translate("CommandLine", "--all and --from or --to: use one of them"));
    for (const QCommandLineOption* option : {&options.from, &options.to}) {
        const QString value = parser.value(*option);
        if (parser.isSet(*option) && !isDay(value))
            return refuse(translate("CommandLine", "--%1: %2 is not a date; give it as YYYY-MM-DD")
                              .arg(option->names().constFirst(), showText(value.left(40))));
    }
    report.selection.from = parser.value(options.from);
    report.selection.to = parser.value(options.to);
    report.selection.all = parser.isSet(options.all);
    if (!report.selection.from.isEmpty() && !report.selection.to.isEmpty() &&
        report.selection.from > report.selection.to)
        return refuse(
            translate("CommandLine", "--from %1 is after --to %2: no day lies between them")
                .arg(report.selection.from, report.selection.to));
    report.detail = parser.isSet(options.detail);
    report.replace = parser.isSet(options.replace);
    if (const auto raw = rawValue(argc, argv, "customer")) {
        QString why;
        const auto customer = checkedLabel(*raw, kMaxLabText, &why);
        if (!customer)
            return fail(translate("CommandLine", "--customer: %1").arg(why));
        report.customer = *customer;
    }
    report.lab = {
        settings.lab.value_or(QString()),           settings.labAddress.value_or(QString()),
        settings.accreditation.value_or(QString()), settings.station.value_or(QString()),
        settings.loadUnit.value_or(QString()),      settings.authorisedBy.value_or(QString())};
    return std::nullopt;
}

// --report UNIT with --record, --out and the report's own options: nothing else. An exit code
// when refused.
std::optional<int> takeReport(int argc, char** argv, const QCommandLineParser& parser,
                              const Options& options, CommandLine& result) {
    const std::initializer_list<const QCommandLineOption*> taken = {
        &options.report, &options.record,   &options.out,    &options.from,   &options.to,
        &options.all,    &options.customer, &options.detail, &options.replace};
    QStringList others = parser.optionNames();
    for (const QCommandLineOption* option : taken)
        others.removeAll(option->names().constFirst());
    if (!others.isEmpty())
        return fail(translate("CommandLine",
                              "--report takes --record, --out, --from, --to, --all, --customer, "
                              "--detail and --replace, not %1")
                        .arg(others.join(QStringLiteral(", "))));
    if (!parser.positionalArguments().isEmpty())
        return fail(translate("CommandLine", "unexpected argument: %1")
                        .arg(parser.positionalArguments().first()));
    for (const QCommandLineOption* option :
         {&options.report, &options.record, &options.out, &options.customer}) {
        if (parser.isSet(*option) && parser.value(*option).isEmpty())
            return fail(
                translate("CommandLine", "--%1 takes a value").arg(option->names().constFirst()));
    }
    // The record as the window would keep it: --record, else the settings' choice.
    SettingsRead read;
    if (const auto refused = weigh(argc, argv, parser, options, result, &read))
        return refused;
    if (result.recordPath.isEmpty())
        return fail(translate("CommandLine",
                              "--report: no record is kept (settings); name the file: "
                              "--report ID --record FILE"));
    // Where the window keeps its rows now, after a change of shape, unless a file is named;
    // rows a named file's later shapes hold are not silently left out.
    if (!parser.isSet(options.record))
        result.recordPath = currentShapePath(result.recordPath);
    for (const QString& later : laterShapePaths(result.recordPath)) {
        if (QFileInfo::exists(later))
            tellStandardError(translate("CommandLine",
                                        "--report: rows written after %1 are in %2; this "
                                        "report leaves them out (--record %2 reports them)")
                                  .arg(showText(result.recordPath), showText(later)));
    }
    if (!read.reportRefusal.isEmpty())
        return fail(read.reportRefusal);
    if (const auto refused =
            takeReportFacts(argc, argv, parser, options, read.settings, result.report))
        return refused;
    result.reportUnit = parser.value(options.report);
    result.reportOut = parser.value(options.out);
    return std::nullopt;
}

// A device path's characters at most: the system's own limit on a path.
constexpr qsizetype kMaxDevicePath = 4096;

// Steps in one run at most: a station runs a handful; thousands are a broken script.
constexpr qsizetype kMaxSteps = 100;
// A value's characters at most; the window's boxes hold a few digits.
constexpr qsizetype kMaxStepValue = 100;

std::optional<BatchStep> batchStep(const QByteArray& raw, QString* why) {
    static const struct {
        const char* name;
        BatchStep::Kind kind;
        bool takesValue;
    } kSteps[] = {{"check", BatchStep::Kind::Check, false},
                  {"read", BatchStep::Kind::Read, false},
                  {"fs", BatchStep::Kind::Fs, true},
                  {"zero", BatchStep::Kind::Zero, false},
                  {"load", BatchStep::Kind::Load, true}};
    const qsizetype equals = raw.indexOf('=');
    const QByteArray name = equals < 0 ? raw : raw.first(equals);
    for (const auto& step : kSteps) {
        if (name != step.name)
            continue;
        if (!step.takesValue) {
            if (equals >= 0) {
                *why = translate("CommandLine", "--run: %1 takes no value").arg(step.name);
                return std::nullopt;
            }
            return BatchStep{step.kind, {}, QString::fromLatin1(name)};
        }
        const QByteArray value = equals < 0 ? QByteArray() : raw.sliced(equals + 1);
        if (value.isEmpty()) {
            *why = translate("CommandLine", "--run: %1 takes a value: %1=VALUE").arg(step.name);
            return std::nullopt;
        }
        QString refusal;
        const auto text = checkedLabel(value, kMaxStepValue, &refusal);
        if (!text) {
            *why = QStringLiteral("--run: %1=: %2").arg(step.name, refusal);
            return std::nullopt;
        }
        return BatchStep{step.kind, *text, QString::fromLatin1(name) + '=' + *text};
    }
    const QString shown = QString::fromUtf8(raw.left(40));
    *why = raw.isEmpty()
               ? translate("CommandLine", "--run: an empty step (two commas, or one at an end)")
               : translate("CommandLine",
                           "--run: unknown step %1; the steps are check, read, "
                           "fs=VALUE, zero, load=VALUE")
                     .arg(shown);
    return std::nullopt;
}

// --port COMn --run STEPS with --json, --record, --no-record, --unit, --reference, -platform.
// An exit code when refused.
std::optional<int> takeBatch(int argc, char** argv, const QCommandLineParser& parser,
                             const Options& options, CommandLine& result) {
    QStringList others = parser.optionNames();
    for (const QCommandLineOption* option :
         {&options.port, &options.run, &options.json, &options.record, &options.noRecord,
          &options.unit, &options.reference, &options.platform})
        others.removeAll(option->names().constFirst());
    if (!others.isEmpty())
        return fail(translate("CommandLine",
                              "--run takes --port, --json, --record, --no-record, --unit, "
                              "--reference and -platform, not %1")
                        .arg(others.join(QStringLiteral(", "))));
    if (!parser.positionalArguments().isEmpty())
        return fail(translate("CommandLine", "unexpected argument: %1")
                        .arg(parser.positionalArguments().first()));
    if (!parser.isSet(options.port))
        return fail(translate("CommandLine", "--run needs --port COMn"));
    if (!parser.isSet(options.run))
        return fail(translate("CommandLine", "--port goes with --run STEPS"));
    BatchRun run;
    run.json = parser.isSet(options.json);
    const QString port = parser.value(options.port);
    run.port = portNumber(port);
    if (run.port == 0 && port.startsWith(QLatin1Char('/'))) {
        // Checked as its bytes came: the decoded text would hide what is not UTF-8.
        QString why;
        const auto device =
            checkedLabel(rawValue(argc, argv, "port").value_or(QByteArray()), kMaxDevicePath, &why);
        if (!device)
            return fail(translate("CommandLine", "--port: the device path: %1").arg(why));
        run.device = *device;
    } else if (run.port == 0) {
        return fail(fill(portWords().notAPort, port.left(40)));
    }
    const QByteArray steps = rawValue(argc, argv, "run").value_or(QByteArray());
    if (steps.isEmpty())
        return fail(
            translate("CommandLine", "--run takes steps: check, read, fs=VALUE, zero, load=VALUE"));
    const QList<QByteArray> given = steps.split(',');
    if (given.size() > kMaxSteps)
        return fail(fill(translate("CommandLine", "--run: %1 steps; a run takes at most %2"),
                         given.size(), kMaxSteps));
    for (const QByteArray& raw : given) {
        QString why;
        const auto step = batchStep(raw, &why);
        if (!step)
            return fail(why);
        run.steps.push_back(*step);
    }
    if (const auto refused = weigh(argc, argv, parser, options, result, nullptr, true))
        return refused;
    // No display is needed unless one was asked for. Qt's minimal platform draws nothing and
    // loads no fonts, which makes a run start a third faster than on the offscreen one.
    qputenv("QT_QPA_PLATFORM", parser.isSet(options.platform)
                                   ? parser.value(options.platform).toLocal8Bit()
                                   : QByteArray("minimal"));
    result.batch = std::move(run);
    return std::nullopt;
}

int answer(const QCommandLineParser& parser, const Options& options) {
    const QStringList given = parser.optionNames();
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(options.help)) {
        for (const QString& line : helpText(parser, options).chopped(1).split(u'\n'))
            print(stdout, line);
        return 0;
    }
    if (parser.isSet(options.version)) {
        print(stdout, QStringLiteral("QM7_Cal %1").arg(QStringLiteral(QM7_CAL_VERSION)));
        return 0;
    }
    const bool force = parser.isSet(options.force);
    if (force && !parser.isSet(options.map))
        return fail(translate("CommandLine", "--force goes with --map"));
    if (given.size() > (force ? 2 : 1))
        return fail(translate("CommandLine", "use one option at a time, not %1")
                        .arg(given.join(QStringLiteral(", "))));
    if (parser.isSet(options.map))
        return mapPort(parser.value(options.map), positional, force);
    if (!positional.isEmpty())
        return fail(translate("CommandLine", "unexpected argument: %1").arg(positional.first()));

    if (parser.isSet(options.ports)) {
        printDevices();
        printPortMap();
        return 0;
    }
    return unmapPort(parser.value(options.unmap));
}

}  // namespace

CommandLine readCommandLine(int argc, char** argv) {
    CommandLine result;
    const QStringList arguments = processArguments(argc, argv);

    const Options options;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        translate("CommandLine",
                  "Configures and calibrates a QM7 load-measuring unit on a serial line.\n"
                  "Without options it opens its window.\n"
                  "\n"
                  "Exit codes of --run:\n"
                  "  0         every step done\n"
                  "  1         the unit failed a step (no reply, refused, not a QM7, line lost)\n"
                  "  2         bad usage\n"
                  "  3         the port could not be opened\n"
                  "  4         an entry was refused before anything was sent\n"
                  "  5         every step done, but output or a record row could not be written\n"
                  "  129, 130, 143\n"
                  "            SIGHUP, SIGINT, SIGTERM: the run ended as the quit button ends it"));
    // "-ports" is an option, not the letters p, o, r, t, s; "-platform" is Qt's spelling.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const QCommandLineOption* option : options.listed())
        parser.addOption(*option);
    if (!parser.parse(arguments)) {
        // Qt words the refusal through its application object, which only now is needed.
        QCoreApplication core(argc, argv);
        Language::useForQt();
        parser.parse(arguments);
        result.exitCode =
            fail(translate("CommandLine", "%1 (see QM7_Cal --help)").arg(parser.errorText()));
        return result;
    }
    if (parser.isSet(options.report)) {
        result.exitCode = takeReport(argc, argv, parser, options, result);
        return result;
    }
    if (parser.isSet(options.port) || parser.isSet(options.run) || parser.isSet(options.json)) {
        result.exitCode = takeBatch(argc, argv, parser, options, result);
        return result;
    }
    for (const QCommandLineOption* option :
         {&options.out, &options.from, &options.to, &options.all, &options.customer,
          &options.detail, &options.replace}) {
        if (parser.isSet(*option)) {
            result.exitCode = fail(translate("CommandLine", "--%1 goes with --report")
                                       .arg(option->names().constFirst()));
            return result;
        }
    }
    if (opensWindow(parser, options)) {
        result.exitCode = weigh(argc, argv, parser, options, result);
        if (parser.isSet(options.platform))
            qputenv("QT_QPA_PLATFORM", parser.value(options.platform).toLocal8Bit());
        return result;
    }
    if (parser.isSet(options.verify) && parser.optionNames().size() == 1) {
        // Without a FILE it checks the record in use, as the settings name it.
        if (!(result.exitCode = weigh(argc, argv, parser, options, result)))
            result.exitCode = verifyRecord(parser, result);
        return result;
    }
    // Answers need an application object (the help text reads its arguments), never a display.
    QCoreApplication core(argc, argv);
    result.exitCode = answer(parser, options);
    return result;
}

std::optional<QString> commandLineRefusal(const QStringList& arguments) {
    const Options options;
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const QCommandLineOption* option : options.listed())
        parser.addOption(*option);
    if (!parser.parse(QStringList{QStringLiteral("QM7_Cal")} + arguments))
        return parser.errorText();
    if (parser.isSet(options.run)) {
        for (const QByteArray& raw : parser.value(options.run).toUtf8().split(',')) {
            QString why;
            if (!batchStep(raw, &why))
                return why;
        }
    }
    return std::nullopt;
}
