// Load calibration: read the FS value afresh, check the load value against it, "SON", "CL".
#include "mainwindow/QM7_Cal_Main.h"
#include "mainwindow/RecordFeed.h"
#include "operations/Operations.h"
#include "operations/Texts.h"

using namespace Texts;

namespace {

constexpr int kEntryLength = 6;  // in Shift-JIS bytes: a full-width character counts two

}  // namespace

void TFormMain::CalBtnClick(TObject*) {
    beginRecord(RecordedOperation::kLoadCalibration);
    Disable_Buttons();
    if (!Read_FS())
        return finish({.status = kFsReadError, .set = ControlSet::Idle});
    QString working = Edit1->text();
    m_deeds.loadEntered = working;
    if (ShiftJisLength(working) > kEntryLength)
        return finish({.status = kLoadTooLong, .set = ControlSet::Connected});
    while (ShiftJisLength(working) < kEntryLength)
        working.prepend(QLatin1Char('0'));
    int load = 0;
    try {
        load = StrToInt(working);
    } catch (const EConvertError&) {
        return finish({.status = kLoadNotANumber, .set = ControlSet::Connected});
    }
    if (load < FS_Value / 10)
        return finish({.status = kLoadBelowTenth, .set = ControlSet::Connected});
    if (load > FS_Value)
        return finish({.status = kLoadAboveFs, .set = ControlSet::Connected});
    // "CL" carries six characters; a value that needs more (a "D?" of "$F4240" lets 1000000
    // pass both limits) is refused like an entry that is too long.
    const QByteArray digits = sixDigitForm(load).toLatin1();
    if (digits.size() > kEntryLength)
        return finish({.status = kLoadTooLong, .set = ControlSet::Connected});
    QByteArray answer;
    if (!order(Qm7::kServiceOn, {}, answer))
        return finish({.status = kServiceOnErrorBlank, .set = ControlSet::Idle});
    showStatus(kLoadStartedBlank);
    Application->ProcessMessages();  // shows the text before the long wait
    // The digits come from the checked value, so a "+", a hex prefix or blanks in the entry
    // never reach the unit in place of the value.
    if (!order(Qm7::kLoadCal, digits, answer))
        return finish({.status = kLoadFailedBlank + replyText(answer), .set = ControlSet::Idle});
    finish({.status = kLoadDoneBlank, .set = ControlSet::Connected});
}
