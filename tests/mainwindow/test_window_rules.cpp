// Rules of the window that no other test pins, against the simulated unit: the order of steps
// around the long waits and the FS rewrite's ending, values a failed second check leaves alone,
// the serial component that cannot be created, edit boxes that show their texts from the start,
// and the reason of a failure in the status line's tooltip.
#include <QTest>
#include <cstdlib>
#include <new>

#include "tests/harness/ExpectedTexts.h"
#include "tests/harness/Fixtures.h"

// The program's allocations, so that one test can make the next one of a given size fail as a
// full memory would. Every form of new and delete is replaced, so that they always pair.
namespace {
std::size_t g_failSize = 0;  // the size of the next allocation to fail; 0: none

void* allocate(std::size_t size, std::size_t alignment = 0) {
    if (g_failSize != 0 && size == g_failSize) {
        g_failSize = 0;
        return nullptr;
    }
    if (size == 0)
        size = 1;
    if (alignment > alignof(std::max_align_t))
        return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    return std::malloc(size);
}

void* allocateOrThrow(std::size_t size, std::size_t alignment = 0) {
    if (void* p = allocate(size, alignment))
        return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return allocateOrThrow(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocateOrThrow(size, std::size_t(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, std::size_t(a));
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

using namespace Want;
using Commands = std::vector<std::string>;

class Rules : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        qm7sim::UnitState unit = sim->unit();
        unit.fsValue = 100000;
        unit.frequency = "20";
        unit.calibrationTime = 200ms;
        sim->setUnit(unit);
        connectUnit();
    }

    // Ends an operation in the idle set with the values and the link as they are: a refused
    // "SON" before a zero calibration.
    void toIdle() {
        sim->setFault("SON", {.noAnswer = true});
        click(form->Cal_Zero_Btn);
        sim->clearFaults();
        ASSERT_EQ(controlSet(*form), "idle");
    }

    // Whether the start of the box's text is what the box shows at its left edge.
    static bool showsItsStart(TEdit* edit) {
        edit->grab();  // a line edit scrolls its text when it paints
        const QPoint left(edit->contentsRect().left() + 3, edit->height() / 2);
        return edit->cursorPositionAt(left) == 0;
    }
};

// The text of the long wait is on the screen before the command goes out: the events that wait
// (its repaint among them) are handled after the text is set and before the unit is asked.
TEST_F(Rules, EventsAreHandledBetweenTheWaitsTextAndItsCommand) {
    struct Case {
        const char* name;
        const QString& text;
        TButton* TFormMain::*button;
        std::string command;
    };
    const Case cases[] = {{"zero", kZeroStartedBlank, &TFormMain::Cal_Zero_Btn, "CZ"},
                          {"load", kLoadStartedBlank, &TFormMain::CalBtn, "CL050000"}};
    type(form->Edit1, "50000");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim->clearTranscript();
        bool handled = false, unitAskedFirst = true;
        const QMetaObject::Connection watch = QObject::connect(
            form->EditStatus, &QLineEdit::textChanged, form.get(), [&](const QString& t) {
                if (t != c.text)
                    return;
                // An event posted now waits for the window's next turn at its events.
                QMetaObject::invokeMethod(
                    form.get(),
                    [&] {
                        handled = true;
                        // Had the command gone out already, the unit would have it at once.
                        const std::string& wanted = c.command;
                        unitAskedFirst = waitUntil(
                            [&] {
                                for (const std::string& s : sim->commands())
                                    if (s == wanted)
                                        return true;
                                return false;
                            },
                            300ms);
                    },
                    Qt::QueuedConnection);
            });
        click(form.get()->*c.button);
        QObject::disconnect(watch);
        EXPECT_TRUE(handled);
        EXPECT_FALSE(unitAskedFirst) << "the command went out before the events were handled";
        EXPECT_EQ(controlSet(*form), "connected") << form->EditStatus->text().toStdString();
    }
}

// A second check that fails before the unit's settings are read leaves the earlier values as
// they were; a fresh window's "---" and 0 would not tell.
TEST_F(Rules, ASecondCheckThatFailsEarlyLeavesTheValuesItDidNotRead) {
    ASSERT_EQ(form->EditSPS->text(), "20");
    ASSERT_EQ(form->EditFS->text(), "100000");
    ASSERT_EQ(form->session.FS_Value, 100000);
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const QString& status;
    };
    const Case cases[] = {
        {"unit silent", [&] { sim->setFault("?", {.noAnswer = true}); }, kUnitError},
        {"another model", [&] { sim->setFault("U?", {.reply = "QM8"}); }, kUnitError},
        {"version silent", [&] { sim->setFault("V?", {.noAnswer = true}); }, kUnitError},
        {"port not there", [&] { form->ComboBox1->setCurrentIndex(20); }, kPortNotOpened},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        toIdle();
        c.prepare();
        click(form->CheckBtn);
        EXPECT_EQ(form->EditStatus->text(), c.status);
        EXPECT_EQ(form->EditSPS->text(), "20");
        EXPECT_EQ(form->EditFS->text(), "100000");
        EXPECT_EQ(form->session.FS_Value, 100000);
        sim->clearFaults();
        form->ComboBox1->setCurrentIndex(port - 1);
    }
}

