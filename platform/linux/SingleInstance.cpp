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
#include <QSocketNotifier>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>

#include "platform/Language.h"
#include "platform/StandardError.h"
#include "platform/UserIdentity.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr char kLockName[] = "QM7_Cal.lock";
constexpr char kSocketName[] = "QM7_Cal.socket";
constexpr std::chrono::milliseconds kConnectTimeout{1500};
constexpr std::chrono::milliseconds kRetryPause{50};
constexpr std::chrono::milliseconds kAcceptPause{100};

// One peer on the channel, on Qt Core alone (a program that hands a unit over loads nothing
// more). It is ended (closed at once, deleted from the loop) when served, when it breaks the
// rules, or when it stays silent too long.
class Peer : public QObject {
public:
    Peer(int fd, QObject* parent)
        : QObject(parent),
          m_fd(fd),
          m_readable(new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this)) {}
    ~Peer() override { end(); }

    int fd() const { return m_fd; }
    QSocketNotifier* readable() const { return m_readable; }
    void end() {
        if (m_fd < 0)
            return;
        m_readable->setEnabled(false);
        ::close(m_fd);
        m_fd = -1;
        deleteLater();
    }
    // What arrived; false once the peer has closed its end or failed.
    bool receive() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.append(buffer, n);
                if (received.size() > 2 * SingleInstance::kMaxLine)
                    return true;  // enough to judge; the rest waits
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    QByteArray received;
    QByteArrayList handedOver;

private:
    int m_fd;
    QSocketNotifier* m_readable;
};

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
        *why = Language::translate("SingleInstance", "owned by another user");
    else if (st.st_mode & 077)
        *why = Language::translate("SingleInstance", "mode %1, not private")
                   .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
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

// The descriptors and peers behind a guard.
struct SingleInstance::Private {
    SingleInstance* q = nullptr;
    QString wanted;
    QString dir;
    QString why;
    int dirFd = -1;  // pins the directory, and names it in a socket address that always fits
    int lockFd = -1;
    int listenFd = -1;
    QSocketNotifier* acceptor = nullptr;
    std::list<Peer*> peers;
    HandOverTaker taker;

    bool openDirectory();
    Lock lock();
    bool listen();
    // The socket's address; false when there is no directory or the name does not fit.
    bool address(sockaddr_un* name) const;
    // A connected socket to the running copy, or -1.
    int connectToRunningCopy() const;
    bool sendToRunningCopy(const QByteArray& message) const;
    void acceptPeers();
    void serve(int descriptor);
    // Serves what the peer sent; false when it was ended.
    bool readRequests(Peer* peer);
};

SingleInstance::SingleInstance(QString directory) : d(std::make_unique<Private>()) {
    d->q = this;
    d->wanted = std::move(directory);
    if (d->wanted.isEmpty())
        d->wanted = qEnvironmentVariable(kDirVariable);
    if (d->wanted.isEmpty())
        d->wanted = userDirectory();
}

SingleInstance::~SingleInstance() {
    release();
}

QString SingleInstance::directory() const {
    return d->dir;
}

QString SingleInstance::why() const {
    return d->why;
}

QString SingleInstance::socketPath() const {
    return d->dir.isEmpty() ? QString() : d->dir + QLatin1Char('/') + QLatin1String(kSocketName);
}

SingleInstance::Lock SingleInstance::take() {
    d->why.clear();
    if (!d->openDirectory())
        return Lock::NoDirectory;
    const Lock state = d->lock();
    if (state != Lock::Taken)
        return state;
    // Holding the lock, whatever sits at the socket's name is a dead copy's or debris.
    d->listen();
    return Lock::Taken;
}

bool SingleInstance::Private::openDirectory() {
    // No second place to fall back on: a copy in another place would not see this one.
    if (wanted.isEmpty())
        return false;
    // Made private when first made; one that exists is used only when it is private already.
    ::mkdir(QFile::encodeName(wanted).constData(), 0700);
    QString reason;
    dirFd = openPrivateDirectory(wanted, &reason);
    if (dirFd < 0) {
        why = Language::translate("SingleInstance", "the guard's directory %1 cannot be used (%2)")
                  .arg(wanted, reason);
        return false;
    }
    dir = wanted;
    return true;
}

