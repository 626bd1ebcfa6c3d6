// Connection check and settings read: open the chosen port, identify the unit, read its settings.
#include "mainwindow/QM7_Cal_Main.h"
#include "operations/Operations.h"

namespace {

const QString kFatalComponent = QStringLiteral("致命的なエラーです:TCommPortDriver");
const QString kPortNotOpened = QStringLiteral("COMポートが開けません ...");
const QString kUnitError = QStringLiteral("QM7 ユニット 接続エラー");
const QString kUnitNotConfirmed = QStringLiteral("QM7 ユニットが確認できません");
const QString kFrequencyReadError = QStringLiteral("計測周波数の読出しエラーです ...");
const QString kConnected = QStringLiteral("QM7 ユニット接続確認できました : ");
const QString kSettingsRead = QStringLiteral("設定読出し完了 ...");

}  // namespace

void TFormMain::CheckBtnClick(TObject*) {
    Disable_Buttons();
    CommPort_Close();
    try {
        CommDriver = new TCommPortDriver(this);
    } catch (...) {
        CommDriver = nullptr;
    }
    if (!CommDriver) {
        ErrorMessageBox(kFatalComponent);
        Enable_Buttons_one();
        return;
    }
    SetCommPortNum();
    SetCommPortBaudRate();
    if (!CommDriver->Connect()) {
        EditStatus->setText(kPortNotOpened);
        CommPort_Close();
        Enable_Buttons_one();
        return;
    }
    EditCom->setText(ComPortName + " /" + ComBaudName);
    CommDriver->FlushBuffers(true, true);

    // Each step runs only when the one before succeeded: no "U?" after a failed "?", no "V?"
    // after a wrong model.
    QByteArray answer, model, version;
    const bool confirmed = order(Qm7::kAreYouThere, {}, answer) && query(Qm7::kModel, model) &&
                           model == Qm7::kModelName && query(Qm7::kVersion, version);
    if (!confirmed) {
        EditStatus->setText(kUnitError);
        CommPort_Close();
        ErrorMessageBox(kUnitNotConfirmed);
        Enable_Buttons_one();
        return;
    }
    if (!Read_SPS()) {
        EditStatus->setText(kFrequencyReadError);
        Enable_Buttons_one();
        return;
    }
    if (!Read_FS()) {
        EditStatus->setText(kStatusFsReadError);
        Enable_Buttons_one();
        return;
    }
    EditStatus->setText(kConnected + ReplyText(version));
    Enable_Buttons_etc();
}

void TFormMain::Button2Click(TObject*) {
    Disable_Buttons();
    if (!Read_SPS()) {
        EditStatus->setText(kFrequencyReadError);
        Enable_Buttons_one();
        return;
    }
    if (!Read_FS()) {
        EditStatus->setText(kStatusFsReadError);
        Enable_Buttons_one();
        return;
    }
    EditStatus->setText(kSettingsRead);
    Enable_Buttons_etc();
}

bool TFormMain::Read_SPS() {
    QByteArray reply;
    if (!query(Qm7::kFrequency, reply)) {
        EditSPS->setText(kDash);
        return false;
    }
    EditSPS->setText(ReplyText(reply));
    return true;
}

bool TFormMain::Read_FS() {
    QByteArray reply;
    if (query(Qm7::kFsValue, reply)) {
        try {
            // All six bytes count: a NUL among them makes the reply unconvertible, not shorter.
            FS_Value = StrToInt(FromShiftJis(reply));
            EditFS->setText(SixDigitForm(FS_Value));
            return true;
        } catch (const EConvertError& e) {
            // Shown, then handled as a failed read, so the window never stays busy.
            Application->ShowException(e);
        }
    }
    EditFS->setText(kDash);
    FS_Value = 0;
    return false;
}
