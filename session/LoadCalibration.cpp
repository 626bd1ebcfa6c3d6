// Load calibration: read the FS value afresh, check the load value against it, "SON", "CL".
#include "session/DisplayForms.h"
#include "session/RecordFeed.h"
#include "session/Texts.h"
#include "session/UnitSession.h"

using namespace Texts;

namespace {

constexpr int kEntryLength = 6;  // in Shift-JIS bytes: a full-width character counts two

}  // namespace

Outcome UnitSession::loadCalibration(const QString& typed) {
    beginRecord(OperationKind::Load);
    m_view.showControlSet(ControlSet::Busy);
    if (!Read_FS())
        return finish({.status = kFsReadError, .set = ControlSet::Idle});
    QString working = typed;
    m_deeds.loadEntered = working;
    if (ShiftJisLength(working) > kEntryLength)
        return finish({.status = kLoadTooLong,
                       .set = ControlSet::Connected,
                       .outcome = Outcome::EntryRefused});
    while (ShiftJisLength(working) < kEntryLength)
        working.prepend(QLatin1Char('0'));
    int load = 0;
    try {
        load = StrToInt(working);
    } catch (const EConvertError&) {
        return finish({.status = kLoadNotANumber,
                       .set = ControlSet::Connected,
                       .outcome = Outcome::EntryRefused});
    }
    if (load < FS_Value / 10)
        return finish({.status = kLoadBelowTenth,
                       .set = ControlSet::Connected,
                       .outcome = Outcome::EntryRefused});
    if (load > FS_Value)
        return finish({.status = kLoadAboveFs,
                       .set = ControlSet::Connected,
                       .outcome = Outcome::EntryRefused});
    // "CL" carries six characters; a value that needs more (a "D?" of "$F4240" lets 1000000
    // pass both limits) is refused like an entry that is too long.
    const QByteArray digits = sixDigitForm(load).toLatin1();
    if (digits.size() > kEntryLength)
        return finish({.status = kLoadTooLong,
                       .set = ControlSet::Connected,
                       .outcome = Outcome::EntryRefused});
    QByteArray answer;
    if (!order(Qm7::kServiceOn, {}, answer))
        return finish({.status = kServiceOnErrorBlank, .set = ControlSet::Idle});
    showStatus(kLoadStartedBlank);
    m_view.letEventsThrough();  // shows the text before the long wait
    // The digits come from the checked value, so a "+", a hex prefix or blanks in the entry
    // never reach the unit in place of the value.
    if (!order(Qm7::kLoadCal, digits, answer))
        return finish({.status = kLoadFailedBlank + replyText(answer), .set = ControlSet::Idle});
    return finish(
        {.status = kLoadDoneBlank, .set = ControlSet::Connected, .outcome = Outcome::Done});
}
