// The guard on Windows: the named mutex "QM7_Cal" decides (the system drops a dead copy's), and
// the channel to the running copy is a named pipe whose access list admits this user alone; a
// copy that connects checks that the pipe is its own user's before it says anything, so that
// no one else's program can pose as the running copy. The lines said and answered are those of
// the Linux channel.
#include "platform/SingleInstance.h"

#include <aclapi.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/Language.h"

#include "platform/StandardError.h"
#include "platform/windows/Errors.h"
#include "platform/windows/Security.h"

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{1500};
constexpr std::chrono::milliseconds kRetryPause{50};
constexpr DWORD kPipeBuffer = 4096;

// The pipe of this user in this logon session: its SID keeps users apart, the session ID the
// desktops of one user.
std::wstring pipeName(const QString& lockName) {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    QByteArray sid = currentUserSid();
    const QString user = sid.isEmpty() ? QStringLiteral("nobody") : sidText(sid.data());
    return (QStringLiteral("\\\\.\\pipe\\") + lockName + u'.' + user + u'.' +
            QString::number(session))
        .toStdWString();
}

// Whether the pipe's server is this user's: the pipe's owner says, else the server process's
// token.
bool ownUsersPipe(HANDLE pipe) {
    bool own = false;
    if (!ownerOf(pipe, &own).isEmpty())
        return own;
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe, &server))
        return false;
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server));
    HANDLE token = nullptr;
    if (!process.valid() || !OpenProcessToken(process.get(), TOKEN_QUERY, &token))
        return false;
    const Handle closer(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(qsizetype(size), '\0');
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return false;
    QByteArray self = currentUserSid();
    return !self.isEmpty() &&
           EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, self.data());
}

// The running copy's main window: its process's first visible top-level window that no other
// window owns, restored if minimised and put in the foreground, as this program (the one the user
// just started) may do.
void bringForward(DWORD process) {
    struct Search {
        DWORD process;
        HWND found = nullptr;
    } search{process};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != s->process || !IsWindowVisible(window) || GetWindow(window, GW_OWNER))
                return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.found)
        return;
    if (IsIconic(search.found))
        ShowWindow(search.found, SW_RESTORE);
    SetForegroundWindow(search.found);
}

// Ends an overlapped read or write that started (ok) or is pending: waits for it until the
// time runs out or stop is set, and cancels what did not end. The time-outs are waited for here,
// not in the system: a peer that never reads or answers must not hold anyone.
bool ended(HANDLE file, OVERLAPPED* overlapped, DWORD* done, BOOL ok, qint64 milliseconds,
           HANDLE stop = nullptr) {
    if (ok)
        return true;
    if (GetLastError() != ERROR_IO_PENDING)
        return false;
    const HANDLE waits[] = {overlapped->hEvent, stop};
    if (milliseconds <= 0 ||
        WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, DWORD(milliseconds)) != WAIT_OBJECT_0) {
        CancelIo(file);
        GetOverlappedResult(file, overlapped, done, TRUE);
        return false;
    }
    return GetOverlappedResult(file, overlapped, done, FALSE) != 0;
}

// One overlapped read or write of a pipe opened for overlapped use, waited for as above.
struct PipeIo {
    HANDLE pipe;
    Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED overlapped{};
    DWORD done = 0;

    explicit PipeIo(HANDLE p) : pipe(p) {}
    bool read(char* buffer, DWORD size, qint64 milliseconds, HANDLE stop = nullptr) {
        start();
        return ended(pipe, &overlapped, &done, ReadFile(pipe, buffer, size, &done, &overlapped),
                     milliseconds, stop);
    }
    bool write(const QByteArray& bytes, qint64 milliseconds, HANDLE stop = nullptr) {
        start();
        return ended(pipe, &overlapped, &done,
                     WriteFile(pipe, bytes.constData(), DWORD(bytes.size()), &done, &overlapped),
                     milliseconds, stop) &&
               done == DWORD(bytes.size());
    }

private:
    void start() {
        overlapped = {};
        overlapped.hEvent = event.get();
        ResetEvent(event.get());
        done = 0;
    }
};

}  // namespace

