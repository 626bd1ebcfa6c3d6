#pragma once
// One copy at a time: a lock file and a local socket in the user's private runtime directory.
//
// The first copy takes the lock (atomic, so of two copies started at once exactly one wins)
// and then listens. A copy that cannot take the lock connects to the socket: reaching it means
// the running copy's window exists. A lock whose owner died is stale and is taken over.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The lock and socket live in dir (the user's runtime directory unless a test names one).
    explicit SingleInstance(QString dir = {});

    // True when this is the only copy; it then listens for requests to come forward. Also true,
    // unguarded, when there is no private directory or the lock cannot be made at all.
    bool acquire();

    // For a copy that did not get the lock: asks the running copy to show itself. Calls
    // beforeRequest (the message box) once the running copy answered. False when nobody answered.
    bool bringRunningCopyForward(const std::function<void()>& beforeRequest);

    QString socketPath() const;

    static constexpr char kRequest[] = "show\n";

signals:
    void showRequested();

private:
    bool sendToRunningCopy(const QByteArray& message) const;
    void onConnection();

    QString m_dir;
    QLockFile m_lock;
    QLocalServer m_server;
};
