// Every test executable runs inside one application object, headless unless a display is set,
// and ahead of the machine's other work: the tool's 50 ms reply time-out is real time, and the
// simulated unit, the tool and the X server the tests start must keep to it beside busy
// processes.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/harness/Harness.h"

int main(int argc, char** argv) {
    // Before any thread starts, so that each inherits it.
    if (!raiseSchedulingPriority())
        std::cerr << "note: no raised priority; on a busy machine a reply may miss its time-out\n";
    HarnessApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
