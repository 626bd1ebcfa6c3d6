// QM7_Cal: one window to check, configure and calibrate a QM7 unit on a serial line.
#include <QIcon>

#include "app/CommandLine.h"
#include "app/SingleInstance.h"
#include "mainwindow/QM7_Cal_Main.h"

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
    // What the command line sets for the window's run (commandLine.recordPath, the calibration
    // record's file) is handed on from here.
    const CommandLine commandLine = ReadCommandLine(argc, argv);
    if (commandLine.exitCode)
        return *commandLine.exitCode;

    TApplication application(argc, argv);
    Application->Initialize();
    // Set before the guard: the title is also the caption of the box a second copy shows.
    Application->setTitle(QStringLiteral("QM7_Cal"));
    QApplication::setWindowIcon(windowIcon());
    SingleInstance guard;
    if (!guard.acquire()) {
        guard.bringRunningCopyForward(
            [] { ErrorMessageBox(QStringLiteral("QM7_Calはすでに起動しています")); });
        return 1;
    }
    try {
        Application->CreateForm(FormMain);
        QObject::connect(&guard, &SingleInstance::showRequested, FormMain, [] {
            FormMain->showNormal();
            FormMain->raise();
            FormMain->activateWindow();
        });
        Application->Run();
    } catch (const std::exception& e) {
        Application->ShowException(e);
    }
    return 0;
}
