#include "app/Batch.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <exception>

#include "platform/Interruption.h"
#include "platform/StandardError.h"
#include "platform/cpdrv/PortMap.h"
#include "record/Csv.h"
#include "session/Texts.h"
#include "session/UnitSession.h"

namespace {

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// The session's view in a run from a script: the status line is kept for the step's output, a
// box has no one to answer it and becomes one line on standard error (the run goes on as after
// OK), and nothing else is shown.
class HeadlessView : public SessionView {
public:
    QString status = Texts::kChoosePort;

    void showControlSet(ControlSet) override {}
    void showStatus(const QString& text) override { status = text; }
    void showPort(const QString&) override {}
    void showFs(const QString&) override {}
    void showFrequency(const QString&) override {}
    void showBox(const QString& text) override { tellStandardError(printable(text)); }
    bool showsBoxes() const override { return true; }
    void showFailureReason(const QString&) override {}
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

Outcome runStep(UnitSession& session, int port, const BatchStep& step) {
    switch (step.kind) {
        case BatchStep::Kind::Check:
            return session.connectionCheck(port);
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

QJsonObject jsonLine(const BatchStep& step, bool ok, const QString& status,
                     const UnitSession& session) {
    const OperationRecord& operation = session.lastOperation();
    QJsonArray exchanges;
    for (const RecordedExchange& exchange : operation.exchanges)
        exchanges.append(QJsonObject{{QStringLiteral("command"), showBytes(exchange.command)},
                                     {QStringLiteral("reply"), replyField(exchange)}});
    return {
        {QStringLiteral("step"), step.given},
        {QStringLiteral("ok"), ok},
        {QStringLiteral("status"), status},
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
        {QStringLiteral("reason"), operation.reason},
        {QStringLiteral("exchanges"), exchanges},
        {QStringLiteral("unit"), operation.unit},
        {QStringLiteral("reference"), operation.reference},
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
    for (const BatchStep& step : steps) {
        if (interruption.exitCode())
            break;
        Outcome outcome = Outcome::UnitFailed;
        try {
            outcome = runStep(session, run.port, step);
        } catch (const std::exception& e) {
            // As the window's handlers: the exception is said, and the run ends as failed.
            tellStandardError(printable(QStringLiteral("%1: %2").arg(step.given, e.what())));
            return BatchExit::kUnitFailed;
        }
        QCoreApplication::processEvents();  // a signal that came after the last wait
        const int code = exitCodeOf(outcome);
        if (run.json)
            print(stdout,
                  QString::fromUtf8(QJsonDocument(jsonLine(step, code == 0, view.status, session))
                                        .toJson(QJsonDocument::Compact)) +
                      '\n');
        else
            print(stdout, QStringLiteral("%1: %2\n").arg(step.given, view.status));
        if (interruption.exitCode())
            break;
        if (code != BatchExit::kDone)
            return code;
    }
    return interruption.exitCode();
}
