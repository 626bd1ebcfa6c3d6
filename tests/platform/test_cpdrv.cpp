// The serial component against the simulated unit on a real pseudo-terminal.
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <random>

#include "platform/SerialDevice.h"
#include "platform/cpdrv/CPDrv.h"
#include "platform/cpdrv/PortMap.h"
#include "tests/harness/Fixtures.h"

namespace {

// Tests share the simulated unit from the base fixture and reach it through port 3 unless they
// name another. Each test owns its drivers, so several can compete for one port.
class Driver : public SimFixture {
protected:
    // Only configures the driver and leaves it unconnected, so a test can check the answer of
    // Connect itself.
    std::unique_ptr<TCommPortDriver> make(int portNumber = 3) {
        auto driver = std::make_unique<TCommPortDriver>(nullptr);
        driver->setPort(portNumber);
        driver->setBaudRate(TCommPortDriver::br38400);
        return driver;
    }
    // A failed connection is recorded but does not stop the test, which then goes on with an
    // unconnected driver.
    std::unique_ptr<TCommPortDriver> open() {
        auto driver = make();
        EXPECT_TRUE(driver->Connect());
        return driver;
    }
    // Sends a command with its CR and reads count bytes; answers what the read answered.
    static int exchange(TCommPortDriver& driver, const std::string& command, int count,
                        int timeoutMs, std::string* reply = nullptr) {
        // The line goes out as a C string, so a command holding a zero byte would be cut short
        // there.
        const std::string line = command + "\r";
        EXPECT_TRUE(driver.SendZString(line.c_str()));
        std::string buffer(std::size_t(count), '\0');
        const int got = driver.ReadData_inTime(buffer.data(), count, timeoutMs);
        // The reply is cut to the count answered, not at a zero byte: a read that answers 0 gives
        // an empty string, and zero bytes inside a reply survive.
        if (reply)
            *reply = buffer.substr(0, std::size_t(got));
        return got;
    }
};

TEST_F(Driver, ConnectAnswersFalseForAMissingDeviceOrADanglingLink) {
    EXPECT_FALSE(make(21)->Connect());  // no link: /dev/ttyS20, which no machine here has
    qm7sim::linkPort(configHome->path().toStdString(), "COM4", "/dev/qm7-no-such-device");
    EXPECT_FALSE(make(4)->Connect());
}

TEST_F(Driver, PortHeldByAnotherOpenIsRefusedEvenForRoot) {
    auto first = open();
    auto second = make();
    EXPECT_FALSE(second->Connect());
    // The same driver object that was refused must succeed once the first one lets go, so a
    // refusal leaves nothing behind that blocks a retry.
    first->Disconnect();
    EXPECT_TRUE(second->Connect());
}

TEST_F(Driver, PortMapFollowsTheLinkElseTheLinuxSerialName) {
    EXPECT_EQ(portDevicePath(1), "/dev/ttyS0");
    EXPECT_EQ(portDevicePath(10), "/dev/ttyS9");
    EXPECT_EQ(portDevicePath(21), "/dev/ttyS20");
    // The link comes after the default names are checked, because from here on port 1 resolves to
    // the simulator's device instead of /dev/ttyS0.
    qm7sim::linkPort(configHome->path().toStdString(), "COM1", sim->devicePath());
    EXPECT_EQ(portDevicePath(1), QString::fromStdString(sim->devicePath()));
}

TEST_F(Driver, FullReplyIsTakenAndLongerReplyLeavesTheRestForTheFlush) {
    auto driver = open();
    std::string reply;
    sim->setFault("?", {.reply = "OKAY"});
    EXPECT_EQ(exchange(*driver, "?", 3, 50, &reply), 3);
    EXPECT_EQ(reply, "OKA");
    sim->clearFaults();
    // "OKAY" and its CR make five bytes and three were read, so "Y" and CR still wait. Without the
    // flush the next read would start with them instead of "1.05".
    driver->FlushBuffers(true, true);
    EXPECT_EQ(exchange(*driver, "V?", 5, 50, &reply), 5);
    EXPECT_EQ(reply, "1.05\r");
}

TEST_F(Driver, ShortReplyReadsZeroAndStaysQueuedUntilFlushed) {
    auto driver = open();
    sim->setFault("?", {.reply = "O"});
    EXPECT_EQ(exchange(*driver, "?", 3, 50), 0);
    char buffer[2];
    EXPECT_EQ(driver->ReadData_inTime(buffer, 2, 50), 2);  // "O" and CR waited in the queue

    // Asks again so that two unread bytes are queued once more; the read after the flush then
    // answers 0 because they were dropped, not because an earlier read took them.
    EXPECT_EQ(exchange(*driver, "?", 3, 50), 0);
    driver->FlushBuffers(true, true);
    EXPECT_EQ(driver->ReadData_inTime(buffer, 2, 50), 0);
}

TEST_F(Driver, ReplyCompleteWithinTheTimeOutIsTakenALateOneIsNot) {
    auto driver = open();
    sim->setFault("?", {.delay = 40ms});
    EXPECT_EQ(exchange(*driver, "?", 3, 50), 3);
    sim->setFault("?", {.delay = 70ms});
    EXPECT_EQ(exchange(*driver, "?", 3, 50), 0);
}

// The window keeps the loop busy past the deadline (a long repaint, say) while the reply comes:
// the first turn that looks again finds it complete and takes it.
TEST_F(Driver, ReplyCompleteWhenFirstSeenAfterTheDeadlineIsTaken) {
    auto driver = open();
    sim->setFault("?", {.delay = 10ms});
    // Fires on the first turn of the event loop inside the read and blocks it for 120 ms, past the
    // 50 ms limit, while the reply arrives after about 10 ms. The read must therefore look at the
    // queue before it gives up.
    QTimer::singleShot(0, driver.get(), [] { QThread::msleep(120); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(exchange(*driver, "?", 3, 50), 3);
    EXPECT_GE(clock.elapsed(), 120);  // the reply was indeed first seen after the deadline
}

TEST_F(Driver, ReplySplitWithPausesIsAssembled) {
    auto driver = open();
    // Cuts the five bytes into "1", ".0", "5" and CR. The three pauses add up to 24 ms, inside the
    // 50 ms limit for the whole reply.
    sim->setFault("V?", {.splitAt = {1, 3, 4}, .splitPause = 8ms});
    std::string reply;
    EXPECT_EQ(exchange(*driver, "V?", 5, 50, &reply), 5);
    EXPECT_EQ(reply, "1.05\r");
}

TEST_F(Driver, DisconnectFromAHandlerEndsALongWaitAtItsNextTurn) {
    auto driver = open();
    sim->setFault("CZ", {.noAnswer = true});
    // The timer can fire only because the read runs the event loop. Ending well under 3000 ms
    // shows that the disconnect, not the 6000 ms limit, ended the wait.
    QTimer::singleShot(100ms, driver.get(), [&] { driver->Disconnect(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(exchange(*driver, "CZ", 3, 6000), 0);
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_FALSE(driver->Connected());
    EXPECT_FALSE(driver->SendZString("?\r"));
}

TEST_F(Driver, HangUpEndsTheWaitAndLaterSendsFailWithoutAStreamOfErrors) {
    auto driver = open();
    int errors = 0;
    // Fetched while the port is open, so that losses are counted from before the hang-up.
    auto* serial = driver->findChild<SerialDevice*>();
    ASSERT_NE(serial, nullptr);
    QObject::connect(serial, &SerialDevice::lost, [&] { ++errors; });
    sim->setFault("CZ", {.hangUp = true});
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(exchange(*driver, "CZ", 3, 6000), 0);
    EXPECT_LT(clock.elapsed(), 3000);
    QTest::qWait(200);  // a hung-up port left open would report errors all this time
    EXPECT_LE(errors, 2);
    EXPECT_FALSE(driver->Connected());
    EXPECT_FALSE(driver->SendZString("?\r"));
    char buffer[3];
    EXPECT_EQ(driver->ReadData_inTime(buffer, 3, 50), 0);
}

TEST_F(Driver, WindowEventsAreHandledDuringAWait) {
    auto driver = open();
    sim->setFault("?", {.noAnswer = true});
    QPushButton button;
    button.show();
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    bool timerFired = false;
    QTimer::singleShot(20ms, &button, [&] {
        timerFired = true;
        button.click();
    });
    // With no answer the read lasts its full 300 ms, which leaves time for the 20 ms timer to fire
    // and click the button from inside it.
    EXPECT_EQ(exchange(*driver, "?", 3, 300), 0);
    EXPECT_TRUE(timerFired);
    EXPECT_EQ(clicks, 1);
}

TEST_F(Driver, AnyBytesOnTheLineNeverCrashOrHangAndTheFlushClearsThem) {
    auto driver = open();
    // The fixed seed gives the same 4000 bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string flood(4000, '\0');
    for (char& c : flood)
        c = char(random() & 0xff);
    sim->sendUnasked(flood);
    QTest::qWait(100);  // lets the flood reach the port
    std::string reply;
    driver->FlushBuffers(true, true);
    EXPECT_EQ(exchange(*driver, "?", 3, 200, &reply), 3);
    EXPECT_EQ(reply.substr(0, 2), "OK");

    // The explicit length is needed because the reply starts with a zero byte, which would
    // otherwise give an empty string. A zero also replaces the CR, so four bytes arrive and the
    // read has to go by count, not by content.
    sim->setFault("U?", {.reply = std::string("\0\xff\x1b", 3), .terminator = '\0'});
    EXPECT_EQ(exchange(*driver, "U?", 4, 50, &reply), 4);
    EXPECT_EQ(reply, std::string("\0\xff\x1b\0", 4));
}

}  // namespace
