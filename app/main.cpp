// QM7_Cal: one window to check, configure and calibrate a QM7 unit on a serial line.
//
// The entry runs on Qt Core and the serial line alone: the terminal commands never load the
// window. The window and the report come from a module loaded when a start needs them.

#include <QCoreApplication>

#include "app/Batch.h"
#include "app/CommandLine.h"
#include "app/Guard.h"
#include "app/HandOver.h"
#include "app/WindowModule.h"
#include "platform/Language.h"
#include "platform/SingleInstance.h"
#include "platform/StandardError.h"

namespace {

// Without its module there is no window and no report: the line that named the module was said.
constexpr int kNoModule = 2;

// Qt's own messages go through the tool's one voice, one line each; what a user cannot act
// on (debug output, QStandardPaths making up a runtime folder in a cron-like session) is dropped,
// and so is the note on a locale that is not UTF-8: Qt then switches to UTF-8 itself, and the
// messages are English there.
void onQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg || message.startsWith(u"QStandardPaths: ") ||
        message.startsWith(u"Detected locale \""))
        return;
    tellStandardError(QStringLiteral("Qt: ") + message.simplified());
}

}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(onQtMessage);
    Language::choose();
    // Questions such as --help or --ports are answered here, before anything needs a display.
    const CommandLine commandLine = readCommandLine(argc, argv);
    if (commandLine.exitCode)
        return *commandLine.exitCode;
    if (commandLine.reportUnit) {
        ReportRequest request = commandLine.report;
        request.unit = *commandLine.reportUnit;
        request.recordPath = commandLine.recordPath;
        request.outPath = commandLine.reportOut;
        request.toolVersion = QStringLiteral(QM7_CAL_VERSION);
        const WindowModule* module = loadWindowModule();
        return module ? module->runReport(request) : kNoModule;
    }

    // A run from a script takes no guard: runs on several ports go side by side, and each
    // port's own claim keeps them apart.
    if (commandLine.batch) {
        QCoreApplication application(argc, argv);
        return runBatch(commandLine);
    }

    // The guard is asked first, so that a second copy decides before it needs a display. It
    // outlives the application, whose end destroys the form: FormDestroy closes the port, and
    // only after that may a new copy find the guard free.
    SingleInstance guard;
    if (!mayRun(guard)) {
        // A start that names a unit or reference is a command to the running copy, not a
        // second start by mistake: no box.
        if (!handOverLines(commandLine).isEmpty())
            return handOver(guard, commandLine);
        int code = 1;
        guard.bringRunningCopyForward([&] {
            if (const WindowModule* module = loadWindowModule())
                module->showAlreadyRunning(argc, argv);
            else
                code = kNoModule;
        });
        return code;
    }
    const WindowModule* module = loadWindowModule();
    return module ? module->runWindow(argc, argv, commandLine, guard) : kNoModule;
}
