// The serial line on the communications calls, blocking and without overlapped I/O: Wine never
// completes an overlapped wait on a serial port, and plain ReadFile with time-outs works on both.
// A reader thread waits in ReadFile for one byte, takes what queued behind it, and hands the bytes
// to the owner's thread, whose event loop it wakes: the window stays live and an idle line costs
// a wake-up per read time-out. (Wine answers a read of "what is there, else the first byte" only
// at its total time-out, so the first byte is asked for alone.)
#include "platform/SerialDevice.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <atomic>

#include "platform/windows/Errors.h"

namespace {

// How long one ReadFile waits for a first byte: bounds how late a close or a write (which a
// synchronous handle queues behind the read) is served when the read cannot be cancelled.
constexpr DWORD kReadWaitMs = 50;
// How long the owner waits for the reader to hand over bytes the driver holds already.
constexpr int kCatchUpMs = 20;
constexpr DWORD kWriteTimeoutMs = 500;

}  // namespace

struct SerialDevice::Private {
    SerialDevice* q = nullptr;
    HANDLE port = INVALID_HANDLE_VALUE;
    QString error;
    qint64 inputLimit = 0;

    QMutex lock;  // guards what follows, shared with the reader
    QByteArray input;
    quint64 generation = 0;  // moved on by each discard of the input
    bool announced = false;  // a wake-up is on its way to the owner's thread
    HANDLE readerThread = nullptr;

    std::atomic<bool> stop{false};
    QThread* reader = nullptr;

    void readLoop();
    void cancelRead();
};

SerialDevice::SerialDevice(QObject* parent) : QObject(parent), d(std::make_unique<Private>()) {
    d->q = this;
}

SerialDevice::~SerialDevice() {
    close();
}

