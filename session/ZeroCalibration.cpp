// Zero calibration: "SON", then "CZ", which the unit may take up to six seconds to answer.
#include "session/DisplayForms.h"
#include "session/RecordFeed.h"
#include "session/Texts.h"
#include "session/UnitSession.h"

using namespace Texts;

Outcome UnitSession::zeroCalibration() {
    beginRecord(OperationKind::Zero);
    m_view.showControlSet(ControlSet::Busy);
    QByteArray answer;
    if (!order(Qm7::kServiceOn, {}, answer))
        return finish({.status = kServiceOnError, .set = ControlSet::Idle});
    showStatus(kZeroStartedBlank);
    m_view.letEventsThrough();  // shows the text before the long wait
    if (!order(Qm7::kZeroCal, {}, answer))
        return finish({.status = kZeroFailedBlank + replyText(answer), .set = ControlSet::Idle});
    return finish({.status = kZeroDone, .set = ControlSet::Connected, .outcome = Outcome::Done});
}
