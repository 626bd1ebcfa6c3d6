// QM7_Cal: one window to check, configure and calibrate a QM7 unit on a serial line.
#include <QCoreApplication>
#include <optional>

#include "app/DestroyedWindowWatch.h"
#include "app/SingleInstance.h"
#include "mainwindow/QM7_Cal_Main.h"

int main(int argc, char** argv) {
    // The guard outlives the application, whose end destroys the form: FormDestroy closes the
    // port, and only after that may a new copy find the guard free.
    SingleInstance guard;
    TApplication application(argc, argv);
    if (!guard.acquire()) {
        guard.bringRunningCopyForward(
            [] { ErrorMessageBox(QStringLiteral("QM7_Calはすでに起動しています")); });
        return 1;
    }
    std::optional<DestroyedWindowWatch> watch;
    try {
        Application->Initialize();
        Application->setTitle(QStringLiteral("QM7_Cal"));
        Application->CreateForm(FormMain);
        QObject::connect(FormMain, &QObject::destroyed, &guard, &SingleInstance::release);
        QObject::connect(&guard, &SingleInstance::showRequested, FormMain, [] {
            FormMain->showNormal();
            FormMain->raise();
            FormMain->activateWindow();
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
