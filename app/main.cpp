// QM7_Cal: one window to check, configure and calibrate a QM7 unit on a serial line.
#include "app/SingleInstance.h"
#include "mainwindow/QM7_Cal_Main.h"

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    Application->Initialize();
    // Set before the guard: the title is also the caption of the box a second copy shows.
    Application->setTitle(QStringLiteral("QM7_Cal"));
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