// Where the serial component cannot be created, the check says so in its box and ends idle,
// with nothing sent and the status line as it was.
TEST_F(Rules, ASerialComponentThatCannotBeCreatedIsAFatalErrorBox) {
    toIdle();
    const QString before = form->EditStatus->text();
    sim->clearTranscript();
    g_failSize = sizeof(TCommPortDriver);
    click(form->CheckBtn);
    g_failSize = 0;
    EXPECT_EQ(boxes->texts(), std::vector<QString>{kFatalComponent});
    EXPECT_EQ(form->session.CommDriver, nullptr);
    EXPECT_EQ(controlSet(*form), "idle");
    EXPECT_EQ(form->EditStatus->text(), before);
    EXPECT_TRUE(sim->commands().empty());
}

// What the technician types into the status line or the port display is not used, and the next
// check replaces it; what is typed into the FS and load boxes is what the session gets, and it
// stays in the box.
TEST_F(Rules, TypedTextReachesTheSessionFromItsBoxAndIsReplacedInTheOthers) {
    toIdle();
    type(form->EditStatus, "hello");
    type(form->EditCom, "COM9");
    sim->clearTranscript();
    click(form->CheckBtn);
    EXPECT_EQ(form->EditStatus->text(), "QM7 ユニット接続確認できました : 1.05");
    EXPECT_EQ(form->EditCom->text(), "COM3 /38.4k baud");
    EXPECT_EQ(sim->commands().size(), 5u);

    type(form->EditFS, "+50000");
    click(form->Button1);
    EXPECT_EQ(form->EditFS->text(), "+50000");
    type(form->Edit1, "20000");
    click(form->CalBtn);
    EXPECT_EQ(form->Edit1->text(), "20000");
    EXPECT_EQ(form->EditFS->text(), "050000");  // the load calibration read it afresh
    EXPECT_EQ(sim->commands(),
              (Commands{"?", "U?", "V?", "F?", "D?", "SON", "CFG050000", "D?", "SON", "CL020000"}));
}

// The FS rewrite's success shows its control set before its status (the other endings the
// other way round).
TEST_F(Rules, TheFsRewritesSuccessShowsItsSetBeforeItsStatus) {
    type(form->EditFS, "50000");
    std::string setAtStatus;
    const QMetaObject::Connection watch = QObject::connect(
        form->EditStatus, &QLineEdit::textChanged, form.get(), [&](const QString& t) {
            if (t == kRewritten)
                setAtStatus = controlSet(*form);
        });
    click(form->Button1);
    QObject::disconnect(watch);
    EXPECT_EQ(form->EditStatus->text(), kRewritten);
    EXPECT_EQ(setAtStatus, "connected");
}

// A text the tool sets is read from its start, however long; what the user types keeps the
// cursor where the typing left it.
TEST_F(Rules, EveryBoxTheToolFillsShowsItsTextFromTheStart) {
    // FS 100000 and a load of 100001: the longest status line of all.
    type(form->Edit1, "100001");
    click(form->CalBtn);
    ASSERT_EQ(form->EditStatus->text(), kLoadAboveFs);
    EXPECT_TRUE(showsItsStart(form->EditStatus));

    const QString longText = QStringLiteral("校正時の荷重値はＦＳ荷重値を越えない値 0123456789");
    for (TEdit* edit :
         {form->EditStatus, form->EditCom, form->EditFS, form->EditSPS, form->Edit1}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        edit->setText(longText);
        EXPECT_TRUE(showsItsStart(edit));
    }
    form->Edit1->setFocus();
    form->Edit1->clear();
    QTest::keyClicks(form->Edit1, "1234567890123456789012345");
    EXPECT_EQ(form->Edit1->cursorPosition(), 25);
    EXPECT_FALSE(showsItsStart(form->Edit1));
}

// The reason of a failure reaches the window: the status line's tooltip and accessible
// description hold it until the next operation starts; the texts stay as they are.
TEST_F(Rules, TheReasonOfAFailureIsTheStatusLinesTooltipUntilTheNextOperation) {
    // Settings read with "F?" unanswered: the reason is its exchange's.
    sim->setFault("F?", {.noAnswer = true});
    click(form->Button2);
    EXPECT_EQ(form->EditStatus->text(), kFrequencyReadError);
    const QString timeout = form->EditStatus->toolTip();
    EXPECT_TRUE(timeout.startsWith("COM3: F?: no reply within")) << timeout.toStdString();
    EXPECT_EQ(form->EditStatus->accessibleDescription(), timeout);
    // Not started from a terminal, the first failure also says where every reason goes.
    EXPECT_TRUE(timeout.contains("standard error")) << timeout.toStdString();
    sim->clearFaults();

    // The port's reason, as stderr says it: its device gone.
    const QString link = configHome->path() + "/QM7_Cal/ports/COM3";
    sim.reset();
    QString duringNext = QStringLiteral("unset");
    click(form->CheckBtn);
    EXPECT_EQ(form->EditStatus->text(), kPortNotOpened);
    const QString tip = form->EditStatus->toolTip();
    EXPECT_TRUE(tip.startsWith("COM3 (")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("dangling port-map link " + link)) << tip.toStdString();
    EXPECT_FALSE(tip.contains('\n')) << "only the first failure says where reasons go";
    EXPECT_EQ(form->EditStatus->accessibleDescription(), tip);

    // The next operation starts without it and, succeeding, leaves none.
    restartSim({});
    WhenProbe probe([&] { return !sim->commands().empty(); },
                    [&] { duringNext = form->EditStatus->toolTip(); });
    click(form->CheckBtn);
    EXPECT_TRUE(probe.done());
    EXPECT_EQ(duringNext, QString());
    EXPECT_EQ(controlSet(*form), "connected");
    EXPECT_EQ(form->EditStatus->toolTip(), QString());
    EXPECT_EQ(form->EditStatus->accessibleDescription(), QString());
}

}  // namespace