struct SingleInstance::Private {
    SingleInstance* q = nullptr;
    QString wanted;
    QString lockName;
    QString why;
    HANDLE mutex = nullptr;
    HANDLE firstPipe = INVALID_HANDLE_VALUE;  // made at take, so that the name is ours at once
    HANDLE stopEvent = nullptr;
    QThread* server = nullptr;
    std::atomic<bool> stopping{false};
    HandOverTaker taker;  // called on the application's thread only

    HANDLE makePipe(bool first) const;
    void serve();
    void servePeer(HANDLE pipe);
    QByteArray answerOf(QList<QByteArray> lines);
    Handle connectToRunningCopy(bool allowForeground, ULONG* running) const;
};

SingleInstance::SingleInstance(QString directory) : d(std::make_unique<Private>()) {
    d->q = this;
    d->wanted = std::move(directory);
    if (d->wanted.isEmpty())
        d->wanted = qEnvironmentVariable(kDirVariable);
    // Copies told of a folder of their own (tests side by side) get a name of their own.
    d->lockName = d->wanted.isEmpty()
                      ? QStringLiteral("QM7_Cal")
                      : QStringLiteral("QM7_Cal.") +
                            QString::fromLatin1(QCryptographicHash::hash(d->wanted.toUtf8(),
                                                                         QCryptographicHash::Sha256)
                                                    .toHex()
                                                    .left(16));
}

SingleInstance::~SingleInstance() {
    release();
}

QString SingleInstance::directory() const {
    return d->mutex ? d->wanted : QString();
}

QString SingleInstance::socketPath() const {
    return d->mutex ? QString::fromStdWString(pipeName(d->lockName)) : QString();
}

QString SingleInstance::why() const {
    return d->why;
}

SingleInstance::Lock SingleInstance::take() {
    d->why.clear();
    if (d->mutex)
        return Lock::Taken;
    const std::wstring name = d->lockName.toStdWString();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (mutex && error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return Lock::Held;
    }
    if (!mutex) {
        // A mutex of that name this user may not open: another user's copy in this session.
        if (error == ERROR_ACCESS_DENIED)
            return Lock::Held;
        d->why = Language::fill(Language::translate("SingleInstance", "no mutex %1 (%2)"),
                                d->lockName, windowsMessage(error));
        return Lock::NoLock;
    }
    d->mutex = mutex;
    d->firstPipe = d->makePipe(true);
    if (d->firstPipe == INVALID_HANDLE_VALUE)
        tellStandardError(
            Language::fill(Language::translate("SingleInstance", "cannot listen on %1 (%2)"),
                           socketPath(), windowsMessage(GetLastError())));
    if (QCoreApplication::instance())
        startServing();
    return Lock::Taken;
}

HANDLE SingleInstance::Private::makePipe(bool first) const {
    OwnUserOnly security;
    if (!security.ok)
        return INVALID_HANDLE_VALUE;
    return CreateNamedPipeW(
        pipeName(lockName).c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, &security.attributes);
}

void SingleInstance::startServing() {
    if (!d->mutex || d->server || d->firstPipe == INVALID_HANDLE_VALUE)
        return;
    d->stopping = false;
    d->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    d->server = QThread::create([this] { d->serve(); });
    d->server->start();
}

