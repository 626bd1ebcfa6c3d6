#include "app/Batch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "mainwindow/QM7_Cal_Main.h"
#include "operations/Texts.h"
#include "platform/Interruption.h"
#include "platform/StandardError.h"
#include "platform/cpdrv/PortMap.h"
#include "record/Csv.h"

using namespace Texts;

namespace {

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// How the step's operation ended, from what it wrote into its row.
int exitCodeOf(const BatchStep& step, const OperationRecord& operation) {
    const QString& status = operation.status;
    switch (step.kind) {
        case BatchStep::Kind::Check:
            if (status.startsWith(kConnectedBlank))
                return BatchExit::kDone;
            return status == kPortNotOpened ? BatchExit::kPortNotOpen : BatchExit::kUnitFailed;
        case BatchStep::Kind::Read:
            return status == kSettingsRead ? BatchExit::kDone : BatchExit::kUnitFailed;
        case BatchStep::Kind::Fs:
            if (status == kRewritten)
                return BatchExit::kDone;
            if (status == kFsTooLarge || status == kFsTooSmall ||
                operation.boxes.contains(kEnterFsValue))
                return BatchExit::kEntryRefused;
            return BatchExit::kUnitFailed;
        case BatchStep::Kind::Zero:
            return status == kZeroDone ? BatchExit::kDone : BatchExit::kUnitFailed;
        case BatchStep::Kind::Load:
            if (status == kLoadDoneBlank)
                return BatchExit::kDone;
            if (status == kLoadTooLong || status == kLoadNotANumber || status == kLoadBelowTenth ||
                status == kLoadAboveFs)
                return BatchExit::kEntryRefused;
            return BatchExit::kUnitFailed;
    }
    return BatchExit::kUnitFailed;
}

// Clicks the step's button, its box filled in first as a technician would.
void runStep(const BatchStep& step) {
    switch (step.kind) {
        case BatchStep::Kind::Check:
            return FormMain->CheckBtnClick(FormMain->CheckBtn);
        case BatchStep::Kind::Read:
            return FormMain->Button2Click(FormMain->Button2);
        case BatchStep::Kind::Fs:
            FormMain->EditFS->setText(step.value);
            return FormMain->Button1Click(FormMain->Button1);
        case BatchStep::Kind::Zero:
            return FormMain->Cal_Zero_BtnClick(FormMain->Cal_Zero_Btn);
        case BatchStep::Kind::Load:
            FormMain->Edit1->setText(step.value);
            return FormMain->CalBtnClick(FormMain->CalBtn);
    }
}

QJsonObject jsonLine(const BatchStep& step, bool ok, const OperationRecord& operation) {
    QJsonArray exchanges;
    for (const RecordedExchange& exchange : operation.exchanges)
        exchanges.append(QJsonObject{{QStringLiteral("command"), showBytes(exchange.command)},
                                     {QStringLiteral("reply"), replyField(exchange)}});
    const QString frequency = FormMain->EditSPS->text();
    return {
        {QStringLiteral("step"), step.given},
        {QStringLiteral("ok"), ok},
        {QStringLiteral("status"), FormMain->EditStatus->text()},
        {QStringLiteral("operation"), operation.operation},
        {QStringLiteral("port"), operation.port},
        {QStringLiteral("device"), operation.device},
        {QStringLiteral("model"), showBytes(operation.model)},
        {QStringLiteral("version"), showBytes(operation.version)},
        {QStringLiteral("frequency"), frequency == kDash ? QString() : frequency},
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
    // A box has no one to answer it: its text is one line on stderr, and the run goes on as
    // after OK.
    Application->sendBoxesTo([](const QString& text) { tellStandardError(printable(text)); });
    Interruption interruption;
    Application->CreateForm(FormMain);
    FormMain->setRecordPath(commandLine.recordPath);
    FormMain->useUnit(commandLine.unit);
    FormMain->useReference(commandLine.reference);
    // A signal ends a running wait as 終了 does: the line closed, the operation's row written.
    QObject::connect(&interruption, &Interruption::interrupted, FormMain, [] {
        if (FormMain)
            FormMain->QuitBtnClick(FormMain);
    });
    Application->ProcessMessages();  // what the window does once it runs: the record's look
    FormMain->ComboBox1->setCurrentIndex(run.port - 1);

    // The window allows nothing before a connection check.
    std::vector<BatchStep> steps = run.steps;
    if (steps.front().kind != BatchStep::Kind::Check)
        steps.insert(steps.begin(), BatchStep{BatchStep::Kind::Check, {}, QStringLiteral("check")});
    for (const BatchStep& step : steps) {
        if (interruption.exitCode())
            break;
        runStep(step);
        Application->ProcessMessages();  // a signal that came after the last wait
        const OperationRecord& operation = FormMain->lastOperation();
        const int code = exitCodeOf(step, operation);
        if (run.json)
            print(stdout, QString::fromUtf8(QJsonDocument(jsonLine(step, code == 0, operation))
                                                .toJson(QJsonDocument::Compact)) +
                              '\n');
        else
            print(stdout, QStringLiteral("%1: %2\n").arg(step.given, FormMain->EditStatus->text()));
        if (interruption.exitCode())
            break;
        if (code != BatchExit::kDone)
            return code;
    }
    return interruption.exitCode();
}