SingleInstance::Lock SingleInstance::Private::lock() {
    // The lock file's contents never decide. What sits at its name: a file (made if missing) or
    // a directory is locked itself; anything else (a link, a socket, a pipe) would need
    // removing, so the private directory itself is locked instead.
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::openat(dirFd, kLockName, flags, 0600);
    if (fd < 0 && errno == EACCES) {
        // Left unreadable, by this user (nobody else can enter the directory).
        if (::fchmodat(dirFd, kLockName, 0600, 0) == 0)
            fd = ::openat(dirFd, kLockName, flags, 0600);
    }
    if (fd < 0 && errno == EISDIR)
        fd = ::openat(dirFd, kLockName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0)
        fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = fd >= 0 && errno == EWOULDBLOCK;
        if (!held)
            why = Language::translate("SingleInstance", "no lock in %1 (%2)")
                      .arg(dir, SysErrorMessage(errno));
        if (fd >= 0)
            ::close(fd);
        return held ? Lock::Held : Lock::NoLock;
    }
    lockFd = fd;
    if (S_ISREG(st.st_mode)) {
        // For people and tools that look: who holds it, in QLockFile's layout.
        const QByteArray info = QByteArray::number(::getpid()) + "\nQM7_Cal\n" +
                                QSysInfo::machineHostName().toUtf8() + "\n";
        if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, info.constData(), size_t(info.size()), 0) < 0)
            tellStandardError(Language::translate("SingleInstance", "cannot write %1/%2 (%3)")
                                  .arg(dir, kLockName, SysErrorMessage(errno)));
    }
    return Lock::Taken;
}

bool SingleInstance::Private::address(sockaddr_un* name) const {
    // The directory through its descriptor: short whatever its path, and the very directory
    // that was checked.
    const QByteArray path = ::access("/proc/self/fd", X_OK) == 0
                                ? "/proc/self/fd/" + QByteArray::number(dirFd) + "/" + kSocketName
                                : QFile::encodeName(q->socketPath());
    *name = {};
    name->sun_family = AF_UNIX;
    if (dirFd < 0 || size_t(path.size()) >= sizeof name->sun_path)
        return false;
    std::memcpy(name->sun_path, path.constData(), size_t(path.size()));
    return true;
}

bool SingleInstance::Private::listen() {
    if (::unlinkat(dirFd, kSocketName, 0) != 0 && (errno == EISDIR || errno == EPERM) &&
        ::unlinkat(dirFd, kSocketName, AT_REMOVEDIR) != 0) {
        const QByteArray aside = QByteArray(kSocketName) + ".moved-" + QByteArray::number(getpid());
        if (::renameat(dirFd, kSocketName, dirFd, aside.constData()) == 0)
            tellStandardError(
                Language::translate("SingleInstance", "moved the directory %1 aside to %2/%3")
                    .arg(q->socketPath(), dir, QString::fromLocal8Bit(aside)));
    }
    sockaddr_un name;
    if (!address(&name)) {
        tellStandardError(Language::translate("SingleInstance", "socket path %1 is too long")
                              .arg(q->socketPath()));
        return false;
    }
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&name), sizeof name) != 0 ||
        ::listen(listenFd, 64) != 0) {
        tellStandardError(Language::translate("SingleInstance", "cannot listen on %1 (%2)")
                              .arg(q->socketPath(), SysErrorMessage(errno)));
        if (listenFd >= 0)
            ::close(listenFd);
        listenFd = -1;
        return false;
    }
    // Peers that come before the event loop wait in the listen queue.
    if (QCoreApplication::instance())
        q->startServing();
    return true;
}

void SingleInstance::startServing() {
    if (d->listenFd < 0 || d->acceptor)
        return;
    d->acceptor = new QSocketNotifier(qintptr(d->listenFd), QSocketNotifier::Read, this);
    connect(d->acceptor, &QSocketNotifier::activated, this, [this] { d->acceptPeers(); });
}

void SingleInstance::release() {
    delete d->acceptor;
    d->acceptor = nullptr;
    const std::list<Peer*> peers = std::move(d->peers);
    d->peers.clear();
    for (Peer* peer : peers)
        delete peer;
    if (d->listenFd >= 0) {
        // Still holding the lock, the name is ours to remove.
        ::unlinkat(d->dirFd, kSocketName, 0);
        ::close(d->listenFd);
    }
    d->listenFd = -1;
    // The lock file stays: removing it could let two copies lock two different files.
    if (d->lockFd >= 0)
        ::close(d->lockFd);
    d->lockFd = -1;
    if (d->dirFd >= 0)
        ::close(d->dirFd);
    d->dirFd = -1;
}