void SingleInstance::Private::serve() {
    HANDLE pipe = firstPipe;
    firstPipe = INVALID_HANDLE_VALUE;
    const HANDLE connected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    while (!stopping && pipe != INVALID_HANDLE_VALUE) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = connected;
        ResetEvent(connected);
        bool peer = ConnectNamedPipe(pipe, &overlapped) != 0;
        if (!peer) {
            const DWORD error = GetLastError();
            // A copy that came before serving began may have said its lines and left already:
            // they wait in the pipe all the same.
            if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) {
                peer = true;
            } else if (error == ERROR_IO_PENDING) {
                const HANDLE waits[] = {connected, stopEvent};
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    CancelIo(pipe);
                    break;
                }
                DWORD unused = 0;
                peer = GetOverlappedResult(pipe, &overlapped, &unused, FALSE) != 0;
            }
        }
        if (!peer) {
            DisconnectNamedPipe(pipe);
            continue;
        }
        // The next copy finds an instance of its own at once and leaves its lines there, to be
        // read once this peer is done, rather than waiting on a busy pipe.
        const HANDLE next = makePipe(false);
        servePeer(pipe);
        DisconnectNamedPipe(pipe);
        if (next != INVALID_HANDLE_VALUE) {
            CloseHandle(pipe);
            pipe = next;
        }
    }
    if (pipe != INVALID_HANDLE_VALUE)
        CloseHandle(pipe);
    CloseHandle(connected);
}

// Reads lines until the request to show, the lines of a hand-over ended by "take" (answered),
// anything else, the peer's end or its time-out.
void SingleInstance::Private::servePeer(HANDLE pipe) {
    PipeIo io(pipe);
    QElapsedTimer since;
    since.start();
    QByteArray pending;
    QList<QByteArray> lines;
    QByteArray answer;
    char buffer[1024];
    while (!stopping && answer.isEmpty()) {
        if (!io.read(buffer, sizeof buffer, kPeerTimeout.count() - since.elapsed(), stopEvent))
            break;
        pending.append(buffer, qsizetype(io.done));
        bool ended = false;
        for (qsizetype lf = pending.indexOf('\n'); lf >= 0 && !ended; lf = pending.indexOf('\n')) {
            const QByteArray line = pending.left(lf + 1);
            pending.remove(0, lf + 1);
            if (line == kRequest) {
                QMetaObject::invokeMethod(
                    q, [q = q] { emit q->showRequested(); }, Qt::QueuedConnection);
                ended = true;
            } else if (line == kTake) {
                answer = answerOf(lines);
                ended = true;
            } else if (line.size() > kMaxLine + 1 || line.indexOf(' ') <= 0 || lines.size() >= 8) {
                ended = true;
            } else {
                lines << line.chopped(1);
            }
        }
        if (ended || pending.size() > kMaxLine)
            break;
    }
    // Disconnecting would throw away what the peer has not read yet: wait for it to hang up.
    if (!answer.isEmpty() && io.write(answer, kPeerTimeout.count(), stopEvent))
        io.read(buffer, sizeof buffer, kPeerTimeout.count(), stopEvent);
}

// The taker runs on the application's thread, which may be busy for a while. The wait is
// bounded, below the peer's own, and a hand-over not taken by then is never taken later: the
// peer has been told that nothing was handed over.
QByteArray SingleInstance::Private::answerOf(QList<QByteArray> lines) {
    // Read after its sender gave up (this copy was suspended, or busy): refused at once.
    QString refusal;
    const std::optional<qint64> deadline = answerDeadline(&lines, &refusal);
    if (deadline)
        refusal = lateness(*deadline, monotonicNow());
    if (!refusal.isEmpty())
        return answerLine(refusal, qint64(GetCurrentProcessId()));
    struct Shared {
        Handle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        std::mutex mutex;
        bool abandoned = false;
        QString refusal;
    };
    const auto shared = std::make_shared<Shared>();
    QMetaObject::invokeMethod(
        q,
        [this, shared, lines] {
            const std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->abandoned)
                return;
            shared->refusal = taker
                                  ? taker(lines)
                                  : Language::translate("SingleInstance", "it takes no hand-over");
            SetEvent(shared->done.get());
        },
        Qt::QueuedConnection);
    // Until the answer is due: a hand-over not taken by then is never taken later.
    const HANDLE waits[] = {shared->done.get(), stopEvent};
    WaitForMultipleObjects(2, waits, FALSE, DWORD(qMax(*deadline - monotonicNow(), qint64(0))));
    {
        const std::lock_guard<std::mutex> lock(shared->mutex);
        if (WaitForSingleObject(shared->done.get(), 0) != WAIT_OBJECT_0) {
            shared->abandoned = true;
            return {};
        }
    }
    return answerLine(shared->refusal, qint64(GetCurrentProcessId()));
}

