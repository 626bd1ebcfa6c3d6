// Zero calibration: "SON", then "CZ", which the unit may take up to six seconds to answer.
#include "mainwindow/QM7_Cal_Main.h"
#include "operations/Operations.h"

namespace {

const QString kServiceOnError = QStringLiteral("コマンドエラー(1) ...");
const QString kStarted = QStringLiteral("ゼロ校正開始 ... ");
const QString kDone = QStringLiteral("ゼロ校正完了 ...");
const QString kFailed = QStringLiteral("ゼロ校正エラー ... ");  // the unit's reply follows

}  // namespace

void TFormMain::Cal_Zero_BtnClick(TObject*) {
    Disable_Buttons();
    QByteArray answer;
    if (!order(Qm7::kServiceOn, {}, answer)) {
        EditStatus->setText(kServiceOnError);
        Enable_Buttons_one();
        return;
    }
    EditStatus->setText(kStarted);
    Application->ProcessMessages();  // shows the text before the long wait
    if (!order(Qm7::kZeroCal, {}, answer)) {
        EditStatus->setText(kFailed + ReplyText(answer));
        Enable_Buttons_one();
        return;
    }
    EditStatus->setText(kDone);
    Enable_Buttons_etc();
}
