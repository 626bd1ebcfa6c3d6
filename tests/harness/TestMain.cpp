// Every test executable runs inside one application object, headless unless a display is set.
#include <gtest/gtest.h>

#include "tests/harness/Harness.h"

int main(int argc, char** argv) {
    HarnessApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
