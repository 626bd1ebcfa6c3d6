// The guard on Windows: the named mutex "QM7_Cal" decides (the system drops a dead copy's), and
// the channel to the running copy is a named pipe whose access list admits this user alone; a
// copy that connects checks that the pipe is its own user's before it says anything, so that
// no one else's program can pose as the running copy. The lines said are those of the Linux
// channel.
#include "platform/SingleInstance.h"

#include <aclapi.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>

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

// A security descriptor that grants this user alone everything, and nobody anything else.
struct OwnUserOnly {
    QByteArray sid = currentUserSid();
    EXPLICIT_ACCESS_W access{};
    PACL acl = nullptr;
    SECURITY_DESCRIPTOR sd{};
    SECURITY_ATTRIBUTES attributes{};
    bool ok = false;

    OwnUserOnly() {
        if (sid.isEmpty())
            return;
        access.grfAccessPermissions = GENERIC_ALL;
        access.grfAccessMode = SET_ACCESS;
        access.grfInheritance = NO_INHERITANCE;
        access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access.Trustee.TrusteeType = TRUSTEE_IS_USER;
        access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.data());
        ok = SetEntriesInAclW(1, &access, nullptr, &acl) == ERROR_SUCCESS &&
             InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) &&
             SetSecurityDescriptorOwner(&sd, sid.data(), FALSE);
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = &sd;
        attributes.bInheritHandle = FALSE;
    }
    ~OwnUserOnly() { LocalFree(acl); }
    OwnUserOnly(const OwnUserOnly&) = delete;
    OwnUserOnly& operator=(const OwnUserOnly&) = delete;
};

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

    HANDLE makePipe(bool first) const;
    void serve();
    void servePeer(HANDLE pipe);
    bool sendToRunningCopy(const QByteArray& message, bool allowForeground) const;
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
        d->why = QStringLiteral("no mutex %1 (%2)").arg(d->lockName, windowsMessage(error));
        return Lock::NoLock;
    }
    d->mutex = mutex;
    d->firstPipe = d->makePipe(true);
    if (d->firstPipe == INVALID_HANDLE_VALUE)
        tellStandardError(QStringLiteral("cannot listen on %1 (%2)")
                              .arg(socketPath(), windowsMessage(GetLastError())));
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
        PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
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

// Reads lines until the request to show, anything else, the peer's end or its time-out.
void SingleInstance::Private::servePeer(HANDLE pipe) {
    const HANDLE readable = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    QElapsedTimer since;
    since.start();
    QByteArray pending;
    char buffer[1024];
    while (!stopping) {
        const qint64 left = kPeerTimeout.count() - since.elapsed();
        if (left <= 0)
            break;
        OVERLAPPED overlapped{};
        overlapped.hEvent = readable;
        ResetEvent(readable);
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, &got, &overlapped)) {
            if (GetLastError() != ERROR_IO_PENDING)
                break;
            const HANDLE waits[] = {readable, stopEvent};
            if (WaitForMultipleObjects(2, waits, FALSE, DWORD(left)) != WAIT_OBJECT_0) {
                CancelIo(pipe);
                GetOverlappedResult(pipe, &overlapped, &got, TRUE);
                break;
            }
            if (!GetOverlappedResult(pipe, &overlapped, &got, FALSE))
                break;
        }
        pending.append(buffer, qsizetype(got));
        bool ended = false;
        for (qsizetype lf = pending.indexOf('\n'); lf >= 0 && !ended; lf = pending.indexOf('\n')) {
            const QByteArray line = pending.left(lf + 1);
            pending.remove(0, lf + 1);
            if (line.size() > kMaxLine + 1) {
                ended = true;
            } else if (line == kRequest) {
                QMetaObject::invokeMethod(
                    q, [q = q] { emit q->showRequested(); }, Qt::QueuedConnection);
                ended = true;
            } else if (const qsizetype blank = line.indexOf(' '); blank > 0) {
                const QByteArray name = line.first(blank);
                const QByteArray value = line.sliced(blank + 1).chopped(1);
                QMetaObject::invokeMethod(
                    q, [q = q, name, value] { emit q->handedOver(name, value); },
                    Qt::QueuedConnection);
            } else {
                ended = true;
            }
        }
        if (ended || pending.size() > kMaxLine)
            break;
    }
    CloseHandle(readable);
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
    if (!d->sendToRunningCopy({}, false))
        return false;
    beforeRequest();
    d->sendToRunningCopy(kRequest, true);
    return true;
}

bool SingleInstance::handOver(const QList<QByteArray>& lines) {
    QByteArray message;
    for (const QByteArray& line : lines)
        message += line + '\n';
    return d->sendToRunningCopy(message, false);
}

bool SingleInstance::Private::sendToRunningCopy(const QByteArray& message,
                                                bool allowForeground) const {
    const std::wstring name = pipeName(lockName);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const Handle pipe(CreateFileW(name.c_str(), GENERIC_WRITE | READ_CONTROL, 0, nullptr,
                                      OPEN_EXISTING,
                                      SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe.valid()) {
            // Only a pipe of this user is the running copy's.
            if (!ownUsersPipe(pipe.get()))
                return false;
            ULONG running = 0;
            if (allowForeground && GetNamedPipeServerProcessId(pipe.get(), &running)) {
                // The running copy may then take the foreground, which Windows grants only to
                // the program the user last started.
                AllowSetForegroundWindow(running);
            }
            DWORD written = 0;
            if (!message.isEmpty())
                WriteFile(pipe.get(), message.constData(), DWORD(message.size()), &written,
                          nullptr);
            if (running != 0)
                bringForward(running);
            return true;
        }
        const DWORD error = GetLastError();
        if (clock.elapsed() > kConnectTimeout.count())
            return false;
        // Every instance busy with another peer: wait for one; not listening yet: try again.
        if (error == ERROR_PIPE_BUSY)
            WaitNamedPipeW(name.c_str(), DWORD(kRetryPause.count()));
        else
            QThread::msleep(kRetryPause.count());
    }
}
