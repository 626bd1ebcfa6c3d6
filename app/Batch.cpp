#include "app/Batch.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdio>
#include <exception>

#include "platform/Interruption.h"
#include "platform/Language.h"

#include "platform/StandardError.h"
#include "platform/TerminalText.h"
#include "platform/rtl/SysUtils.h"
#include "record/Csv.h"
#include "session/Texts.h"
#include "session/UnitSession.h"

namespace {

// How long a step waits for its row to reach the disk before it counts as not recorded.
constexpr std::chrono::seconds kRowPatience{10};

// Standard output, each line written whole and flushed; once a line is lost (a closed stream, a
// reader gone, a full disk) the run says so once on standard error and its exit code tells.
class Output {
public:
    void line(const QString& text) {
        const QByteArray bytes = standardStreamLine(text);
        errno = 0;
        const bool written = std::fputs(bytes.constData(), stdout) >= 0 && std::fflush(stdout) == 0;
        if (written || m_lost)
            return;
        m_lost = true;
        tellStandardError(
            Language::translate("Batch", "standard output cannot be written (%1); the run goes on")
                .arg(SysErrorMessage(errno ? errno : EIO)));
    }
    bool lost() const { return m_lost; }

private:
    bool m_lost = false;
};

// The session's view in a run from a script: the status line is kept for the step's output, a
// box has no one to answer it and becomes one line on standard error (the run goes on as after
// OK), and nothing else is shown.
class HeadlessView : public SessionView {
public:
    QString status = Texts::kChoosePort;  // as the window's status line would show it
    QString stepText;  // what this step said: its last status, else its first box
    QString reason;    // why this step failed, as the window's tooltip says it

    void beginStep() {
        stepText.clear();
        reason.clear();
    }
    void showControlSet(ControlSet) override {}
    void showStatus(const QString& text) override { status = stepText = text; }
    void showPort(const QString&) override {}
    void showFs(const QString&) override {}
    void showFrequency(const QString&) override {}
    void showBox(const QString& text) override {
        tellStandardError(showText(text));
        if (stepText.isEmpty())
            stepText = text;
    }
    bool showsBoxes() const override { return true; }
    void showFailureReason(const QString& why) override { reason = why; }
    void showLabels(const QString&, const QString&) override {}
    void letEventsThrough() override { QCoreApplication::processEvents(); }
};

int exitCodeOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::Done:
            return BatchExit::kDone;
        case Outcome::PortNotOpened:
            return BatchExit::kPortNotOpen;
        case Outcome::EntryRefused:
            return BatchExit::kEntryRefused;
        case Outcome::UnitFailed:
        case Outcome::Interrupted:  // the signal's own code follows
            break;
    }
    return BatchExit::kUnitFailed;
}

Outcome runStep(UnitSession& session, const BatchRun& run, const BatchStep& step) {
    switch (step.kind) {
        case BatchStep::Kind::Check:
            return run.device.isEmpty() ? session.connectionCheck(run.port)
                                        : session.connectionCheck(run.device);
        case BatchStep::Kind::Read:
            return session.settingsRead();
        case BatchStep::Kind::Fs:
            return session.fsRewrite(step.value);
        case BatchStep::Kind::Zero:
            return session.zeroCalibration();
        case BatchStep::Kind::Load:
            return session.loadCalibration(step.value);
    }
    return Outcome::UnitFailed;
}

QJsonObject jsonLine(const BatchStep& step, bool ok, const HeadlessView& view,
                     const UnitSession& session, const WrittenRow& row) {
    const OperationRecord& operation = session.lastOperation();
    QJsonArray exchanges;
    for (const RecordedExchange& exchange : operation.exchanges)
        exchanges.append(QJsonObject{{QStringLiteral("command"), showBytes(exchange.command)},
                                     {QStringLiteral("reply"), replyField(exchange)}});
    return {
        {QStringLiteral("step"), step.given},
        {QStringLiteral("ok"), ok},
        {QStringLiteral("status"), view.status},
        {QStringLiteral("operation"), operation.operation},
        {QStringLiteral("port"), operation.port},
        {QStringLiteral("device"), operation.device},
        {QStringLiteral("model"), showBytes(operation.model)},
        {QStringLiteral("version"), showBytes(operation.version)},
        {QStringLiteral("frequency"), session.frequency()},
        {QStringLiteral("fs_read"), operation.fsRead},
        {QStringLiteral("fs_entered"), operation.fsEntered},
        {QStringLiteral("fs_written"), operation.fsWritten},
        {QStringLiteral("load_entered"), operation.loadEntered},
        {QStringLiteral("load_sent"), operation.loadSent},
        {QStringLiteral("boxes"), QJsonArray::fromStringList(operation.boxes)},
        // The line's own reason as the row has it, else what became of the exchange that failed.
        // Both in English, as programs read them; the tooltip's is the user's language.
        {QStringLiteral("reason"), !operation.reason.isEmpty() ? operation.reason
                                   : view.reason.isEmpty()     ? QString()
                                                               : session.lastFailureReason()},

        {QStringLiteral("exchanges"), exchanges},
        {QStringLiteral("unit"), operation.unit},
        {QStringLiteral("reference"), operation.reference},
        {QStringLiteral("recorded"), row.recorded},
        {QStringLiteral("row"), row.number},
        {QStringLiteral("hash"), row.hash},
    };
}

}  // namespace

int runBatch(const CommandLine& commandLine) {
    const BatchRun& run = *commandLine.batch;
    Interruption interruption;
    HeadlessView view;
    UnitSession session(view);
    session.setRecordPath(commandLine.recordPath);
    session.useUnit(commandLine.unit);
    session.useReference(commandLine.reference);
    // A signal ends a running wait as 終了 does: the line closed, the operation's row written.
    QObject::connect(&interruption, &Interruption::interrupted, &session,
                     [&session] { session.interrupt(); });
    session.openRecord();

    // The window allows nothing before a connection check.
    std::vector<BatchStep> steps = run.steps;
    if (steps.front().kind != BatchStep::Kind::Check)
        steps.insert(steps.begin(), BatchStep{BatchStep::Kind::Check, {}, QStringLiteral("check")});
    Output output;
    bool rowLost = false;
    int code = BatchExit::kDone;
    for (const BatchStep& step : steps) {
        if (interruption.exitCode())
            break;
        view.beginStep();
        Outcome outcome = Outcome::UnitFailed;
        try {
            outcome = runStep(session, run, step);
        } catch (const std::exception& e) {
            // As the window's handlers: the exception is said, and the run ends as failed.
            tellStandardError(showText(QStringLiteral("%1: %2").arg(step.given, e.what())));
            return BatchExit::kUnitFailed;
        }
        QCoreApplication::processEvents();  // a signal that came after the last wait
        code = exitCodeOf(outcome);
        const WrittenRow row = session.lastWritten(kRowPatience);
        rowLost = rowLost || (session.keepsRecord() && !row.recorded);
        // A program reads the same values from the JSON; a person's terminal gets nothing raw.
        if (run.json)
            output.line(terminalSafeJson(
                QString::fromUtf8(QJsonDocument(jsonLine(step, code == 0, view, session, row))
                                      .toJson(QJsonDocument::Compact))));
        else
            output.line(QStringLiteral("%1: %2").arg(step.given, showText(view.stepText)));
        if (interruption.exitCode() || code != BatchExit::kDone)
            break;
    }
    if (interruption.exitCode())
        return interruption.exitCode();
    // The unit's own failure comes first; work done whose output or row was lost comes next.
    if (code == BatchExit::kDone && (output.lost() || rowLost))
        return BatchExit::kLost;
    return code;
}
