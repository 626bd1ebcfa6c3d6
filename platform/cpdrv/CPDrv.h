#pragma once
// The serial-port component: one port, opened exclusively, polled in exchanges, on the system's
// serial line.

#include <QObject>
#include <QTimer>
#include <chrono>

#include "platform/Language.h"
#include "platform/PortClaim.h"
#include "platform/SerialDevice.h"

class TCommPortDriver : public QObject {
    Q_OBJECT
public:
    enum TBaudRate {
        br110,
        br300,
        br600,
        br1200,
        br2400,
        br4800,
        br9600,
        br19200,
        br38400,
        br57600,
        br115200
    };

    static constexpr int InBufSize = 2048;                          // bytes the input queue holds
    static constexpr std::chrono::milliseconds OutputTimeout{500};  // send give-up time

    // A closed component with the default line settings (port 2, 9600 bit/s, 8N1).
    explicit TCommPortDriver(QObject* owner);
    ~TCommPortDriver() override;  // disconnects first

    int Port() const { return m_portNumber; }
    // Takes effect only while closed.
    void setPort(int port);
    // Opens the device at path instead of port n's, claimed the same way; path and every link
    // on its way must be the user's or root's and lead to a terminal device. Empty goes back to
    // the port number. Takes effect only while closed.
    void setDevice(const QString& path);
    // What standard error calls the port: "COM3", or the path given to setDevice.
    QString portName() const;

    void setBaudRate(TBaudRate rate) { m_baudRate = rate; }

    // True while the device is open and the line was not lost.
    bool Connected() const;

    // Opens the port exclusively, applies the line settings and empties both directions.
    // False when the device is missing, held by another program or refuses the settings.
    bool Connect();

    // Why the last Connect failed or the line was lost, in the system's words; empty while
    // nothing failed since the last successful Connect. Each failure also goes to stderr.
    // In English, as the record keeps it; lastShownReason() as the user reads it.
    QString lastReason() const { return m_reason.english; }
    QString lastShownReason() const { return m_reason.shown; }
    // The device the port resolved to at the last Connect (a dangling link's target).
    QString devicePath() const { return m_device; }

    // Closes the device; a read wait in progress ends at its next turn.
    void Disconnect();

    // Discards what waits in either direction; false when not open.
    bool FlushBuffers(bool inBuf, bool outBuf);

    // Sends the bytes of a NUL-terminated text; true only when every byte was accepted.
    bool SendZString(const char* text);

    // Waits for exactly count bytes, keeping the window's events handled, and answers count or
    // 0: the bytes are taken only once all of them are queued. A complete reply found after
    // the time-out is still taken; a wait fails only at a turn that finds it incomplete late.
    int ReadData_inTime(char* buffer, int count, int timeoutMs);
    // Up to max bytes that wait in the input queue, left there (what a short reply brought).
    QByteArray PeekInput(int max) { return m_port.peek(max); }

private:
    void lineLost();
    bool refuse(Said reason);
    void report(const QString& what, const QString& why) const;
    void closeDevice();
    void waitForEvents(std::chrono::nanoseconds remaining);

    SerialDevice m_port;
    PortClaim m_claim;
    QTimer m_wakeUp;  // ends a blocking wait at the deadline
    int m_portNumber = 2;
    QString m_named;  // the path given to setDevice, else empty
    TBaudRate m_baudRate = br9600;
    bool m_closed = false;  // Disconnect was called or the line was lost since Connect
    Said m_reason;
    QString m_device;
    // what the port resolved to at the last Connect
};
