// Every test executable runs inside one application object, headless unless a display is set.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/vcl/Forms.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A private runtime directory, so tests never meet a running tool's lock or socket.
    QTemporaryDir runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
    TApplication application(argc, argv);
    Application->setTitle(QStringLiteral("QM7_Cal"));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
