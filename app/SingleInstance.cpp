#include "app/SingleInstance.h"

#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kReadTimeoutMs = 2000;

QString runtimeDir(QString dir) {
    return dir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : dir;
}

}  // namespace

SingleInstance::SingleInstance(QString dir)
    : m_dir(runtimeDir(std::move(dir))), m_lock(m_dir + QStringLiteral("/QM7_Cal.lock")) {
    // Never stale by age: only a lock whose process is gone may be taken over.
    m_lock.setStaleLockTime(0);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

QString SingleInstance::socketPath() const {
    return m_dir + QStringLiteral("/QM7_Cal.socket");
}

bool SingleInstance::acquire() {
    // With no private directory, or a lock that cannot be made at all, start unguarded rather
    // than never: a second copy still cannot share the port, which opens exclusively.
    if (m_dir.isEmpty())
        return true;
    if (!m_lock.tryLock(0))
        return m_lock.error() != QLockFile::LockFailedError;
    // Holding the lock, any socket file left here belongs to a copy that died.
    QLocalServer::removeServer(socketPath());
    m_server.listen(socketPath());
    return true;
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
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    if (!message.isEmpty()) {
        socket.write(message);
        socket.waitForBytesWritten(kConnectTimeoutMs);
    }
    socket.disconnectFromServer();
    return true;
}

void SingleInstance::onConnection() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // The first bytes must be the request; either way the peer is dropped after them.
            if (socket->bytesAvailable() < qint64(sizeof(kRequest) - 1))
                return;
            if (socket->read(sizeof(kRequest) - 1) == kRequest)
                emit showRequested();
            socket->abort();
        });
        // A peer that never says anything does not stay connected for ever.
        QTimer::singleShot(kReadTimeoutMs, socket, &QLocalSocket::abort);
    }
}
