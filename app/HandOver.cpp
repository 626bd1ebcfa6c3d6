/*
 * Carries a unit or reference named in a second start to the copy already running, and takes it in
 * there. The sending side writes each given label as one line, the word unit or reference, a blank
 * and the text, passes the lines through the guard and turns the answer into a message and an exit
 * code. The receiving side splits, checks and gathers the lines, and changes the session only when
 * all have passed. Both sides depend on the same line format, so a change to one needs the
 * matching change in the other.
 */
#include "app/HandOver.h"

#include <QStringList>
#include <cstdio>
#include <optional>

#include "app/CommandLine.h"
#include "platform/Language.h"
#include "platform/SingleInstance.h"
#include "platform/StandardError.h"
#include "platform/TerminalText.h"
#include "record/Csv.h"
#include "record/Labels.h"
#include "session/UnitSession.h"

QList<QByteArray> handOverLines(const CommandLine& commandLine) {
    QList<QByteArray> lines;
    // Being given counts here, not being non-empty: an empty unit still sends "unit " with nothing
    // after the blank, which is how a request to clear it travels.
    if (commandLine.givenUnit)
        lines << "unit " + commandLine.givenUnit->toUtf8();
    if (commandLine.givenReference)
        lines << "reference " + commandLine.givenReference->toUtf8();
    return lines;
}

namespace {

// What a hand-over that clears a label did, a line for each label named: an empty one is cleared.
QStringList clearedLines(const CommandLine& commandLine, qint64 pid) {
    using Language::fill;
    using Language::translate;
    QStringList lines;
    if (commandLine.givenUnit)
        lines << (commandLine.givenUnit->isEmpty()
                      ? fill(translate("HandOver",
                                       "unit cleared in the running copy, process %1: "
                                       "its rows name no unit"),
                             pid)
                      : fill(
                            translate("HandOver", "unit %1 handed to the running copy, process %2"),
                            *commandLine.givenUnit, pid));
    if (commandLine.givenReference)
        lines << (commandLine.givenReference->isEmpty()
                      ? fill(translate("HandOver",
                                       "reference cleared in the running copy, "
                                       "process %1: its rows name no reference"),
                             pid)
                      : fill(translate("HandOver",
                                       "reference %1 handed to the running copy, process %2"),
                             *commandLine.givenReference, pid));
    return lines;
}

}  // namespace

// At least one of the two labels must be given: the last branch for the Taken message reads
// givenReference without testing it.
int handOver(SingleInstance& guard, const CommandLine& commandLine) {
    using Kind = SingleInstance::HandOverAnswer::Kind;
    const SingleInstance::HandOverAnswer answer = guard.handOver(handOverLines(commandLine));
    switch (answer.kind) {
        case Kind::Taken: {
            using Language::fill;
            using Language::translate;
            QString line;
            // One empty label is enough to report line by line, since the joint sentence would
            // show a gap in its place. With an empty unit and reference R1, clearedLines gives one
            // line for the cleared unit and one for R1 handed over.
            const bool clears =
                (commandLine.givenUnit && commandLine.givenUnit->isEmpty()) ||
                (commandLine.givenReference && commandLine.givenReference->isEmpty());
            if (clears) {
                for (const QString& cleared : clearedLines(commandLine, answer.pid))
                    std::fputs(standardStreamLine(cleared).constData(), stdout);
                // Output to stdout may be buffered, so a failed write can show only at the flush.
                // Code 1 here means that the message was not delivered, although the running copy
                // has taken the labels.
                return std::fflush(stdout) == 0 ? 0 : 1;
            }
            if (commandLine.givenUnit && commandLine.givenReference)
                line = fill(translate("HandOver",
                                      "unit %1 and reference %2 handed to the running copy, "
                                      "process %3"),
                            *commandLine.givenUnit, *commandLine.givenReference, answer.pid);
            else if (commandLine.givenUnit)
                line = fill(translate("HandOver", "unit %1 handed to the running copy, process %2"),
                            *commandLine.givenUnit, answer.pid);
            else
                line = fill(
                    translate("HandOver", "reference %1 handed to the running copy, process %2"),
                    *commandLine.givenReference, answer.pid);
            std::fputs(standardStreamLine(line).constData(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        case Kind::Refused:
            // At most 300 characters of the reason are used, however long the answer was.
            tellStandardError(
                Language::translate("HandOver", "the running copy did not take the hand-over: %1")
                    .arg(showText(answer.why.left(300))));
            return 1;
        case Kind::NoAnswer:
            break;
    }
    tellStandardError(Language::translate(
        "HandOver",
        "a copy is running but did not answer the hand-over (another user's copy, or a copy "
        "that does not respond); nothing was handed over"));
    return 1;
}

QString takeHandedOver(UnitSession& session, const QList<QByteArray>& lines) {
    // Gathered here first, so that a bad second line leaves the session untouched by a good first
    // one. When a name comes twice, the later line wins.
    std::optional<QString> unit, reference;
    for (const QByteArray& line : lines) {
        // Only the first blank separates, so a label may hold blanks itself: "unit A 7" gives the
        // name unit and the value "A 7".
        const qsizetype blank = line.indexOf(' ');
        const QByteArray name = line.first(blank), value = line.sliced(blank + 1);
        const bool isUnit = name == "unit";
        // An unknown name refuses the whole hand-over. Its first 32 bytes are percent-encoded for
        // the message, so a control byte such as a line feed appears as %0A.
        if (!isUnit && name != "reference")
            return Language::translate("HandOver", "not a unit or reference: %1")
                .arg(QString::fromLatin1(name.left(32).toPercentEncoding()));
        QString why;
        auto label = checkedLabel(value, isUnit ? kMaxUnitLength : kMaxReferenceLength, &why);
        if (!label)
            return QStringLiteral("%1: %2").arg(QString::fromLatin1(name), why);
        (isUnit ? unit : reference) = std::move(label);
    }
    if (!unit && !reference)
        return Language::translate("HandOver", "no unit or reference was named");
    // A label that was not named keeps its value in the session; an empty one that passed the
    // check is still passed on.
    if (unit)
        session.useUnit(*unit);
    if (reference)
        session.useReference(*reference);
    return {};
}