void SingleInstance::setHandOverTaker(HandOverTaker taker) {
    d->taker = std::move(taker);
}

void SingleInstance::release() {
    if (d->server) {
        d->stopping = true;
        SetEvent(d->stopEvent);
        d->server->wait();
        delete d->server;
        d->server = nullptr;
    }
    if (d->stopEvent)
        CloseHandle(d->stopEvent);
    d->stopEvent = nullptr;
    if (d->firstPipe != INVALID_HANDLE_VALUE)
        CloseHandle(d->firstPipe);
    d->firstPipe = INVALID_HANDLE_VALUE;
    if (d->mutex)
        CloseHandle(d->mutex);
    d->mutex = nullptr;
}

bool SingleInstance::bringRunningCopyForward(const std::function<void()>& beforeRequest) {
    // One connection to learn that a copy runs, another for the request after the box: the
    // user may take long over the box, and the running copy drops silent peers.
    ULONG running = 0;
    if (!d->connectToRunningCopy(false, &running).valid())
        return false;
    beforeRequest();
    const Handle pipe = d->connectToRunningCopy(true, &running);
    if (pipe.valid()) {
        PipeIo(pipe.get()).write(kRequest, kPeerTimeout.count());
        if (running != 0)
            bringForward(running);
    }
    return true;
}

SingleInstance::HandOverAnswer SingleInstance::handOver(const QList<QByteArray>& lines) {
    ULONG running = 0;
    const Handle pipe = d->connectToRunningCopy(false, &running);
    if (!pipe.valid())
        return {};
    // A running copy that never answers must not hold this start; the wait the request names
    // starts no later than this one.
    PipeIo io(pipe.get());
    const QByteArray message = handOverRequest(lines, monotonicNow());
    QElapsedTimer since;
    since.start();
    QByteArray reply;
    if (!io.write(message, kAnswerTimeout.count()))
        return {};
    char buffer[512];
    while (!reply.contains('\n') && reply.size() < kMaxLine &&
           io.read(buffer, sizeof buffer, kAnswerTimeout.count() - since.elapsed()) && io.done > 0)
        reply.append(buffer, qsizetype(io.done));
    return answerOf(reply);
}

// A connection to the running copy's pipe, once it is known to be this user's; invalid when no
// copy of this user answered in time.
Handle SingleInstance::Private::connectToRunningCopy(bool allowForeground, ULONG* running) const {
    const std::wstring name = pipeName(lockName);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        Handle pipe(CreateFileW(
            name.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe.valid()) {
            // Only a pipe of this user is the running copy's.
            if (!ownUsersPipe(pipe.get()))
                return Handle();
            *running = 0;
            if (GetNamedPipeServerProcessId(pipe.get(), running) && allowForeground) {
                // The running copy may then take the foreground, which Windows grants only to
                // the program the user last started.
                AllowSetForegroundWindow(*running);
            }
            return pipe;
        }
        const DWORD error = GetLastError();
        if (clock.elapsed() > kConnectTimeout.count())
            return Handle();
        // Every instance busy with another peer: wait for one; not listening yet: try again.
        if (error == ERROR_PIPE_BUSY)
            WaitNamedPipeW(name.c_str(), DWORD(kRetryPause.count()));
        else
            QThread::msleep(kRetryPause.count());
    }
}
