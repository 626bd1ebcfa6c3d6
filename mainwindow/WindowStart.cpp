// The window module: the window's start-up and run, the box a second copy shows, and the
// report; everything of the program that needs Qt Widgets or Gui, loaded by the entry on demand.

#include <QIcon>
#include <QStringList>
#include <cstdlib>
#include <optional>

#include "app/CommandLine.h"
#include "app/HandOver.h"
#include "app/KeptLabels.h"
#include "app/WindowModule.h"
#include "mainwindow/QM7_Cal_Main.h"
#include "platform/DestroyedWindowWatch.h"
#include "platform/Language.h"
#include "platform/SingleInstance.h"
#include "platform/StandardError.h"
#include "platform/WindowFrame.h"
#include "record/Csv.h"
#include "record/OperationRecord.h"
#include "record/Verify.h"
#include "report/ReportCommand.h"

namespace {

const QString kAlreadyRunning = QStringLiteral("QM7_Calはすでに起動しています");

// The icon of the desktop entry, drawn at each size rather than scaled down.
QIcon windowIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}

// Qt ends a start whose platform cannot be opened (a bad -platform, no display) with several
// lines and abort(). While the application is made, its platform's messages are held; a fatal
// one becomes one line and a plain exit instead.
struct PlatformStart {
    QString failure;  // the line's text, before the reason
    int exitCode = 2;
    QtMessageHandler previous = nullptr;
    QList<std::pair<QtMsgType, QString>> held;
    QStringList reasons;
};
PlatformStart* g_start = nullptr;

void onStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        // Qt's own words: what the platform said, else the first line of the fatal text.
        QString reason = g_start->reasons.join(QStringLiteral("; "));
        if (reason.isEmpty())
            reason = message.section(u'\n', 0, 0).simplified();
        tellStandardError(QStringLiteral("%1 (%2)").arg(g_start->failure, reason));
        std::_Exit(g_start->exitCode);
    }
    if (QByteArray(context.category ? context.category : "").startsWith("qt.qpa")) {
        g_start->reasons << message.simplified();
        g_start->held.append({type, message});
        return;
    }
    g_start->previous(type, context, message);
}

// The application object, or one line on stderr and exitCode when no window can be had.
std::unique_ptr<TApplication> openApplication(int& argc, char** argv, const QString& failure,
                                              int exitCode) {
    PlatformStart start;
    start.failure = failure;
    start.exitCode = exitCode;
    g_start = &start;
    start.previous = qInstallMessageHandler(onStartMessage);
    auto application = std::make_unique<TApplication>(argc, argv);
    qInstallMessageHandler(start.previous);
    g_start = nullptr;
    for (const auto& [type, message] : start.held)
        qt_message_output(type, QMessageLogContext("", 0, "", "qt.qpa"), message);
    Application->Initialize();
    // The title is also the caption of the box a second copy shows.
    Application->setTitle(QStringLiteral("QM7_Cal"));
    QApplication::setWindowIcon(windowIcon());
    return application;
}

int runWindow(int& argc, char** argv, const CommandLine& commandLine, SingleInstance& guard) {
    const auto application =
        openApplication(argc, argv, Language::translate("Main", "cannot open the window"), 2);

    guard.startServing();
    std::optional<DestroyedWindowWatch> watch;
    try {
        Application->CreateForm(FormMain);
        FormMain->session.setRecordPath(commandLine.recordPath);
        QString unit = commandLine.unit, reference = commandLine.reference;
        if (commandLine.askUnit) {
            // What was in force when the last run ended, unless this start names another.
            const KeptLabels kept = readKeptLabels();
            if (!kept.ignored.isEmpty())
                tellStandardError(kept.ignored);
            if (kept.unit && !commandLine.givenUnit)
                unit = *kept.unit;
            if (kept.reference && !commandLine.givenReference)
                reference = *kept.reference;
            tellStandardError(unit.isEmpty()
                                  ? Language::translate("main", "unit in force: none")
                                  : Language::translate("main", "unit in force: %1").arg(unit));
            tellStandardError(
                reference.isEmpty()
                    ? Language::translate("main", "reference in force: none")
                    : Language::translate("main", "reference in force: %1").arg(reference));
        }
        FormMain->session.useUnit(unit);
        FormMain->session.useReference(reference);
        FormMain->setAskUnit(commandLine.askUnit);
        for (const QString& line : commandLine.settingsIgnored)
            FormMain->showStartNotice(line);
        if (commandLine.askUnit)
            FormMain->labelsChanged = [said = QString()](const QString& unitNow,
                                                         const QString& referenceNow) mutable {
                // Said once while the reason stays the same: each change would repeat it.
                QString why;
                if (!keepLabels(unitNow, referenceNow, &why) && why != said)
                    tellStandardError(
                        Language::translate("main", "cannot keep the unit and reference in %1: %2")
                            .arg(showText(keptLabelsPath()), why));
                said = why;
            };
        guard.setHandOverTaker([](const QList<QByteArray>& lines) {
            if (!FormMain)
                return Language::translate("main", "its window is closing");
            const QString why = takeHandedOver(FormMain->session, lines);
            if (why.isEmpty())
                FormMain->announceLabels();
            return why;
        });
        QObject::connect(FormMain, &QObject::destroyed, &guard, &SingleInstance::release);
        QObject::connect(&guard, &SingleInstance::showRequested, FormMain,
                         [] { bringForward(FormMain); });
        // A window destroyed by another X client ends the program as 終了 does.
        watch.emplace(FormMain, [] {
            if (FormMain)
                FormMain->QuitBtnClick(FormMain);
            QCoreApplication::quit();
        });
        Application->Run();
    } catch (const std::exception& e) {
        Application->ShowException(e);
    }
    return 0;
}

void showAlreadyRunning(int& argc, char** argv) {
    // Without a display the box's text goes to stderr instead.
    const auto application = openApplication(argc, argv, kAlreadyRunning, 1);
    ErrorMessageBox(kAlreadyRunning);
}

int runReport(const ReportRequest& request) {
    return ::runReport(request, [](const QString& path) {
        const Verdict verdict = verifyRecord(path, recordHeader());
        return RecordCheck{verdict.kind == Verdict::Kind::Intact, verdict.shownFinding};
    });
}

const WindowModule kModule{runWindow, showAlreadyRunning, runReport};

}  // namespace

extern "C" Q_DECL_EXPORT const WindowModule* qm7WindowModule() {
    return &kModule;
}