bool SingleInstance::bringRunningCopyForward(const std::function<void()>& beforeRequest) {
    // One connection to learn that a copy runs, another for the request after the box: the
    // user may take long over the box, and the running copy drops silent peers.
    if (!d->sendToRunningCopy({}))
        return false;
    beforeRequest();
    d->sendToRunningCopy(kRequest);
    return true;
}

int SingleInstance::Private::connectToRunningCopy() const {
    sockaddr_un name;
    if (!address(&name))
        return -1;
    // The running copy may hold the lock but not listen yet; a busy one may keep us waiting.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        const timeval limit{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&name), sizeof name) == 0)
            return fd;
        ::close(fd);
        if (clock.elapsed() > kConnectTimeout.count())
            return -1;
        QThread::msleep(kRetryPause.count());
    }
}

bool SingleInstance::Private::sendToRunningCopy(const QByteArray& message) const {
    const int fd = connectToRunningCopy();
    if (fd < 0)
        return false;
    if (!message.isEmpty())
        ::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL);
    ::close(fd);
    return true;
}

void SingleInstance::Private::acceptPeers() {
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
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
            acceptor->setEnabled(false);
            QTimer::singleShot(kAcceptPause, acceptor, [n = acceptor] { n->setEnabled(true); });
        }
        return;
    }
}

void SingleInstance::Private::serve(int descriptor) {
    if (peers.size() >= std::size_t(kMaxPeers)) {
        Peer* oldest = peers.front();
        peers.pop_front();
        oldest->end();
    }
    auto* peer = new Peer(descriptor, q);
    peers.push_back(peer);
    QObject::connect(peer, &QObject::destroyed, q, [this, peer] { peers.remove(peer); });
    QObject::connect(peer->readable(), &QSocketNotifier::activated, peer, [this, peer] {
        // Not read again while its request is served: the taker may turn the event loop.
        peer->readable()->setEnabled(false);
        const bool open = peer->receive();
        if (readRequests(peer) && open)
            peer->readable()->setEnabled(true);
        else
            peer->end();
    });
    // A peer that never says anything does not keep its place for ever.
    QTimer::singleShot(kPeerTimeout, peer, &Peer::end);
}

bool SingleInstance::Private::readRequests(Peer* peer) {
    // Lines "name value" may come first, kept until "take" asks for them to be taken and
    // answered; the request to show ends the peer, as does anything else.
    for (qsizetype end; (end = peer->received.indexOf('\n')) >= 0;) {
        if (end > kMaxLine)
            return false;
        const QByteArray line = peer->received.left(end + 1);
        peer->received.remove(0, end + 1);
        if (line == kRequest) {
            emit q->showRequested();
            return false;
        }
        QByteArrayList& lines = peer->handedOver;
        if (line == kTake) {
            // A request read after its sender gave up (this copy was stopped, or its loop
            // held up) is never taken: the sender said that nothing was handed over.
            QString refusal;
            if (const auto deadline = answerDeadline(&lines, &refusal))
                refusal = lateness(*deadline, monotonicNow());
            if (refusal.isEmpty())
                refusal = taker ? taker(lines)
                                : Language::translate("SingleInstance", "it takes no hand-over");
            // One short line to a sender that waits for it: the socket's buffer holds it.
            const QByteArray answer = answerLine(refusal, ::getpid());
            if (peer->fd() >= 0)
                ::send(peer->fd(), answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
            return false;
        }
        if (line.indexOf(' ') <= 0 || lines.size() >= 8)
            return false;
        lines << line.chopped(1);
    }
    return peer->received.size() <= kMaxLine;
}

void SingleInstance::setHandOverTaker(HandOverTaker taker) {
    d->taker = std::move(taker);
}

SingleInstance::HandOverAnswer SingleInstance::handOver(const QList<QByteArray>& lines) {
    const int fd = d->connectToRunningCopy();
    if (fd < 0)
        return {};
    // Each receive waits the whole time-out, so the wait the request names is never cut short.
    const QByteArray message = handOverRequest(lines, monotonicNow());
    // The running copy answers from its event loop, which a wait for the unit keeps turning.
    const timeval limit{long(kAnswerTimeout.count() / 1000),
                        long(kAnswerTimeout.count() % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    QByteArray reply;
    if (::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL) ==
        ssize_t(message.size())) {
        char buffer[512];
        while (!reply.contains('\n') && reply.size() < kMaxLine) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                reply.append(buffer, n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
    }
    ::close(fd);
    return answerOf(reply);
}
