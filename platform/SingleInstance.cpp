// The channel's request and answer to a hand-over, the same on every system.
#include "platform/SingleInstance.h"

#include <QElapsedTimer>
#include <optional>

#include "platform/Language.h"

namespace {

// With kFrom, forms a line such as "waits 5000 from 81000". The spaces inside both texts matter:
// answerDeadline strips "waits " and splits the rest at single spaces into exactly three words.
constexpr char kWaits[] = "waits ";
constexpr char kFrom[] = " from ";

}  // namespace

qint64 SingleInstance::monotonicNow() {
    QElapsedTimer clock;
    // A clock just started has the present moment as its start, so its distance from the reference
    // is the time now.
    clock.start();
    return clock.msecsSinceReference();
}

QByteArray SingleInstance::handOverRequest(const QList<QByteArray>& lines, qint64 sentAt) {
    QByteArray message;
    for (const QByteArray& line : lines)
        message += line + '\n';
    return message + kWaits + QByteArray::number(qint64(kAnswerTimeout.count())) + kFrom +
           QByteArray::number(sentAt) + '\n' + kTake;
}

std::optional<qint64> SingleInstance::answerDeadline(QList<QByteArray>* lines, QString* why) {
    qsizetype found = -1;
    for (qsizetype n = 0; n < lines->size(); ++n) {
        // A third match stays at -2 as well, so a handed-over line that itself begins with "waits
        // " makes the request fail.
        if (lines->at(n).startsWith(kWaits))
            found = found == -1 ? n : -2;  // twice: no telling which one holds
    }
    const QList<QByteArray> words =
        found >= 0 ? lines->at(found).sliced(sizeof kWaits - 1).split(' ') : QList<QByteArray>();
    bool waitsOk = false, fromOk = false;
    const qint64 waits = words.size() == 3 ? words[0].toLongLong(&waitsOk) : 0;
    const qint64 from = words.size() == 3 ? words[2].toLongLong(&fromOk) : 0;
    // words[1] is reached only once both numbers parsed, which takes three words; an empty list
    // stops at the flags.
    if (!waitsOk || !fromOk || words[1] != "from" || waits < 0) {
        *why = Language::translate("SingleInstance",
                                   "the request does not say how long its sender waits");
        return std::nullopt;
    }
    // Taken out before the clock check, so lines has lost it even when that check fails; the
    // failure above leaves lines as they were.
    lines->removeAt(found);
    if (from > monotonicNow()) {
        *why = Language::translate("SingleInstance",
                                   "the request's time is not of this machine's clock");
        return std::nullopt;
    }
    // Sent at 81000 with a wait of 5000 and a margin of 1000, the deadline is 85000: lateness
    // accepts at 85000 and reports 1 ms at 85001.
    return from + waits - qint64(kAnswerMargin.count());
}

QString SingleInstance::lateness(qint64 deadline, qint64 now) {
    if (now <= deadline)
        return {};
    return Language::translate("SingleInstance",
                               "the request came %1 ms too late: its sender no longer waits")
        .arg(now - deadline);
}

QByteArray SingleInstance::answerLine(const QString& refusal, qint64 pid) {
    return refusal.isEmpty() ? "taken " + QByteArray::number(pid) + '\n'
                             : "refused " + refusal.toUtf8().replace('\n', ' ') + '\n';
}

SingleInstance::HandOverAnswer SingleInstance::answerOf(QByteArray line) {
    HandOverAnswer answer;
    // Without its LF the line may be cut short, and "taken 12" could be the start of "taken 1234":
    // it counts as no answer.
    if (!line.contains('\n'))
        return answer;
    line.truncate(line.indexOf('\n'));
    if (line.startsWith("taken ")) {
        answer.kind = HandOverAnswer::Kind::Taken;
        answer.pid = line.sliced(6).toLongLong();
    } else if (line.startsWith("refused ")) {
        answer.kind = HandOverAnswer::Kind::Refused;
        answer.why = QString::fromUtf8(line.sliced(8));
    }
    return answer;
}
