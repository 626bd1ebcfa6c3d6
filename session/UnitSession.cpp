#include "session/UnitSession.h"

#include "platform/StandardError.h"
#include "session/RecordFeed.h"

#include <utility>

UnitSession::UnitSession(SessionView& view) : m_view(view) {
    m_record.setFailureBox(recordFailureBox);
}

UnitSession::~UnitSession() {
    CommPort_Close();
}

void UnitSession::interrupt() {
    m_interrupted = true;
    if (CommDriver)
        CommDriver->Disconnect();
}

Outcome UnitSession::finish(const Ending& ending) {
    // Taken before the row is written and the link closed, which forget it.
    const Said reason = failureReason();
    m_failureReason = reason.english;
    // The serial component said a failure of the line itself already; a reply that never came
    // is said here, so that every failure reaches standard error. What the unit sent is in the
    // record's notation already.
    if (!reason.isEmpty() && linkFailureReason().isEmpty())
        tellStandardError(reason.shown);
    // The row is on the disk before the outcome shows; a box about the record comes last, so
    // that the operation's own steps keep their order.
    const Outcome outcome = endedAs(ending.outcome);
    QString recordBox = recordEnding(ending.status, ending.box, outcome);
    if (recordBox.isNull())
        recordBox = std::exchange(m_recordBox, QString());
    m_view.showFailureReason(reason.shown);

    if (ending.setFirst)
        m_view.showControlSet(ending.set);
    if (!ending.status.isNull())
        m_view.showStatus(ending.status);
    if (ending.closeLink)
        CommPort_Close();
    if (!ending.box.isNull())
        m_view.showBox(ending.box);
    if (!ending.setFirst)
        m_view.showControlSet(ending.set);
    if (!recordBox.isNull())
        m_view.showBox(recordBox);
    return outcome;
}

void UnitSession::showStatus(const QString& text) {
    m_view.showStatus(text);
    m_deeds.status = text;
}
