// Every exchange's time-out from below: a reply complete shortly before it runs out is taken.
// (Each operation's own tests pin the other side: a late reply is refused.)
#include <algorithm>

#include "tests/harness/ExpectedTexts.h"
#include "tests/harness/Fixtures.h"

namespace {

using namespace Want;

enum class Operation { Check, SettingsRead, FsRewrite, ZeroCalibration, LoadCalibration };

class TimeOuts : public WindowFixture {
protected:
    void run(Operation operation) {
        switch (operation) {
            case Operation::Check:
                form->ComboBox1->setCurrentIndex(port - 1);
                return click(form->CheckBtn);
            case Operation::SettingsRead:
                return click(form->Button2);
            case Operation::FsRewrite:
                type(form->EditFS, "2000");
                return click(form->Button1);
            case Operation::ZeroCalibration:
                return click(form->Cal_Zero_Btn);
            case Operation::LoadCalibration:
                type(form->Edit1, "5000");
                return click(form->CalBtn);
        }
    }
};

TEST_F(TimeOuts, ReplyCompleteShortlyBeforeTheTimeOutIsTaken) {
    const QString connected = kConnectedBlank + "1.05";
    const struct {
        const char* command;
        // Before the reply's first byte; the margin leaves room for a loaded machine's scheduling
        // on both sides of the line.
        std::chrono::milliseconds delay;
        Operation operation;
        const QString& status;
    } rows[] = {
        {"?", 35ms, Operation::Check, connected},
        {"U?", 35ms, Operation::Check, connected},
        {"V?", 35ms, Operation::Check, connected},
        {"F?", 35ms, Operation::Check, connected},
        {"D?", 35ms, Operation::Check, connected},
        {"F?", 35ms, Operation::SettingsRead, kSettingsRead},
        {"D?", 35ms, Operation::SettingsRead, kSettingsRead},
        {"SON", 35ms, Operation::FsRewrite, kRewritten},
        {"CFG", 1600ms, Operation::FsRewrite, kRewritten},
        {"SON", 35ms, Operation::ZeroCalibration, kZeroDone},
        {"D?", 35ms, Operation::LoadCalibration, kLoadDoneBlank},
        {"SON", 35ms, Operation::LoadCalibration, kLoadDoneBlank},
        {"CL", 5000ms, Operation::LoadCalibration, kLoadDoneBlank},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " after " + std::to_string(row.delay.count()) +
                     " ms, operation " + std::to_string(int(row.operation)));
        form = std::make_unique<TFormMain>();
        form->show();
        restartSim({.unit = {.calibrationTime = 0ms}});
        if (row.operation != Operation::Check)
            connectUnit();
        sim->clearTranscript();
        sim->setFault(row.command, {.delay = row.delay});
        run(row.operation);
        EXPECT_EQ(form->EditStatus->text(), row.status);
        EXPECT_EQ(controlSet(*form), "connected");
        const std::vector<std::string> sent = sim->commands();
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(),
                                [&](const std::string& c) { return c.starts_with(row.command); }));
    }
}

}  // namespace
