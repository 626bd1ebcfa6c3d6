// The channel's answer to a hand-over, the same on every system.
#include "platform/SingleInstance.h"

// Lines "a 1" and "b 2" become "a 1\nb 2\ntake\n"; no lines at all give just kTake.
QByteArray SingleInstance::handOverRequest(const QList<QByteArray>& lines) {
    QByteArray message;
    for (const QByteArray& line : lines)
        message += line + '\n';
    return message + kTake;
}

QByteArray SingleInstance::answerLine(const QString& refusal, qint64 pid) {
    // Line breaks inside the refusal become spaces, because answerOf reads only up to the first
    // one.
    return refusal.isEmpty() ? "taken " + QByteArray::number(pid) + '\n'
                             : "refused " + refusal.toUtf8().replace('\n', ' ') + '\n';
}

SingleInstance::HandOverAnswer SingleInstance::answerOf(QByteArray line) {
    HandOverAnswer answer;
    // Without its line break the answer may be cut short, so it counts as NoAnswer.
    if (!line.contains('\n'))
        return answer;
    line.truncate(line.indexOf('\n'));
    if (line.startsWith("taken ")) {
        answer.kind = HandOverAnswer::Kind::Taken;
        // "taken 4711" gives pid 4711; text that is no number gives 0.
        answer.pid = line.sliced(6).toLongLong();
    } else if (line.startsWith("refused ")) {
        answer.kind = HandOverAnswer::Kind::Refused;
        answer.why = QString::fromUtf8(line.sliced(8));
    }
    return answer;
}
