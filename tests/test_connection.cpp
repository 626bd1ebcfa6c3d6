// Connection check and settings read against the simulated unit.
#include <QTest>

#include "tests/support/Fixtures.h"

namespace {

using Commands = std::vector<std::string>;

class ConnectionCheck : public WindowFixture {};

TEST_F(ConnectionCheck, SuccessShowsVersionPortFrequencyAndFsValue) {
    // These differ from the simulator's usual answers (1.05, 10 and 010000), so the fields show
    // them only if they came over the line.
    qm7sim::UnitState unit;
    unit.version = "2.13";
    unit.frequency = "40";
    unit.fsValue = 1000;
    sim->setUnit(unit);
    click(form->CheckBtn);
    EXPECT_EQ(form->EditStatus->text(), "QM7 ユニット接続確認できました : 2.13");
    EXPECT_EQ(form->EditCom->text(), "COM3 /38.4k baud");
    EXPECT_EQ(form->EditSPS->text(), "40");
    EXPECT_EQ(form->EditFS->text(), "001000");
    EXPECT_EQ(form->FS_Value, 1000);
    EXPECT_EQ(controlSet(*form), "connected");
    ASSERT_NE(CommDriver, nullptr);
    EXPECT_TRUE(CommDriver->Connected());
    // One click sends exactly these five in this order; a repeated or additional command fails the
    // comparison too.
    EXPECT_EQ(sim->commands(), (Commands{"?", "U?", "V?", "F?", "D?"}));
    EXPECT_TRUE(boxes->boxes.empty());
}

}  // namespace
