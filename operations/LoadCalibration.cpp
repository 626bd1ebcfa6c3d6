// Load calibration: read the FS value afresh, check the load value against it, "SON", "CL".
#include "mainwindow/QM7_Cal_Main.h"
#include "operations/Operations.h"

namespace {

constexpr int kEntryLength = 6;  // in Shift-JIS bytes: a full-width character counts two

const QString kTooLong = QStringLiteral("荷重校正値は '６桁' にしてください ...");
const QString kNotANumber = QStringLiteral("荷重校正値が正しくありません ...");
const QString kBelowTenth =
    QStringLiteral("校正時の荷重値はＦＳ荷重値の1/10以上にしてください ...");
const QString kAboveFs = QStringLiteral("校正時の荷重値はＦＳ荷重値を越えない値にしてください ...");
const QString kServiceOnError = QStringLiteral("コマンドエラー(1) ... ");
const QString kStarted = QStringLiteral("荷重校正開始 ... ");
const QString kDone = QStringLiteral("荷重校正完了 ... ");
const QString kFailed = QStringLiteral("荷重校正エラー ... ");  // the unit's reply follows

}  // namespace

void TFormMain::CalBtnClick(TObject*) {
    Disable_Buttons();
    if (!Read_FS()) {
        EditStatus->setText(kStatusFsReadError);
        Enable_Buttons_one();
        return;
    }
    QString working = Edit1->text();
    if (ShiftJisLength(working) > kEntryLength) {
        EditStatus->setText(kTooLong);
        Enable_Buttons_etc();
        return;
    }
    while (ShiftJisLength(working) < kEntryLength)
        working.prepend(QLatin1Char('0'));
    int load = 0;
    try {
        load = StrToInt(working);
    } catch (const EConvertError&) {
        EditStatus->setText(kNotANumber);
        Enable_Buttons_etc();
        return;
    }
    if (load < FS_Value / 10) {
        EditStatus->setText(kBelowTenth);
        Enable_Buttons_etc();
        return;
    }
    if (load > FS_Value) {
        EditStatus->setText(kAboveFs);
        Enable_Buttons_etc();
        return;
    }
    QByteArray answer;
    if (!order(Qm7::kServiceOn, {}, answer)) {
        EditStatus->setText(kServiceOnError);
        Enable_Buttons_one();
        return;
    }
    EditStatus->setText(kStarted);
    Application->ProcessMessages();  // shows the text before the long wait
    // The digits come from the checked value, so a "+", a hex prefix or blanks in the entry
    // never reach the unit in place of the value.
    if (!order(Qm7::kLoadCal, SixDigitForm(load).toLatin1(), answer)) {
        EditStatus->setText(kFailed + ReplyText(answer));
        Enable_Buttons_one();
        return;
    }
    EditStatus->setText(kDone);
    Enable_Buttons_etc();
}
