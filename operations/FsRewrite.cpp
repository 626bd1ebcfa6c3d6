// FS setting rewrite: validate the typed value, then "SON" and "CFG" with six digits.
#include "mainwindow/QM7_Cal_Main.h"
#include "operations/Operations.h"
#include "operations/StatusTexts.h"

using namespace Texts;

namespace {

constexpr int kFsMin = 1000;
constexpr int kFsMax = 500000;

}  // namespace

void TFormMain::Button1Click(TObject*) {
    m_record.begin(RecordedOperation::kFsRewrite);
    m_record.current().fsEntered = EditFS->text();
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
    const QString digits = SixDigitForm(value);
    const bool written = order(Qm7::kWriteFs, digits.toLatin1(), answer);
    if (m_record.lastCommandWentOut())
        m_record.current().fsWritten = digits;
    if (!written)
        return finish({.status = kWriteError, .set = ControlSet::Idle});
    finish({.status = kRewritten, .set = ControlSet::Connected, .setFirst = true});
}
