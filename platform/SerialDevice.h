#pragma once
// The serial line under the serial component: one device, 8N1 without flow control, DTR and RTS
// on, bytes arriving through the event loop. On Linux the terminal calls
// (platform/linux/SerialDevice.cpp; the list of devices from Qt's serial port,
// platform/cpdrv/QtSerialDevice.cpp); on Windows the communications calls themselves
// (platform/windows/SerialDevice.cpp).

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

class SerialDevice : public QObject {
    Q_OBJECT
public:
    explicit SerialDevice(QObject* parent = nullptr);
    ~SerialDevice() override;  // closes

    // Opens path at the rate, 8N1, DTR and RTS on (a device without modem lines is no error);
    // inputLimit bounds the bytes held unread. False with errorString() when it cannot.
    bool open(const QString& path, qint32 baudRate, qint64 inputLimit);
    bool isOpen() const;
    void close();
    // The system's words for the last failure.
    QString errorString() const;
    // The system's handle of the open device: a descriptor, a HANDLE.
    qintptr handle() const;

    // Discards what waits in the chosen directions; false when the device refused.
    bool clear(bool input, bool output);

    // Hands all bytes to the driver, waiting without handling events, and gives up after
    // progressTimeout without progress; true only when every byte was accepted.
    bool writeAll(const char* data, qint64 size, std::chrono::milliseconds progressTimeout);

    qint64 bytesAvailable() const;
    qint64 read(char* data, qint64 size);
    QByteArray peek(qint64 size) const;
    // Takes in what the driver holds by now, without waiting; true when bytes came.
    bool takeWaiting();

signals:
    // Bytes were added to what bytesAvailable counts.
    void readyRead();
    // The line is gone (a hang-up, the device removed, a failed read): once per open.
    void lost();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// A serial device the system knows of, for the list the command line prints.
struct SerialDeviceInfo {
    QString location;  // what opens it: /dev/ttyUSB0, \\.\COM3
    QString description, manufacturer, serialNumber;
    int vendorId = -1, productId = -1;  // USB identifiers, -1 when unknown
};
QList<SerialDeviceInfo> availableSerialDevices();
