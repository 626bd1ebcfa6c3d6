// QM7_Cal: one window to check, configure and calibrate a QM7 unit on a serial line.
#include <QCoreApplication>
#include <QIcon>
#include <optional>

#include "app/CommandLine.h"
#include "app/DestroyedWindowWatch.h"
#include "app/HandOver.h"
#include "app/SingleInstance.h"
#include "mainwindow/QM7_Cal_Main.h"
#include "record/OperationRecord.h"
#include "record/Verify.h"
#include "report/ReportCommand.h"

namespace {

// The icon of the desktop entry, drawn at each size rather than scaled down.
QIcon windowIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}

}  // namespace

int main(int argc, char** argv) {
    // Questions such as --help or --ports are answered here, before anything needs a display.
    const CommandLine commandLine = ReadCommandLine(argc, argv);
    if (commandLine.exitCode)
        return *commandLine.exitCode;
    if (commandLine.reportUnit)
        return RunReport(
            {*commandLine.reportUnit, commandLine.recordPath, commandLine.reportOut,
             QStringLiteral(QM7_CAL_VERSION)},
            [](const QString& path) {
                const Verdict verdict = VerifyRecord(path, RecordHeader());
                return RecordCheck{verdict.kind == Verdict::Kind::Intact, verdict.finding};
            });

    // The guard outlives the application, whose end destroys the form: FormDestroy closes the
    // port, and only after that may a new copy find the guard free.
    SingleInstance guard;
    TApplication application(argc, argv);
    Application->Initialize();
    // Set before the guard: the title is also the caption of the box a second copy shows.
    Application->setTitle(QStringLiteral("QM7_Cal"));
    QApplication::setWindowIcon(windowIcon());
    if (!guard.acquire()) {
        // A unit or reference named at this start goes to the running copy before the box.
        if (!HandOverLines(commandLine).isEmpty() && !guard.handOver(HandOverLines(commandLine)))
            return 1;
        guard.bringRunningCopyForward(
            [] { ErrorMessageBox(QStringLiteral("QM7_Calはすでに起動しています")); });
        return 1;
    }
    std::optional<DestroyedWindowWatch> watch;
    try {
        Application->CreateForm(FormMain);
        FormMain->setRecordPath(commandLine.recordPath);
        FormMain->useUnit(commandLine.unit);
        FormMain->useReference(commandLine.reference);
        QObject::connect(&guard, &SingleInstance::handedOver, FormMain, TakeHandedOver);
        QObject::connect(FormMain, &QObject::destroyed, &guard, &SingleInstance::release);
        QObject::connect(&guard, &SingleInstance::showRequested, FormMain, [] {
            FormMain->showNormal();
            FormMain->raise();
            FormMain->activateWindow();
            AnnounceHandedOver();
        });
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
