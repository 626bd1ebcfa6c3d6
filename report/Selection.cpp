/*
 * Narrows a unit's operations to a span of days and judges from them whether its calibration is
 * complete. selectOperations settles the span, copies the matching operations and passes the
 * copies to markSelection, so the marks depend on nothing outside the span. verdictOf then reads
 * the finished Selection without changing it. Both the marks and the verdict decide what came
 * before, after or last by index, not by time, so the operations must stay in record order.
 */
#include "report/Selection.h"

#include <QDate>

#include "platform/Language.h"

namespace {

bool isCalibration(const UnitOperation& op) {
    return op.is(OperationKind::Zero) || op.is(OperationKind::Load);
}

// An FS display value as a number reads, whether read ("20000") or sent ("020000").
QString fsNumber(const QString& value) {
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok ? QString::number(n) : value;
}

// Whether the operation may have changed the unit: a change that went out (or was about to).
bool mayHaveChanged(const UnitOperation& op) {
    // changeSent lets a failed operation count as well, since its command may have reached the
    // unit before the failure. A change announced without a result has it too, because its row
    // already names the command.
    return (op.is(OperationKind::Fs) || isCalibration(op)) && (op.done() || op.changeSent);
}

}  // namespace

// asked.all wins over the days, and the days win over the default. why is written only when
// nothing is returned.
std::optional<Selection> selectOperations(const UnitRows& rows, const SelectionAsked& asked,
                                          const QString& record, QString* why) {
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
        QString day = all.empty() ? QString() : all.back().date();
        // Walking back meets the newest success first. With a zero calibration done on the 2nd and
        // only failures on the 3rd, the day is the 2nd, and those failures fall outside the
        // selection.
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (isCalibration(*it) && it->done()) {
                day = it->date();
                break;
            }
        }
        selection.first = selection.last = day;
    }
    for (const UnitOperation& op : all) {
        const QString day = op.date();
        // The days compare correctly as text because yyyy-MM-dd puts the year first and pads with
        // zeros.
        const bool in = asked.all || ((selection.first.isEmpty() || day >= selection.first) &&
                                      (selection.last.isEmpty() || day <= selection.last));
        if (in)
            selection.ops.push_back(op);
    }
    markSelection(selection.ops);
    if (selection.ops.empty()) {
        // One whole sentence each: the words around the days and the record differ by language.
        if (selection.first == selection.last && !selection.first.isEmpty())
            *why = Language::translate("Selection",
                                       "no rows of the unit on %1 in %2, so no report is made")
                       .arg(selection.first, record);
        else if (selection.first.isEmpty() && selection.last.isEmpty())
            *why =
                Language::translate("Selection", "no rows of the unit in %1, so no report is made")
                    .arg(record);
        else if (selection.first.isEmpty())
            *why = Language::translate("Selection",
                                       "no rows of the unit up to %1 in %2, so no report is made")
                       .arg(selection.last, record);
        else if (selection.last.isEmpty())
            *why = Language::translate("Selection",
                                       "no rows of the unit from %1 on in %2, so no report is made")
                       .arg(selection.first, record);
        else
            *why = Language::translate(
                       "Selection", "no rows of the unit from %1 to %2 in %3, so no report is made")
                       .arg(selection.first, selection.last, record);
        return std::nullopt;
    }
    // An open end takes the day of the outermost operation found. This must follow the empty
    // check, since front() and back() need at least one operation.
    if (selection.first.isEmpty() || asked.all)
        selection.first = selection.ops.front().date();
    if (selection.last.isEmpty() || asked.all)
        selection.last = selection.ops.back().date();
    return selection;
}

void markSelection(std::vector<UnitOperation>& ops) {
    // Indexes, -1 for no success. Zero done at 0, load done at 1 and zero failed at 2 give a
    // lastSuccess of 0, so the failure is flagged; a further zero done at 3 would make it
    // superseded instead. With one kind successful the larger index is that one, and with none
    // nothing is flagged.
    int lastZero = -1, lastLoad = -1;
    for (int i = 0; i < int(ops.size()); ++i) {
        UnitOperation& op = ops[std::size_t(i)];
        // Cleared first, so that marking the same operations again, or a part of them, leaves no
        // old mark behind.
        op.lastZero = op.lastLoad = op.flagged = op.superseded = false;
        if (op.done() && op.is(OperationKind::Zero))
            lastZero = i;
        if (op.done() && op.is(OperationKind::Load))
            lastLoad = i;
    }
    if (lastZero >= 0)
        ops[std::size_t(lastZero)].lastZero = true;
    if (lastLoad >= 0)
        ops[std::size_t(lastLoad)].lastLoad = true;
    // After the earlier of the two, a failure leaves the unit's calibration in doubt.
    const int lastSuccess =
        lastZero < 0 || lastLoad < 0 ? std::max(lastZero, lastLoad) : std::min(lastZero, lastLoad);
    // The kind's numeric value is the index, so it must stay below 5; a further kind needs a
    // longer vector.
    std::vector<bool> doneLater(5, false);  // by kind, walking back
    for (int i = int(ops.size()) - 1; i >= 0; --i) {
        UnitOperation& op = ops[std::size_t(i)];
        if (!op.kind)
            continue;
        const auto k = std::size_t(*op.kind);
        if (op.failed()) {
            op.superseded = doneLater[k];
            op.flagged = !op.superseded && lastSuccess >= 0 && i > lastSuccess;
        }
        if (op.done())
            doneLater[k] = true;
    }
}

