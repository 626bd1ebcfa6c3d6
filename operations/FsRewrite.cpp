// FS setting rewrite: validate the typed value, then "SON" and "CFG" with six digits.
#include "mainwindow/QM7_Cal_Main.h"
#include "operations/Operations.h"

namespace {

constexpr int kFsMin = 1000;
constexpr int kFsMax = 500000;

const QString kEnterValue = QStringLiteral("ＦＳ表示値に値を入力してください");
const QString kTooLarge = QStringLiteral("ＦＳ表示値が大きすぎます ...");
const QString kTooSmall = QStringLiteral("ＦＳ表示値が小さすぎます ...");
const QString kServiceOnError = QStringLiteral("書込みコマンドエラー(1) ...");
const QString kWriteError = QStringLiteral("書込みコマンドエラー(2) ...");
const QString kRewritten = QStringLiteral("設定書き換え完了 ...");

}  // namespace

void TFormMain::Button1Click(TObject*) {
    int value = 0;
    try {
        value = StrToInt(EditFS->text());
    } catch (const EConvertError&) {
        ErrorMessageBox(kEnterValue);
        return;
    }
    if (value > kFsMax) {
        EditStatus->setText(kTooLarge);
        return;
    }
    if (value < kFsMin) {
        EditStatus->setText(kTooSmall);
        return;
    }
    Disable_Buttons();
    QByteArray answer;
    if (!order(Qm7::kServiceOn, {}, answer)) {
        EditStatus->setText(kServiceOnError);
        Enable_Buttons_one();
        return;
    }
    // The digits come from the checked value, never from the typed text.
    if (!order(Qm7::kWriteFs, SixDigitForm(value).toLatin1(), answer)) {
        EditStatus->setText(kWriteError);
        Enable_Buttons_one();
        return;
    }
    Enable_Buttons_etc();
    EditStatus->setText(kRewritten);
}
