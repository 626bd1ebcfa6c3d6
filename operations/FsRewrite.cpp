// FS setting rewrite: validate the typed value, then "SON" and "CFG" with six digits.
#include "mainwindow/QM7_Cal_Main.h"
#include "mainwindow/RecordFeed.h"
#include "operations/Operations.h"
#include "operations/Texts.h"

using namespace Texts;

namespace {

constexpr int kFsMin = 1000;
constexpr int kFsMax = 500000;

}  // namespace

void TFormMain::Button1Click(TObject*) {
    beginRecord(RecordedOperation::kFsRewrite);
    m_deeds.fsEntered = EditFS->text();
    int value = 0;
    try {
        value = StrToInt(EditFS->text());
    } catch (const EConvertError&) {
        return finish({.box = kEnterFsValue});
    }
    if (value > kFsMax)
        return finish({.status = kFsTooLarge});
    if (value < kFsMin)
        return finish({.status = kFsTooSmall});
    Disable_Buttons();
    QByteArray answer;
    if (!order(Qm7::kServiceOn, {}, answer))
        return finish({.status = kWriteServiceOnError, .set = ControlSet::Idle});
    // The digits come from the checked value, never from the typed text.
    const QString digits = sixDigitForm(value);
    if (!order(Qm7::kWriteFs, digits.toLatin1(), answer))
        return finish({.status = kWriteError, .set = ControlSet::Idle});
    finish({.status = kRewritten, .set = ControlSet::Connected, .setFirst = true});
}