CalibrationVerdict verdictOf(const Selection& selection) {
    CalibrationVerdict verdict;
    const std::vector<UnitOperation>& ops = selection.ops;
    // rewrite becomes the last FS operation that may have reached the unit, even a failed one;
    // calibrations before it no longer count.
    int rewrite = -1, firstChange = -1;
    for (int i = 0; i < int(ops.size()); ++i) {
        const UnitOperation& op = ops[std::size_t(i)];
        verdict.notClassified += op.classified() ? 0 : 1;
        if (!mayHaveChanged(op))
            continue;
        if (firstChange < 0)
            firstChange = i;
        if (op.is(OperationKind::Fs))
            rewrite = i;
    }
    // As found: read before anything changed the unit (a load calibration reads before it sends).
    // As left: what the unit holds after the last change, where the selection knows it.
    std::optional<QString> known;
    for (int i = 0; i < int(ops.size()); ++i) {
        const UnitOperation& op = ops[std::size_t(i)];
        if (!op.classified())
            continue;
        // The reading is taken before the written value, so a successful rewrite overrides its own
        // reading. A read of "20000" and then a rewrite done with "010000" give asFound 20000 and
        // asLeft 10000. Had the rewrite failed after sending, asLeft would be empty until a later
        // reading.
        if (!op.fsRead.isEmpty()) {
            if (verdict.asFound.isEmpty() && (firstChange < 0 || i <= firstChange))
                verdict.asFound = fsNumber(op.fsRead);
            known = fsNumber(op.fsRead);
        }
        if (op.is(OperationKind::Fs) && op.done())
            known = fsNumber(op.fsWritten);
        else if (op.is(OperationKind::Fs) && mayHaveChanged(op))
            known = QString();
    }
    verdict.asLeft = known.value_or(QString());

    const UnitOperation* zero = nullptr;
    const UnitOperation* load = nullptr;
    // Without a rewrite this starts at 0. A refused entry is passed over, so it does not displace
    // an earlier success, whereas a later failed attempt does.
    for (std::size_t i = std::size_t(rewrite + 1); i < ops.size(); ++i) {
        const UnitOperation& op = ops[i];
        if (!op.classified() || op.outcome == OperationOutcome::EntryRefused)
            continue;
        if (op.is(OperationKind::Zero))
            zero = &op;
        if (op.is(OperationKind::Load))
            load = &op;
    }
    const QString rewriteTime = rewrite < 0 ? QString() : ops[std::size_t(rewrite)].time;
    // Japanese, English, and the time of the operation concerned.
    const auto line = [](const char* ja, const char* en, const QString& time) {
        const QString both = QString::fromUtf8(ja) + QStringLiteral(" / ") + QString::fromUtf8(en);
        return time.isEmpty() ? both : Language::fill(both + QStringLiteral(" (%1)"), time);
    };
    // The FS, zero and load checks are independent and add at most one line each, so up to three
    // can gather.
    if (rewrite >= 0 && !ops[std::size_t(rewrite)].done())
        verdict.missing << line("最終FS書換えが失敗", "the last FS rewrite failed", rewriteTime);
    if (!zero && rewrite < 0)
        verdict.missing << line("ゼロ校正なし", "no zero calibration", {});
    else if (!zero)
        verdict.missing << line("最終FS書換え後のゼロ校正なし",
                                "no zero calibration after the last FS rewrite", rewriteTime);
    else if (!zero->done())
        verdict.missing << line("最終ゼロ校正が失敗", "the last zero calibration failed",
                                zero->time);
    if (!load && rewrite < 0)
        verdict.missing << line("荷重校正なし", "no load calibration", {});
    else if (!load)
        verdict.missing << line("最終FS書換え後の荷重校正なし",
                                "no load calibration after the last FS rewrite", rewriteTime);
    else if (!load->done())
        verdict.missing << line("最終荷重校正が失敗", "the last load calibration failed",
                                load->time);
    else if (load->reference.isEmpty())
        verdict.missing << line("荷重校正に標準器の記載なし",
                                "no reference named for the load calibration", load->time);
    verdict.completed = verdict.missing.isEmpty();
    // Filled from a successful calibration even when the verdict is not completed, for instance
    // when only the reference is missing.
    if (zero && zero->done())
        verdict.zeroTime = zero->time;
    if (load && load->done()) {
        verdict.loadTime = load->time;
        verdict.loadSent = load->loadSent;
        verdict.reference = load->reference;
    }
    return verdict;
}

QString trimmedStatus(const QString& status) {
    // Only the tail is cut: "a. b. . ." becomes "a. b", and a text of nothing but dots and blanks
    // becomes empty.
    qsizetype end = status.size();
    while (end > 0 && (status[end - 1] == u'.' || status[end - 1] == u' ' ||
                       status[end - 1] == u'\u3000' || status[end - 1] == u'…'))
        --end;
    return status.left(end);
}
