#pragma once
// One copy at a time: a lock and a local socket in a directory private to the user (on Linux,
// platform/linux/SingleInstance.cpp; README's Porting section says what Windows uses instead).
//
// The first copy takes the lock (flock: the kernel decides, whatever the file holds, and a
// dead copy's lock is free) and then listens. A copy that cannot take the lock connects to the
// socket: reaching it means the running copy's window exists.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <list>

class QLocalSocket;
struct sockaddr_un;
class QSocketNotifier;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The lock and socket live in a folder private to the user, the same one whatever the
    // session's environment: ~/.cache/QM7_Cal/<host> of the user's own home (kDirVariable or
    // directory instead, for tests that run copies side by side).
    explicit SingleInstance(QString directory = {});
    ~SingleInstance() override;  // releases

    // True when this is the only copy; it then listens for requests to come forward (served
    // once an application exists: see startServing). Also true, unguarded and said on stderr,
    // when no private directory or lock can be had at all. Needs no application object.
    bool acquire();

    // Serves requests to come forward from the event loop; acquire calls it when an
    // application object already exists.
    void startServing();

    // For a copy that did not get the lock: asks the running copy to show itself. Calls
    // beforeRequest (the message box) once the running copy answered. False when nobody answered.
    bool bringRunningCopyForward(const std::function<void()>& beforeRequest);

    // For a copy that did not get the lock: hands the running copy lines "name value" (UTF-8,
    // no line breaks in them). False when nobody answered.
    bool handOver(const QList<QByteArray>& lines);

    // Stops listening and gives the lock up; from then on another copy may start.
    void release();

    // The directory in use and the socket's path in it; empty before acquire or when unguarded.
    QString directory() const { return m_dir; }
    QString socketPath() const;

    static constexpr char kDirVariable[] = "QM7_CAL_GUARD_DIR";
    static constexpr char kRequest[] = "show\n";
    static constexpr qsizetype kMaxLine = 16 * 1024;  // a longer line ends the peer
    static constexpr int kMaxPeers = 8;               // peers served at once; the oldest gives way
    static constexpr std::chrono::milliseconds kPeerTimeout{2000};

signals:
    void showRequested();
    // A line "name value" another copy handed over; the receiver checks both.
    void handedOver(const QByteArray& name, const QByteArray& value);

private:
    enum class LockState { Taken, Held, Unavailable };

    bool openDirectory();
    LockState lock();
    bool listen();
    // The socket's address; false when there is no directory or the name does not fit.
    bool address(sockaddr_un* name) const;
    bool sendToRunningCopy(const QByteArray& message) const;
    void acceptPeers();
    void serve(int descriptor);
    void readRequests(QLocalSocket* socket);

    QString m_wanted;
    QString m_dir;
    int m_dirFd = -1;  // pins the directory, and names it in a socket address that always fits
    int m_lockFd = -1;
    int m_listenFd = -1;
    QSocketNotifier* m_acceptor = nullptr;
    std::list<QLocalSocket*> m_peers;
};
