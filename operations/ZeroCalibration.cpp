// Zero calibration: "SON", then "CZ", which the unit may take up to six seconds to answer.
#include "mainwindow/QM7_Cal_Main.h"
#include "mainwindow/RecordFeed.h"
#include "operations/Operations.h"
#include "operations/Texts.h"

using namespace Texts;

void TFormMain::Cal_Zero_BtnClick(TObject*) {
    beginRecord(RecordedOperation::kZeroCalibration);
    Disable_Buttons();
    QByteArray answer;
    if (!order(Qm7::kServiceOn, {}, answer))
        return finish({.status = kServiceOnError, .set = ControlSet::Idle});
    showStatus(kZeroStartedBlank);
    Application->ProcessMessages();  // shows the text before the long wait
    if (!order(Qm7::kZeroCal, {}, answer))
        return finish({.status = kZeroFailedBlank + replyText(answer), .set = ControlSet::Idle});
    finish({.status = kZeroDone, .set = ControlSet::Connected});
}
