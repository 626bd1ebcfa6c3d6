#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/StandardError.h"
#include "platform/UserIdentity.h"
#include "platform/vcl/SysUtils.h"

namespace {

constexpr char kLockName[] = "QM7_Cal.lock";
constexpr char kSocketName[] = "QM7_Cal.socket";
constexpr std::chrono::milliseconds kConnectTimeout{1500};
constexpr std::chrono::milliseconds kRetryPause{50};
constexpr std::chrono::milliseconds kAcceptPause{100};

// A descriptor of path if only this user can enter it: a directory of ours, not a link, with
// no access for group or others. -1 otherwise, with why.
int openPrivateDirectory(const QString& path, QString* why) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = SysErrorMessage(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        *why = SysErrorMessage(errno);
    else if (st.st_uid != ::geteuid())
        *why = QStringLiteral("owned by another user");
    else if (st.st_mode & 077)
        *why =
            QStringLiteral("mode %1, not private").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    else
        return fd;
    ::close(fd);
    return -1;
}

// The guard's folder of this user on this machine, from the user database: the environment
// differs between a desktop session, su -, cron and remote shells. The host's name keeps copies
// on machines that share the home (NFS) apart.
QString userDirectory() {
    const QString home = ownHome();
    if (home.isEmpty())
        return {};
    QString host = QSysInfo::machineHostName();
    for (QChar& c : host) {
        if (!(c.isLetterOrNumber() || c == u'.' || c == u'-'))
            c = u'_';
    }
    if (host.isEmpty() || host.startsWith(u'.'))
        host = QStringLiteral("host") + host;
    const QString cache = home + QStringLiteral("/.cache");
    ::mkdir(QFile::encodeName(cache).constData(), 0700);
    const QString parent = cache + QStringLiteral("/QM7_Cal");
    ::mkdir(QFile::encodeName(parent).constData(), 0700);
    return parent + u'/' + host;
}

}  // namespace

SingleInstance::SingleInstance(QString directory) : m_wanted(std::move(directory)) {
    if (m_wanted.isEmpty())
        m_wanted = qEnvironmentVariable(kDirVariable);
    if (m_wanted.isEmpty())
        m_wanted = userDirectory();
}

SingleInstance::~SingleInstance() {
    release();
}

QString SingleInstance::socketPath() const {
    return m_dir.isEmpty() ? QString() : m_dir + QLatin1Char('/') + QLatin1String(kSocketName);
}

bool SingleInstance::acquire() {
    // With no private directory or no lock at all, start unguarded rather than never: a
    // second copy still cannot share the port, which is claimed exclusively.
    if (!openDirectory()) {
        tellStandardError(
            QStringLiteral("no private directory for the single-instance guard; running "
                           "unguarded"));
        return true;
    }
    const LockState state = lock();
    if (state != LockState::Taken)
        return state == LockState::Unavailable;
    // Holding the lock, whatever sits at the socket's name is a dead copy's or debris.
    listen();
    return true;
}

bool SingleInstance::openDirectory() {
    // No second place to fall back on: a copy in another place would not see this one.
    if (m_wanted.isEmpty())
        return false;
    // Made private when first made; one that exists is used only when it is private already.
    ::mkdir(QFile::encodeName(m_wanted).constData(), 0700);
    QString why;
    m_dirFd = openPrivateDirectory(m_wanted, &why);
    if (m_dirFd < 0) {
        tellStandardError(
            QStringLiteral("the guard's directory %1 cannot be used (%2)").arg(m_wanted, why));
        return false;
    }
    m_dir = m_wanted;
    return true;
}

SingleInstance::LockState SingleInstance::lock() {
    // The lock file's contents never decide. What sits at its name: a file (made if missing) or
    // a directory is locked itself; anything else (a link, a socket, a pipe) would need
    // removing, so the private directory itself is locked instead.
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::openat(m_dirFd, kLockName, flags, 0600);
    if (fd < 0 && errno == EACCES) {
        // Left unreadable, by this user (nobody else can enter the directory).
        if (::fchmodat(m_dirFd, kLockName, 0600, 0) == 0)
            fd = ::openat(m_dirFd, kLockName, flags, 0600);
    }
    if (fd < 0 && errno == EISDIR)
        fd = ::openat(m_dirFd, kLockName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0)
        fd = ::openat(m_dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = fd >= 0 && errno == EWOULDBLOCK;
        if (!held)
            tellStandardError(QStringLiteral("no lock in %1 (%2); running unguarded")
                                  .arg(m_dir, SysErrorMessage(errno)));
        if (fd >= 0)
            ::close(fd);
        return held ? LockState::Held : LockState::Unavailable;
    }
    m_lockFd = fd;
    if (S_ISREG(st.st_mode)) {
        // For people and tools that look: who holds it, in QLockFile's layout.
        const QByteArray info = QByteArray::number(::getpid()) + "\nQM7_Cal\n" +
                                QSysInfo::machineHostName().toUtf8() + "\n";
        if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, info.constData(), size_t(info.size()), 0) < 0)
            tellStandardError(QStringLiteral("cannot write %1/%2 (%3)")
                                  .arg(m_dir, kLockName, SysErrorMessage(errno)));
    }
    return LockState::Taken;
}

