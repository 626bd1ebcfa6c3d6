/*
 * Narrows a unit's operations to a period of days and judges from those alone whether they
 * complete a calibration. selectOperations runs first: it settles the period, copies the rows
 * inside it and keeps the last FS value read before them. verdictOf then takes that selection and
 * splits it at the last FS rewrite, looking before it for the value as found and after it for the
 * zero and load calibrations. Both rely on the operations standing in the order of the record,
 * oldest first.
 */
#include "report/Selection.h"

#include <QDate>

#include "platform/Language.h"

namespace {

const QString kFsRewrite = QStringLiteral("設定書換え");
const QString kZero = QStringLiteral("ゼロ校正");
const QString kLoad = QStringLiteral("荷重校正");

bool isCalibration(const UnitOperation& op) {
    return op.operation == kZero || op.operation == kLoad;
}

// An operation that was announced but never finished counts as not succeeded, just like a failed
// one.
bool succeededOp(const UnitOperation& op) {
    return op.outcome == UnitOperation::Outcome::Succeeded;
}

}  // namespace

// why is written only when nothing is returned, and must then point to a string. asked.all wins
// over any days given with it.
std::optional<Selection> selectOperations(const UnitRows& rows, const SelectionAsked& asked,
                                          QString* why) {
    Selection selection;
    const std::vector<UnitOperation>& all = rows.operations;
    if (asked.all) {
        selection.how = QStringLiteral("all");
    } else if (!asked.from.isEmpty() || !asked.to.isEmpty()) {
        selection.how = QStringLiteral("days");
        selection.first = asked.from;
        selection.last = asked.to;
    } else {
        // The day of the last successful calibration; without one, the day of the last row, so
        // that the report says what is missing.
        selection.how = QStringLiteral("last calibration day");
        // With a successful zero calibration on 2024-03-05 and a failed load calibration on
        // 2024-03-07 as the last row, the day is 2024-03-05.
        QString day = all.empty() ? QString() : all.back().date();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (isCalibration(*it) && succeededOp(*it)) {
                day = it->date();
                break;
            }
        }
        selection.first = selection.last = day;
    }
    for (const UnitOperation& op : all) {
        const QString day = op.date();
        // Days are compared as text, which gives calendar order only because yyyy-MM-dd has fixed
        // widths. An empty bound leaves that side open.
        const bool in = asked.all || ((selection.first.isEmpty() || day >= selection.first) &&
                                      (selection.last.isEmpty() || day <= selection.last));
        if (in)
            selection.ops.push_back(op);
        else if (selection.ops.empty() && !op.fsRead.isEmpty())
            selection.fsBefore = op.fsRead;
    }
    if (selection.ops.empty()) {
        // A single day is tested first, or the last branch would word it as a period from a day to
        // the same day.
        if (selection.first == selection.last && !selection.first.isEmpty())
            *why =
                Language::translate("Selection", "no rows of the unit on %1").arg(selection.first);
        else if (selection.first.isEmpty() && selection.last.isEmpty())
            *why = Language::translate("Selection", "no rows of the unit");
        else if (selection.first.isEmpty())
            *why = Language::translate("Selection", "no rows of the unit up to %1")
                       .arg(selection.last);
        else if (selection.last.isEmpty())
            *why = Language::translate("Selection", "no rows of the unit from %1 on")
                       .arg(selection.first);
        else
            *why = Language::translate("Selection", "no rows of the unit from %1 to %2")
                       .arg(selection.first, selection.last);
        return std::nullopt;
    }
    // An open end takes the day of the outermost row selected, so the period is filled in on both
    // sides.
    if (selection.first.isEmpty() || asked.all)
        selection.first = selection.ops.front().date();
    if (selection.last.isEmpty() || asked.all)
        selection.last = selection.ops.back().date();
    return selection;
}

CalibrationVerdict verdictOf(const Selection& selection) {
    CalibrationVerdict verdict;
    const std::vector<UnitOperation>& ops = selection.ops;
    // The last FS rewrite that may have reached the unit; a refused entry sent nothing.
    int rewrite = -1;
    // A rewrite that failed or broke off still counts, since the unit may have taken the new
    // value. With none, rewrite stays -1 and the calibration search below starts at index 0.
    for (int i = 0; i < int(ops.size()); ++i) {
        if (ops[std::size_t(i)].operation == kFsRewrite && !ops[std::size_t(i)].entryRefused)
            rewrite = i;
    }
    // As found: the value read before the rewrite (or before anything else in the selection).
    verdict.asFound = selection.fsBefore;
    // With a rewrite the last value read before it wins, without one the first. Reads of 100 and
    // then 200 give 200 if a rewrite follows them, but 100 if there is none.
    for (int i = 0; i < (rewrite < 0 ? int(ops.size()) : rewrite); ++i) {
        if (!ops[std::size_t(i)].fsRead.isEmpty()) {
            verdict.asFound = ops[std::size_t(i)].fsRead;
            if (rewrite < 0)
                break;
        }
    }
    const UnitOperation* zero = nullptr;
    const UnitOperation* load = nullptr;
    // A later attempt replaces an earlier one of its kind, so a failure after a success takes the
    // success away. Refused entries are passed over because they sent nothing to the unit.
    for (std::size_t i = std::size_t(rewrite + 1); i < ops.size(); ++i) {
        const UnitOperation& op = ops[i];
        if (op.entryRefused)
            continue;
        if (op.operation == kZero)
            zero = &op;
        if (op.operation == kLoad)
            load = &op;
    }
    const QString after =
        rewrite < 0
            ? QString()
            : QStringLiteral(" after the last FS rewrite (%1)").arg(ops[std::size_t(rewrite)].time);
    // A failed rewrite keeps the calibration from being completed even when both calibrations
    // after it succeeded.
    if (rewrite >= 0 && !succeededOp(ops[std::size_t(rewrite)]))
        verdict.missing << QStringLiteral("the last FS rewrite failed (%1)")
                               .arg(ops[std::size_t(rewrite)].time);
    if (!zero)
        verdict.missing << QStringLiteral("no zero calibration") + after;
    else if (!succeededOp(*zero))
        verdict.missing << QStringLiteral("the last zero calibration failed (%1)").arg(zero->time);
    if (!load)
        verdict.missing << QStringLiteral("no load calibration") + after;
    else if (!succeededOp(*load))
        verdict.missing << QStringLiteral("the last load calibration failed (%1)").arg(load->time);
    // Whatever speaks against completion has to be in missing before this line.
    verdict.completed = verdict.missing.isEmpty();
    if (zero && succeededOp(*zero))
        verdict.zeroTime = zero->time;
    // A failed load calibration leaves these fields empty, though its FS value may still serve as
    // the value as left.
    if (load && succeededOp(*load)) {
        verdict.loadTime = load->time;
        verdict.loadSent = load->loadSent;
        verdict.reference = load->reference;
    }
    // As left: read afresh by the last calibration, else what the rewrite wrote.
    if (load && !load->fsRead.isEmpty())
        verdict.asLeft = load->fsRead;
    else if (rewrite >= 0)
        verdict.asLeft = ops[std::size_t(rewrite)].fsWritten;
    else if (zero)
        verdict.asLeft = zero->fsRead;
    return verdict;
}

// The four characters go in any mix and order, from the end only: "Done. .." becomes "Done", and a
// text of nothing else becomes empty.
QString trimmedStatus(const QString& status) {
    qsizetype end = status.size();
    while (end > 0 && (status[end - 1] == u'.' || status[end - 1] == u' ' ||
                       status[end - 1] == u'\u3000' || status[end - 1] == u'…'))
        --end;
    return status.left(end);
}
