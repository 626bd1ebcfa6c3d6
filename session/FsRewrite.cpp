// FS setting rewrite: validate the typed value, then "SON" and "CFG" with six digits.
#include "session/DisplayForms.h"
#include "session/RecordFeed.h"
#include "session/Texts.h"
#include "session/UnitSession.h"

using namespace Texts;

namespace {

constexpr int kFsMin = 1000;
constexpr int kFsMax = 500000;

}  // namespace

Outcome UnitSession::fsRewrite(const QString& typed) {
    beginRecord(OperationKind::Fs);
    m_deeds.fsEntered = typed;
    int value = 0;
    try {
        value = StrToInt(typed);
    } catch (const EConvertError&) {
        return finish({.box = kEnterFsValue, .outcome = Outcome::EntryRefused});
    }
    if (value > kFsMax)
        return finish({.status = kFsTooLarge, .outcome = Outcome::EntryRefused});
    if (value < kFsMin)
        return finish({.status = kFsTooSmall, .outcome = Outcome::EntryRefused});
    m_view.showControlSet(ControlSet::Busy);
    QByteArray answer;
    if (!order(Qm7::kServiceOn, {}, answer))
        return finish({.status = kWriteServiceOnError, .set = ControlSet::Idle});
    // The digits come from the checked value, never from the typed text.
    const QString digits = sixDigitForm(value);
    if (!order(Qm7::kWriteFs, digits.toLatin1(), answer))
        return finish({.status = kWriteError, .set = ControlSet::Idle});
    return finish({.status = kRewritten,
                   .set = ControlSet::Connected,
                   .setFirst = true,
                   .outcome = Outcome::Done});
}
