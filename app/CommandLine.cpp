#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSerialPortInfo>
#include <QStringList>
#include <cstdio>

#include "platform/cpdrv/PortMap.h"
#include "record/Recorder.h"

namespace {

constexpr int kBadUse = 2;

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
}

// Control characters from a path or a device's own strings never reach the terminal raw: they
// could break a line or send it escape sequences.
QString printable(const QString& text) {
    QString out;
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code < 0x20 || (code >= 0x7f && code < 0xa0))
            out += QStringLiteral("\\x%1").arg(int(code), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

int fail(const QString& why) {
    print(stderr, QStringLiteral("QM7_Cal: %1\n").arg(printable(why)));
    return kBadUse;
}

QString hex4(quint16 value) {
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

void printDevices() {
    print(stdout, QStringLiteral("Serial devices:\n"));
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    if (ports.isEmpty())
        print(stdout, QStringLiteral("  none found\n"));
    for (const QSerialPortInfo& port : ports) {
        QStringList lines{port.systemLocation()};
        const QString stable = StableDeviceName(port.systemLocation());
        if (!stable.isEmpty())
            lines << QStringLiteral("by-id: ") + stable;
        if (!port.description().isEmpty())
            lines << QStringLiteral("description: ") + port.description();
        if (!port.manufacturer().isEmpty())
            lines << QStringLiteral("maker: ") + port.manufacturer();
        if (port.hasVendorIdentifier() && port.hasProductIdentifier())
            lines << QStringLiteral("USB vendor:product: %1:%2")
                         .arg(hex4(port.vendorIdentifier()), hex4(port.productIdentifier()));
        if (!port.serialNumber().isEmpty())
            lines << QStringLiteral("serial number: ") + port.serialNumber();
        for (QString& line : lines)
            line = printable(line);
        print(stdout, QStringLiteral("  ") + lines.join(QStringLiteral("\n      ")) + '\n');
    }
}

QString mappingNote(const PortMapping& mapping) {
    switch (mapping.kind) {
        case PortMapping::Kind::Default:
            return mapping.deviceExists ? QString() : QStringLiteral("does not exist");
        case PortMapping::Kind::Link:
            return QStringLiteral("link to ") + mapping.linkTarget;
        case PortMapping::Kind::DanglingLink:
            return QStringLiteral("dangling link to %1, which does not exist")
                .arg(mapping.linkTarget);
        case PortMapping::Kind::NotALink:
            return QStringLiteral("not a link");
    }
    return {};
}

void printPortMap() {
    print(stdout, QStringLiteral("Port map (%1; COMn without a link is /dev/ttyS<n-1>):\n")
                      .arg(PortMapDir()));
    for (int port = kFirstPort; port <= kLastPort; ++port) {
        const PortMapping mapping = PortMappingOf(port);
        const QString note = mappingNote(mapping);
        const QString line = QStringLiteral("  %1 %2")
                                 .arg(QStringLiteral("COM%1").arg(port), -6)
                                 .arg(printable(mapping.device));
        print(stdout, note.isEmpty() ? line + '\n'
                                     : QStringLiteral("%1  (%2)\n").arg(line, printable(note)));
    }
}

int mapPort(const QString& name, const QStringList& arguments) {
    const int port = PortNumber(name);
    if (port == 0)
        return fail(QStringLiteral("--map: %1 is not a port; ports are COM1 to COM21").arg(name));
    if (arguments.size() != 1)
        return fail(QStringLiteral("--map takes a port and a device: --map COMn DEVICE"));
    QString target, why;
    if (!MapPort(port, arguments.first(), &target, &why))
        return fail(QStringLiteral("--map: ") + why);
    print(stdout, QStringLiteral("COM%1 -> %2\n").arg(port).arg(printable(target)));
    return 0;
}

int unmapPort(const QString& name) {
    const int port = PortNumber(name);
    if (port == 0)
        return fail(QStringLiteral("--unmap: %1 is not a port; ports are COM1 to COM21").arg(name));
    QString why;
    if (!UnmapPort(port, &why))
        return fail(QStringLiteral("--unmap: ") + why);
    print(stdout, QStringLiteral("COM%1: link removed; it is %2 again\n")
                      .arg(port)
                      .arg(PortDevicePath(port)));
    return 0;
}

// The options, in the order --help lists them.
struct Options {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version.")};
    QCommandLineOption ports{
        QStringLiteral("ports"),
        QStringLiteral("List the serial devices and the device each of COM1 to COM21 opens.")};
    QCommandLineOption map{
        QStringLiteral("map"),
        QStringLiteral("Make port COMn open DEVICE, a character device such as /dev/ttyUSB0 "
                       "(its /dev/serial/by-id name is written where it has one)."),
        QStringLiteral("COMn DEVICE")};
    QCommandLineOption unmap{
        QStringLiteral("unmap"),
        QStringLiteral("Remove port COMn's link: it opens /dev/ttyS<n-1> again."),
        QStringLiteral("COMn")};
    QCommandLineOption record{QStringLiteral("record"),
                              QStringLiteral("Keep the calibration record in FILE instead of "
                                             "$XDG_STATE_HOME/QM7_Cal/record.csv."),
                              QStringLiteral("FILE")};
    QCommandLineOption report{
        QStringLiteral("report"),
        QStringLiteral("Write the calibration report of unit ID from the record (--record FILE, "
                       "else the record in use) as a PDF, QM7_Cal-<unit>-<date>.pdf in the "
                       "current folder or --out FILE, and print its path."),
        QStringLiteral("ID")};
    QCommandLineOption out{QStringLiteral("out"), QStringLiteral("The file --report writes."),
                           QStringLiteral("FILE")};
    // Qt's own option, taken here because this parser refuses what it does not know.
    QCommandLineOption platform{
        QStringLiteral("platform"),
        QStringLiteral("Open the window on this Qt platform: xcb is X11, also under Wayland "
                       "(XWayland), where the window can place itself."),
        QStringLiteral("NAME")};
};

// Options that only shape the window's run.
bool opensWindow(const QCommandLineParser& parser, const Options& options) {
    QStringList given = parser.optionNames();
    given.removeOne(options.record.names().constFirst());
    given.removeOne(options.platform.names().constFirst());
    return given.isEmpty() && parser.positionalArguments().isEmpty();
}

// --report UNIT with --record and --out: nothing else. An exit code when refused.
std::optional<int> takeReport(const QCommandLineParser& parser, const Options& options,
                              CommandLine& result) {
    QStringList others = parser.optionNames();
    for (const QCommandLineOption* option : {&options.report, &options.record, &options.out})
        others.removeAll(option->names().constFirst());
    if (!others.isEmpty())
        return fail(QStringLiteral("--report takes --record and --out, not ") +
                    others.join(QStringLiteral(", ")));
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument: ") + parser.positionalArguments().first());
    for (const QCommandLineOption* option : {&options.report, &options.record, &options.out}) {
        if (parser.isSet(*option) && parser.value(*option).isEmpty())
            return fail(QStringLiteral("--%1 takes a value").arg(option->names().constFirst()));
    }
    result.reportUnit = parser.value(options.report);
    result.reportOut = parser.value(options.out);
    result.recordPath =
        parser.isSet(options.record) ? parser.value(options.record) : DefaultRecordPath();
    return std::nullopt;
}

int answer(const QCommandLineParser& parser, const Options& options) {
    const QStringList given = parser.optionNames();
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(options.help)) {
        print(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(options.version)) {
        print(stdout, QStringLiteral("QM7_Cal %1\n").arg(QStringLiteral(QM7_CAL_VERSION)));
        return 0;
    }
    if (given.size() > 1)
        return fail(QStringLiteral("use one option at a time, not ") +
                    given.join(QStringLiteral(", ")));
    if (parser.isSet(options.map))
        return mapPort(parser.value(options.map), positional);
    if (!positional.isEmpty())
        return fail(QStringLiteral("unexpected argument: ") + positional.first());
    if (parser.isSet(options.ports)) {
        printDevices();
        printPortMap();
        return 0;
    }
    return unmapPort(parser.value(options.unmap));
}

}  // namespace

CommandLine ReadCommandLine(int argc, char** argv) {
    CommandLine result;
    if (argc <= 1)
        return result;  // the window, as always
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    const Options options;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Configures and calibrates a QM7 load-measuring unit on a serial line.\n"
                       "Without options it opens its window."));
    // "-ports" is an option, not the letters p, o, r, t, s; "-platform" is Qt's spelling.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({options.help, options.version, options.ports, options.map, options.unmap,
                       options.record, options.report, options.out, options.platform});
    if (!parser.parse(arguments)) {
        result.exitCode = fail(parser.errorText() + QStringLiteral(" (see QM7_Cal --help)"));
        return result;
    }
    if (parser.isSet(options.report)) {
        result.exitCode = takeReport(parser, options, result);
        return result;
    }
    if (parser.isSet(options.out)) {
        result.exitCode = fail(QStringLiteral("--out goes with --report"));
        return result;
    }
    if (opensWindow(parser, options)) {
        result.recordPath = parser.value(options.record);
        if (parser.isSet(options.record) && result.recordPath.isEmpty())
            result.exitCode = fail(QStringLiteral("--record takes a file name"));
        if (parser.isSet(options.platform))
            qputenv("QT_QPA_PLATFORM", parser.value(options.platform).toLocal8Bit());
        return result;
    }
    // Answers need an application object (the help text reads its arguments), never a display.
    QCoreApplication core(argc, argv);
    result.exitCode = answer(parser, options);
    return result;
}
