// Every test executable runs inside one application object, headless unless a display is set.
#include <gtest/gtest.h>

#include "platform/vcl/Forms.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    Application->setTitle(QStringLiteral("QM7_Cal"));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