bool SerialDevice::open(const QString& path, qint32 baudRate, qint64 inputLimit) {
    close();
    d->error.clear();
    // Share mode 0: the port is ours alone; one another program holds is refused here, in the
    // system's words.
    HANDLE port = CreateFileW(nativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        d->error = windowsMessage(GetLastError());
        return false;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS timeouts{};
    // A read of one byte returns when it comes, else after kReadWaitMs with nothing; a read of
    // what the driver holds returns at once.
    timeouts.ReadTotalTimeoutConstant = kReadWaitMs;
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    bool set = GetCommState(port, &dcb) != 0;
    if (set) {
        dcb.BaudRate = DWORD(baudRate);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        // A byte with a framing or parity error is delivered as it came, so that a damaged
        // reply keeps its length.
        dcb.fParity = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        set = SetCommState(port, &dcb) && SetCommTimeouts(port, &timeouts);
    }
    if (!set) {
        d->error = windowsMessage(GetLastError());
        CloseHandle(port);
        return false;
    }
    d->port = port;
    d->inputLimit = inputLimit;
    d->input.clear();
    d->announced = false;
    d->stop = false;
    d->reader = QThread::create([this] { d->readLoop(); });
    d->reader->start();
    return true;
}

bool SerialDevice::isOpen() const {
    return d->port != INVALID_HANDLE_VALUE;
}

void SerialDevice::Private::cancelRead() {
    // A synchronous handle queues every other call behind a pending read; cutting the read
    // short serves them at once where the system can (elsewhere the read's time-out does).
    QMutexLocker locked(&lock);
    if (readerThread)
        CancelSynchronousIo(readerThread);
}

void SerialDevice::close() {
    if (!isOpen())
        return;
    d->stop = true;
    d->cancelRead();
    d->reader->wait();
    delete d->reader;
    d->reader = nullptr;
    CloseHandle(d->port);
    d->port = INVALID_HANDLE_VALUE;
    QMutexLocker locked(&d->lock);
    d->input.clear();
}

QString SerialDevice::errorString() const {
    return d->error;
}

qintptr SerialDevice::handle() const {
    return reinterpret_cast<qintptr>(d->port);
}

bool SerialDevice::clear(bool input, bool output) {
    if (!isOpen())
        return false;
    DWORD flags = 0;
    if (input)
        flags |= PURGE_RXCLEAR;
    if (output)
        flags |= PURGE_TXCLEAR | PURGE_TXABORT;
    if (input) {
        // Bytes the reader holds from before the discard are dropped with it.
        QMutexLocker locked(&d->lock);
        d->input.clear();
        ++d->generation;
    }
    d->cancelRead();
    if (!PurgeComm(d->port, flags)) {
        d->error = windowsMessage(GetLastError());
        return false;
    }
    if (input) {
        QMutexLocker locked(&d->lock);
        d->input.clear();
        ++d->generation;
    }
    return true;
}

bool SerialDevice::writeAll(const char* data, qint64 size, std::chrono::milliseconds) {
    // The write time-out (kWriteTimeoutMs) is the give-up time without progress.
    qint64 done = 0;
    while (isOpen() && done < size) {
        d->cancelRead();
        DWORD written = 0;
        if (!WriteFile(d->port, data + done, DWORD(size - done), &written, nullptr)) {
            d->error = windowsMessage(GetLastError());
            return false;
        }
        if (written == 0)
            return false;
        done += written;
    }
    return done == size;
}

qint64 SerialDevice::bytesAvailable() const {
    QMutexLocker locked(&d->lock);
    return d->input.size();
}

qint64 SerialDevice::read(char* data, qint64 size) {
    QMutexLocker locked(&d->lock);
    const qint64 n = std::min<qint64>(size, d->input.size());
    std::memcpy(data, d->input.constData(), size_t(n));
    d->input.remove(0, qsizetype(n));
    return n;
}

QByteArray SerialDevice::peek(qint64 size) const {
    QMutexLocker locked(&d->lock);
    return d->input.left(qsizetype(size));
}

bool SerialDevice::takeWaiting() {
    // What the driver holds is the reader's to take: it is given a moment to catch up.
    const qint64 before = bytesAvailable();
    DWORD errors = 0;
    COMSTAT status{};
    if (isOpen() && ClearCommError(d->port, &errors, &status) && status.cbInQue > 0) {
        for (int waited = 0; waited < kCatchUpMs && bytesAvailable() == before; ++waited)
            QThread::msleep(1);
    }
    return bytesAvailable() > 0;
}

void SerialDevice::Private::readLoop() {
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    {
        QMutexLocker locked(&lock);
        readerThread = self;
    }
    char buffer[512];
    while (!stop) {
        qint64 room;
        {
            QMutexLocker locked(&lock);
            room = std::min<qint64>(qint64(sizeof buffer), inputLimit - input.size());
        }
        if (room <= 0) {
            // Bounded like a driver's input queue: the rest waits in the driver.
            Sleep(kReadWaitMs);
            continue;
        }
        DWORD got = 0;
        if (!ReadFile(port, buffer, 1, &got, nullptr)) {
            const DWORD failure = GetLastError();
            if (failure == ERROR_OPERATION_ABORTED) {
                // Cancelled for a call of the owner's; an error the driver recorded is cleared.
                DWORD errors = 0;
                ClearCommError(port, &errors, nullptr);
                continue;
            }
            if (stop)
                break;
            QMutexLocker locked(&lock);
            error = windowsMessage(failure);
            QMetaObject::invokeMethod(
                q, [this] { emit q->lost(); }, Qt::QueuedConnection);
            break;
        }
        if (got == 0)
            continue;
        // A discard while the read waited (where it cannot be cancelled) emptied the driver
        // before this byte came: only one after the byte was taken makes it stale.
        quint64 started;
        {
            QMutexLocker locked(&lock);
            started = generation;
        }
        // What queued behind the first byte, taken at once.
        DWORD errors = 0;
        COMSTAT status{};
        if (room > 1 && ClearCommError(port, &errors, &status) && status.cbInQue > 0) {
            DWORD more = 0;
            if (ReadFile(port, buffer + 1, std::min<DWORD>(status.cbInQue, DWORD(room - 1)), &more,
                         nullptr))
                got += more;
        }
        QMutexLocker locked(&lock);
        if (generation != started)
            continue;
        input.append(buffer, qsizetype(got));
        if (!announced) {
            announced = true;
            // Queued to the owner's thread: it wakes the event loop that waits for the reply.
            QMetaObject::invokeMethod(
                q,
                [this] {
                    {
                        QMutexLocker again(&lock);
                        announced = false;
                    }
                    emit q->readyRead();
                },
                Qt::QueuedConnection);
        }
    }
    QMutexLocker locked(&lock);
    readerThread = nullptr;
    CloseHandle(self);
}

QList<SerialDeviceInfo> availableSerialDevices() {
    // The system's list of serial ports: HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, one value a port.
    QList<SerialDeviceInfo> devices;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return devices;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256], data[256];
        DWORD nameSize = 256, dataSize = sizeof data, type = 0;
        const LONG result = RegEnumValueW(key, index, name, &nameSize, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        SerialDeviceInfo info;
        const QString port =
            QString::fromWCharArray(data, int(dataSize / sizeof(wchar_t))).section(QChar(0), 0, 0);
        info.location = QStringLiteral("\\\\.\\") + port;
        info.description = QString::fromWCharArray(name, int(nameSize));
        devices << info;
    }
    RegCloseKey(key);
    return devices;
}