bool SingleInstance::address(sockaddr_un* name) const {
    // The directory through its descriptor: short whatever its path, and the very directory
    // that was checked.
    const QByteArray path = ::access("/proc/self/fd", X_OK) == 0
                                ? "/proc/self/fd/" + QByteArray::number(m_dirFd) + "/" + kSocketName
                                : QFile::encodeName(socketPath());
    *name = {};
    name->sun_family = AF_UNIX;
    if (m_dirFd < 0 || size_t(path.size()) >= sizeof name->sun_path)
        return false;
    std::memcpy(name->sun_path, path.constData(), size_t(path.size()));
    return true;
}

bool SingleInstance::listen() {
    if (::unlinkat(m_dirFd, kSocketName, 0) != 0 && (errno == EISDIR || errno == EPERM) &&
        ::unlinkat(m_dirFd, kSocketName, AT_REMOVEDIR) != 0) {
        const QByteArray aside = QByteArray(kSocketName) + ".moved-" + QByteArray::number(getpid());
        if (::renameat(m_dirFd, kSocketName, m_dirFd, aside.constData()) == 0)
            tellStandardError(QStringLiteral("moved the directory %1 aside to %2/%3")
                                  .arg(socketPath(), m_dir, QString::fromLocal8Bit(aside)));
    }
    sockaddr_un name;
    if (!address(&name)) {
        tellStandardError(QStringLiteral("socket path %1 is too long").arg(socketPath()));
        return false;
    }
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0 ||
        ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&name), sizeof name) != 0 ||
        ::listen(m_listenFd, 64) != 0) {
        tellStandardError(
            QStringLiteral("cannot listen on %1 (%2)").arg(socketPath(), SysErrorMessage(errno)));
        if (m_listenFd >= 0)
            ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    // Peers that come before the event loop wait in the listen queue.
    if (QCoreApplication::instance())
        startServing();
    return true;
}

void SingleInstance::startServing() {
    if (m_listenFd < 0 || m_acceptor)
        return;
    m_acceptor = new QSocketNotifier(qintptr(m_listenFd), QSocketNotifier::Read, this);
    connect(m_acceptor, &QSocketNotifier::activated, this, &SingleInstance::acceptPeers);
}

void SingleInstance::release() {
    delete m_acceptor;
    m_acceptor = nullptr;
    const std::list<QLocalSocket*> peers = std::move(m_peers);
    m_peers.clear();
    for (QLocalSocket* peer : peers)
        delete peer;
    if (m_listenFd >= 0) {
        // Still holding the lock, the name is ours to remove.
        ::unlinkat(m_dirFd, kSocketName, 0);
        ::close(m_listenFd);
    }
    m_listenFd = -1;
    // The lock file stays: removing it could let two copies lock two different files.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
    if (m_dirFd >= 0)
        ::close(m_dirFd);
    m_dirFd = -1;
}

bool SingleInstance::bringRunningCopyForward(const std::function<void()>& beforeRequest) {
    // One connection to learn that a copy runs, another for the request after the box: the
    // user may take long over the box, and the running copy drops silent peers.
    if (!sendToRunningCopy({}))
        return false;
    beforeRequest();
    sendToRunningCopy(kRequest);
    return true;
}

bool SingleInstance::sendToRunningCopy(const QByteArray& message) const {
    sockaddr_un name;
    if (!address(&name))
        return false;
    // The running copy may hold the lock but not listen yet; a busy one may keep us waiting.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const timeval limit{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&name), sizeof name) == 0) {
            if (!message.isEmpty())
                ::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL);
            ::close(fd);
            return true;
        }
        ::close(fd);
        if (clock.elapsed() > kConnectTimeout.count())
            return false;
        QThread::msleep(kRetryPause.count());
    }
}

void SingleInstance::acceptPeers() {
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
                peer.uid == ::geteuid())
                serve(fd);
            else
                ::close(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // Out of descriptors: the waiting peers stay queued; pause rather than spin, and
            // never give the socket up.
            m_acceptor->setEnabled(false);
            QTimer::singleShot(kAcceptPause, m_acceptor, [n = m_acceptor] { n->setEnabled(true); });
        }
        return;
    }
}

void SingleInstance::serve(int descriptor) {
    if (m_peers.size() >= std::size_t(kMaxPeers)) {
        QLocalSocket* oldest = m_peers.front();
        m_peers.pop_front();
        oldest->abort();
        oldest->deleteLater();
    }
    auto* socket = new QLocalSocket(this);
    socket->setSocketDescriptor(qintptr(descriptor));
    m_peers.push_back(socket);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QObject::destroyed, this, [this, socket] { m_peers.remove(socket); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequests(socket); });
    // A peer that never says anything does not keep its place for ever.
    QTimer::singleShot(kPeerTimeout, socket, &QLocalSocket::abort);
}

void SingleInstance::readRequests(QLocalSocket* socket) {
    // Lines "name value" may come first; the request to show ends the peer, as does anything
    // else.
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(kMaxLine + 1);
        if (line == kRequest) {
            emit showRequested();
            socket->abort();
            return;
        }
        const qsizetype blank = line.indexOf(' ');
        if (!line.endsWith('\n') || blank <= 0) {
            socket->abort();
            return;
        }
        emit handedOver(line.first(blank), line.sliced(blank + 1).chopped(1));
    }
    if (socket->bytesAvailable() > kMaxLine)
        socket->abort();
}

bool SingleInstance::handOver(const QList<QByteArray>& lines) {
    QByteArray message;
    for (const QByteArray& line : lines)
        message += line + '\n';
    return sendToRunningCopy(message);
}
