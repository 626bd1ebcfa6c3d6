// Connection check and settings read: open the chosen port, identify the unit, read its settings.
#include "mainwindow/QM7_Cal_Main.h"
#include "mainwindow/RecordFeed.h"
#include "operations/Operations.h"
#include "operations/Texts.h"

using namespace Texts;

void TFormMain::CheckBtnClick(TObject*) {
    beginRecord(RecordedOperation::kCheck);
    Disable_Buttons();
    CommPort_Close();
    try {
        CommDriver = new TCommPortDriver(this);
    } catch (...) {
        CommDriver = nullptr;
    }
    if (!CommDriver)
        return finish({.set = ControlSet::Idle, .box = kFatalComponent});
    SetCommPortNum();
    SetCommPortBaudRate();
    if (!CommDriver->Connect())
        return finish({.status = kPortNotOpened, .set = ControlSet::Idle, .closeLink = true});
    EditCom->setText(ComPortName + " /" + ComBaudName);
    CommDriver->FlushBuffers(true, true);

    // Each step runs only when the one before succeeded: no "U?" after a failed "?", no "V?"
    // after a wrong model.
    QByteArray answer, model, version;
    const bool confirmed = order(Qm7::kAreYouThere, {}, answer) && query(Qm7::kModel, model) &&
                           model == Qm7::kModelName && query(Qm7::kVersion, version);
    if (!confirmed)
        return finish({.status = kUnitError,
                       .set = ControlSet::Idle,
                       .closeLink = true,
                       .box = kUnitNotConfirmed});
    m_deeds.model = model;
    m_deeds.version = version;
    if (readSettings())
        finish({.status = kConnectedBlank + replyText(version), .set = ControlSet::Connected});
}

void TFormMain::Button2Click(TObject*) {
    beginRecord(RecordedOperation::kSettingsRead);
    Disable_Buttons();
    if (readSettings())
        finish({.status = kSettingsRead, .set = ControlSet::Connected});
}

bool TFormMain::readSettings() {
    if (!Read_SPS()) {
        finish({.status = kFrequencyReadError, .set = ControlSet::Idle});
        return false;
    }
    if (!Read_FS()) {
        finish({.status = kFsReadError, .set = ControlSet::Idle});
        return false;
    }
    return true;
}

bool TFormMain::Read_SPS() {
    QByteArray reply;
    if (!query(Qm7::kFrequency, reply)) {
        EditSPS->setText(kDash);
        return false;
    }
    EditSPS->setText(replyText(reply));
    return true;
}

bool TFormMain::Read_FS() {
    QByteArray reply;
    if (query(Qm7::kFsValue, reply)) {
        try {
            // All six bytes count: a NUL among them makes the reply unconvertible, not shorter.
            FS_Value = StrToInt(FromShiftJis(reply));
            EditFS->setText(sixDigitForm(FS_Value));
            m_deeds.fsRead = QString::number(FS_Value);
            return true;
        } catch (const EConvertError& e) {
            // Shown, then handled as a failed read, so the window never stays busy. Every
            // caller then ends in the read error; the row says so before the box shows, and a
            // box about that row waits for the end, where every operation shows it.
            const QString box = QString::fromUtf8(e.what());
            m_recordBox = recordEnding(kFsReadError, box);
            Application->ShowException(e);
        }
    }
    EditFS->setText(kDash);
    FS_Value = 0;
    return false;
}
