#pragma once
// One copy at a time: the lock only one running copy can hold, and a channel to that copy that
// only the same user can use. On Linux (platform/linux/SingleInstance.cpp) the lock is an flock
// in a directory private to the user (the kernel decides, whatever the file holds, and a dead
// copy's lock is free) and the channel a local socket beside it. A copy that cannot take the
// lock reaches the running copy on the channel: reaching it means the running copy's window
// exists. Whether to run when no lock can be had at all is the application's call (app/Guard.h).

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The lock and socket live in a folder private to the user, the same one whatever the
    // session's environment: ~/.cache/QM7_Cal/<host> of the user's own home (kDirVariable or
    // directory instead, for tests that run copies side by side).
    explicit SingleInstance(QString directory = {});
    ~SingleInstance() override;  // releases

    enum class Lock {
        Taken,        // this is the only copy
        Held,         // another copy holds it
        NoDirectory,  // no private directory (why() says why, when there was one to try)
        NoLock,       // the directory, but no lock in it (why() says why)
    };
    // Takes the lock; when taken, listens for requests to come forward (served once an
    // application exists: see startServing). Needs no application object.
    Lock take();
    // Why the last take could have no lock at all.
    QString why() const;

    // Serves requests to come forward from the event loop; take calls it when an
    // application object already exists.
    void startServing();

    // For a copy that did not get the lock: asks the running copy to show itself. Calls
    // beforeRequest (the message box) once the running copy answered. False when nobody answered.
    bool bringRunningCopyForward(const std::function<void()>& beforeRequest);

    // What the running copy answered to a hand-over.
    struct HandOverAnswer {
        enum class Kind { Taken, Refused, NoAnswer };
        Kind kind = Kind::NoAnswer;
        qint64 pid = 0;  // the running copy's process, when it took them
        QString why;     // its reason, when it refused
    };
    // For a copy that did not get the lock: hands the running copy lines "name value" (UTF-8,
    // no line breaks in them) and waits for its answer.
    HandOverAnswer handOver(const QList<QByteArray>& lines);

    // A hand-over's request on the channel: the lines, the line "waits MS from T" (how long the
    // sender waits for the answer, from T on the monotonic clock), then "take".
    static QByteArray handOverRequest(const QList<QByteArray>& lines, qint64 sentAt);
    // In the running copy: takes the "waits" line out of lines and answers by when, on the
    // monotonic clock, the answer must be given for its sender to hear it; nothing, and why, when
    // the request does not say how long its sender waits.
    static std::optional<qint64> answerDeadline(QList<QByteArray>* lines, QString* why);
    // Why a request whose answer was due at deadline is not taken at now; empty when it may be.
    static QString lateness(qint64 deadline, qint64 now);
    // The machine's monotonic clock in milliseconds: the same for every process on it, whatever
    // the wall clock does.
    static qint64 monotonicNow();
    // The answer's line on the channel, and back: "taken PID" or "refused WHY" (one line).
    static QByteArray answerLine(const QString& refusal, qint64 pid);
    static HandOverAnswer answerOf(QByteArray line);

    // In the running copy: what takes the lines another copy handed over. It answers an empty
    // text when it took them all, else why not (one line).
    using HandOverTaker = std::function<QString(const QList<QByteArray>& lines)>;
    void setHandOverTaker(HandOverTaker taker);

    // Stops listening and gives the lock up; from then on another copy may start.
    void release();

    // The directory in use and the socket's path in it; empty before take or without a lock.
    QString directory() const;
    QString socketPath() const;

    static constexpr char kDirVariable[] = "QM7_CAL_GUARD_DIR";
    static constexpr char kRequest[] = "show\n";
    static constexpr char kTake[] = "take\n";         // ends the lines of a hand-over
    static constexpr qsizetype kMaxLine = 16 * 1024;  // a longer line ends the peer
    static constexpr int kMaxPeers = 8;               // peers served at once; the oldest gives way
    static constexpr std::chrono::milliseconds kPeerTimeout{2000};
    // How long a hand-over waits for the running copy's answer.
    static constexpr std::chrono::milliseconds kAnswerTimeout{5000};
    // The running copy takes a hand-over only this long before its sender stops waiting, so
    // that the answer reaches a sender still listening.
    static constexpr std::chrono::milliseconds kAnswerMargin{1000};

signals:
    void showRequested();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
