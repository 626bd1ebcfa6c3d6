#include "report/ReportDocument.h"

#include <QCryptographicHash>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <vector>

#include "platform/Language.h"

namespace {

constexpr int kDpi = 300;
const QString kFontFile = QStringLiteral("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf");
// The Japanese font draws U+005C as a yen sign, as Japanese fonts do: a backslash of the record's
// escapes (CZ\x0D) is drawn in this one.
const QString kBackslashFontFile =
    QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");

// One inch is 25.4 mm, so 15 mm becomes 15 * 300 / 25.4, about 177 pixels.
double mm(double millimetres) {
    return millimetres * kDpi / 25.4;
}

// Page geometry in device pixels.
const double kMargin = mm(15);
// Taken off both sides of a cell: a text is measured and drawn at its column's width less 2 *
// kGap.
const double kGap = mm(1.2);                                        // inside a cell
// In the order number, time, operation, values, outcome. The fixed four take 120 mm; with 15 mm
// margins on A4 about 60 mm remain for the last, whose 0 is replaced once the page width is known.
const double kColumnWidths[] = {mm(9), mm(42), mm(24), mm(45), 0};  // the last takes the rest

// Loads the font once and keeps its family name for later calls. On failure it sets *why and
// returns an empty name; nothing is kept then, so a later call tries again.
QString fontFamily(QString* why) {
    static QString family;
    if (!family.isEmpty())
        return family;
    // The file itself, so that the page uses this font and no look-alike fontconfig may offer.
    const int id = QFontDatabase::addApplicationFont(kFontFile);
    // addApplicationFont returns -1 when the font cannot be loaded, and that id must not be used
    // to ask for families.
    const QStringList families =
        id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    if (families.isEmpty()) {
        *why = Language::translate("ReportDocument",
                                   "cannot load the font %1 (package fonts-ipafont-gothic)")
                   .arg(kFontFile);

        return {};
    }
    family = families.first();
    return family;
}

// The family that draws backslashes; empty (the Japanese font's glyph then) where it is missing.
QString backslashFamily() {
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(kBackslashFontFile);
        const QStringList families =
            id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

QString distinct(const std::vector<UnitOperation>& ops, QString UnitOperation::*field,
                 bool identifiedOnly = false) {
    QStringList seen;
    for (const UnitOperation& op : ops) {
        if (identifiedOnly && !op.identified)
            continue;
        const QString value = op.*field;
        if (!value.isEmpty() && !seen.contains(value))
            seen << value;
    }
    return seen.isEmpty() ? QStringLiteral("—") : pageText(seen.join(QStringLiteral(", ")));
}

// The operation's caption as the record holds it, its English beneath.
QString operationCell(const UnitOperation& op) {
    const std::optional<OperationKind> kind =
        op.kind ? op.kind : kindFromCaption(unescapedField(op.operation));
    QString english = kind ? kindEnglishCaption(*kind) : QString();
    if (!english.isEmpty())
        english[0] = english[0].toUpper();
    return pageText(op.operation) + u'\n' + english;
}

// How the operation ended, in both languages.
QString outcomeWords(const UnitOperation& op) {
    if (!op.classified())
        return QStringLiteral(
            "？ 分類できない行（成功にも失敗にも数えない） / not classified "
            "(counted neither as success nor as failure)");
    switch (op.outcome) {
        case OperationOutcome::Done:
            return QStringLiteral("成功 / done");
        case OperationOutcome::UnitFailed:
            return QStringLiteral("失敗 / failed");
        case OperationOutcome::PortNotOpened:
            return QStringLiteral("ポートが開けず / port not opened");
        case OperationOutcome::EntryRefused:
            return QStringLiteral("入力拒否（送信なし） / entry refused (nothing sent)");
        case OperationOutcome::Interrupted:
            return QStringLiteral("中断 / interrupted");
        case OperationOutcome::Died:
            return QStringLiteral(
                "× 操作中にツールが停止（終了行なし） / The tool stopped during "
                "this operation (no end row)");
    }
    return {};
}

// The texts of one table row, by column; a folded run of rows has its text in one cell that
// spans the operation, values and outcome columns.
struct TableRow {
    // Five texts for an ordinary row, three for a folded one. The drawing loop runs over this
    // size, so a folded row leaves no empty cells to draw.
    QStringList cells;
    bool standsOut = false;  // a last successful calibration
    bool barred = false;     // failed after it, or the tool died in it
    bool folded = false;
    // In device pixels with the gaps above and below included. It is set while the rows are built,
    // and pagination relies on it.
    double height = 0;
    // Counted from 0 and set by pagination; it never falls from one row to the next.
    int page = 0;
};

// A load value with its unit of measure.
QString loadValue(const QString& value, const LabFacts& lab) {
    // A space and the unit follow the value even when the value is empty, so callers that skip
    // empty values test the raw field first.
    return lab.loadUnit.isEmpty() ? pageText(value)
                                  : pageText(value) + u' ' + pageText(lab.loadUnit, 40);
}

// Each reference of the selection on a line of its own, with the days it was used.
QString referencesWithDates(const std::vector<UnitOperation>& ops) {
    // Keeps the order of first use, which the hash of days would lose.
    QStringList order;
    QHash<QString, std::pair<QString, QString>> days;
    for (const UnitOperation& op : ops) {
        if (op.reference.isEmpty())
            continue;
        if (!days.contains(op.reference)) {
            order << op.reference;
            days.insert(op.reference, {op.date(), op.date()});
        }
        // Overwritten at every use, so it ends as the date of the last operation with this
        // reference. Uses on 2024-05-01 and 2024-05-03 give "(2024-05-01 – 2024-05-03)"; a single
        // day is shown once.
        days[op.reference].second = op.date();
    }
    QStringList lines;
    for (const QString& reference : order) {
        const auto& [first, last] = days.value(reference);
        lines << QStringLiteral("%1  (%2)")
                     .arg(pageText(reference),
                          first == last ? pageText(first)
                                        : pageText(first) + QStringLiteral(" – ") + pageText(last));
    }
    return lines.isEmpty() ? QStringLiteral("—") : lines.join(u'\n');
}

// The operators by full name with the login beside it.
QString operators(const ReportFacts& facts) {
    // The logins are compared, not the full names, so two logins with the same full name are both
    // listed. A login without a known full name stands alone.
    QStringList seen, shown;
    for (const UnitOperation& op : facts.rows.operations) {
        if (op.user.isEmpty() || seen.contains(op.user))
            continue;
        seen << op.user;
        const QString name = facts.fullNames.value(op.user);
        shown << (name.isEmpty()
                      ? pageText(op.user)
                      : QStringLiteral("%1 (%2)").arg(pageText(name, 100), pageText(op.user)));
    }
    return shown.isEmpty() ? QStringLiteral("—") : shown.join(QStringLiteral(", "));
}

// Settings reads and connection checks, folded into one line per run of them.
bool folds(const UnitOperation& op) {
    return op.is(OperationKind::Check) || op.is(OperationKind::Read);
}

QString foldedText(const std::vector<UnitOperation>& ops, std::size_t from, std::size_t to) {
    const UnitOperation& first = ops[from];
    const int count = int(to - from);
    int passed = 0;
    for (std::size_t i = from; i < to; ++i)
        passed += ops[i].done() ? 1 : 0;
    const bool check = first.is(OperationKind::Check);
    const QString what = Language::fill(check ? QStringLiteral("計 %1 回 / %1 connection checks")
                                              : QStringLiteral("計 %1 回 / %1 settings reads"),
                                        count);
    const QString outcome =
        passed == count ? QStringLiteral("すべて成功 / all passed")
        : passed == 0   ? QStringLiteral("すべて失敗 / all failed")
                      : Language::fill(QStringLiteral("成功 %1・失敗 %2 / %1 passed, %2 failed"),
                                       passed, count - passed);
    return Language::fill(QStringLiteral("%1 ×%2\n%3, %4–%5, %6"), pageText(first.operation), count,
                          what, pageText(first.time.mid(11, 5)),
                          pageText(ops[to - 1].time.mid(11, 5)), outcome);
}

class Layout {
public:
    Layout(QPainter& painter, const QString& family, double width)
        : m_painter(painter), m_family(family), m_backslash(backslashFamily()), m_width(width) {}

    QFont font(double points, bool bold = false) const {
        QFont f(m_family);
        f.setPointSizeF(points);
        f.setBold(bold);
        return f;
    }
    // Height of text wrapped into width (at word boundaries, else anywhere).
    double height(const QFont& f, double width, const QString& text) const {
        // Lines that fit are counted, which costs far less than laying the text out; only a
        // text that wraps is laid out.
        if (drawsBackslash(text))
            return layOut(f, QRectF(0, 0, width, 1e6), text, false);
        const QFontMetricsF metrics(f, m_painter.device());
        const QStringList lines = text.split(u'\n');
        if (std::all_of(lines.begin(), lines.end(), [&](const QString& line) {
                return metrics.horizontalAdvance(line) <= width;
            }))
            return double(lines.size()) * metrics.lineSpacing();
        m_painter.setFont(f);
        return m_painter.boundingRect(QRectF(0, 0, width, 1e6), text, wrapping()).height();
    }
    void draw(const QFont& f, const QRectF& box, const QString& text,
              Qt::Alignment align = Qt::AlignLeft) const {
        if (drawsBackslash(text) && align == Qt::AlignLeft) {
            layOut(f, box, text, true);
            return;
        }
        m_painter.setFont(f);
        QTextOption option = wrapping();
        option.setAlignment(align | Qt::AlignTop);
        m_painter.drawText(box, text, option);
    }
    double width() const { return m_width; }

private:
    bool drawsBackslash(const QString& text) const {
        return !m_backslash.isEmpty() && text.contains(u'\\');
    }
    // The text wrapped as drawText wraps it, each backslash in the backslash's font; its height.
    double layOut(const QFont& f, const QRectF& box, const QString& text, bool draw) const {
        QFont latin = f;
        latin.setFamily(m_backslash);
        double y = 0;
        for (const QString& paragraph : text.split(u'\n')) {
            QTextLayout layout(paragraph, f, m_painter.device());
            QList<QTextLayout::FormatRange> ranges;
            for (qsizetype i = paragraph.indexOf(u'\\'); i >= 0;
                 i = paragraph.indexOf(u'\\', i + 1)) {
                QTextLayout::FormatRange range;
                range.start = int(i);
                range.length = 1;
                range.format.setFont(latin);
                ranges << range;
            }
            layout.setFormats(ranges);
            layout.setTextOption(wrapping());
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(box.width());
                line.setPosition(QPointF(0, y));
                y += line.height();
            }
            layout.endLayout();
            if (draw)
                layout.draw(&m_painter, box.topLeft());
        }
        return y;
    }
    static QTextOption wrapping() {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        return option;
    }
    QPainter& m_painter;
    QString m_family;
    QString m_backslash;
    double m_width;
};

}  // namespace

QString pageText(const QString& text, qsizetype limit) {
    QString out;
    const qsizetype shown = std::min(text.size(), limit);
    for (qsizetype i = 0; i < shown; ++i) {
        const QChar c = text[i];
        const auto category = c.category();
        // A character outside the basic plane is two units in a QString, and each is looked at
        // alone. Both halves of a real pair must pass unescaped, or an ordinary rare kanji would
        // be printed as two codes.
        const bool pairedSurrogate =
            (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ||
            (c.isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate());
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
            (c.isSurrogate() && !pairedSurrogate))
            out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    if (shown < text.size())
        out += QStringLiteral(" …（全%1文字 / %1 characters in all）").arg(text.size());
    return out;
}

QString reportNumber(const ReportFacts& facts) {
    const UnitOperation& last = facts.rows.operations.back();
    QString date;
    for (const QChar c : last.time.left(10))
        if (c.isDigit())
            date += c;
    if (date.size() != 8)
        date = QStringLiteral("00000000");
    const Selection& selection = facts.selection;
    const LabFacts& lab = facts.lab;
    // Each text on a line of its own, its length first, so that no two reports read alike.
    QCryptographicHash sha(QCryptographicHash::Sha256);
    const auto add = [&](const QString& text) {
        const QByteArray bytes = text.toUtf8();
        sha.addData(QByteArray::number(bytes.size()) + ':' + bytes + '\n');
    };
    for (const QString& text :
         {facts.unit, selection.how, selection.first, selection.last, facts.customer,
          QString::number(facts.detail ? 1 : 0), lab.lab, lab.address, lab.accreditation,
          lab.station, lab.loadUnit, lab.authorisedBy})
        add(text);
    for (const UnitOperation& op : facts.rows.operations)
        add(op.rows.join(u'+') + u' ' + op.hash);
    return QStringLiteral("QM7-%1-%2")
        .arg(date, QString::fromLatin1(sha.result().toHex().left(10).toUpper()));
}

int writeReport(const ReportFacts& facts, QIODevice* device, QString* why) {
    const QString family = fontFamily(why);
    if (family.isEmpty())
        return 0;
    const std::vector<UnitOperation>& ops = facts.rows.operations;
    const QString number = reportNumber(facts);

    QPdfWriter writer(device);
    writer.setResolution(kDpi);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setTitle(QStringLiteral("校正報告書 Calibration Report %1").arg(number));
    writer.setCreator(QStringLiteral("QM7_Cal %1").arg(facts.toolVersion));
    QPainter painter(&writer);
    const double pageWidth = writer.width(), pageHeight = writer.height();
    const double width = pageWidth - 2 * kMargin;
    Layout layout(painter, family, width);
    const QFont title = layout.font(14, true), label = layout.font(8, true), text = layout.font(8),
                small = layout.font(7), body = layout.font(7.5), bodyBold = layout.font(7.5, true);

    std::vector<double> columns(std::begin(kColumnWidths), std::end(kColumnWidths));
    columns.back() = width - (columns[0] + columns[1] + columns[2] + columns[3]);

    // The facts of the first page, label beside value.
    const UnitOperation* lastZero = nullptr;
    const UnitOperation* lastLoad = nullptr;
    int flagged = 0;
    for (const UnitOperation& op : ops) {
        if (op.lastZero)
            lastZero = &op;
        if (op.lastLoad)
            lastLoad = &op;
        flagged += op.flagged ? 1 : 0;
    }
    const QString none = QStringLiteral("なし / none");
    const CalibrationVerdict verdict = verdictOf(facts.selection);
    QStringList toCheck;
    if (flagged)
        toCheck << Language::fill(QStringLiteral("▲ 最終校正後に失敗し、その後も成功していない操作 "
                                                 "%1 件 / %1 failed operation(s) after the last "
                                                 "successful calibration, not made good since"),
                                  flagged);
    if (verdict.notClassified)
        toCheck << Language::fill(QStringLiteral("？ 分類できない行 %1 件（旧形式の記録） / %1 "
                                                 "row(s) not classified (an older record)"),
                                  verdict.notClassified);
    const QString notSet = QStringLiteral("設定なし / not set");
    const Selection& selection = facts.selection;
    QString period =
        selection.first == selection.last
            ? pageText(selection.first)
            : pageText(selection.first) + QStringLiteral(" – ") + pageText(selection.last);
    if (selection.how == QStringLiteral("all"))
        period += QStringLiteral("（全記録 / whole record）");
    else if (selection.how == QStringLiteral("last calibration day"))
        period += QStringLiteral("（最終校正日 / day of the last calibration）");
    const LabFacts& lab = facts.lab;
    const auto orNotSet = [&](const QString& value) {
        return value.isEmpty() ? notSet : pageText(value, 1000);
    };
    const std::vector<std::pair<QString, QString>> facts1 = {
        {QStringLiteral("報告書番号 / Report No."), number},
        {QStringLiteral("発行日 / Date of issue"), pageText(facts.issued)},
        {QStringLiteral("期間 / Period"), period},
        {QStringLiteral("試験所 / Laboratory"), orNotSet(lab.lab)},
        {QStringLiteral("所在地 / Address"), orNotSet(lab.address)},
        {QStringLiteral("認定 / Accreditation"), orNotSet(lab.accreditation)},
        {QStringLiteral("顧客 / Customer"), orNotSet(facts.customer)},
        {QStringLiteral("校正対象 / Unit ID"), pageText(facts.rows.unitShown)},
        // Only what this unit's own connection checks found, never what a row carried on.
        {QStringLiteral("型式 / Model"), distinct(ops, &UnitOperation::model, true)},
        {QStringLiteral("バージョン / Version"), distinct(ops, &UnitOperation::version, true)},
        {QStringLiteral("ポート / Port"), distinct(ops, &UnitOperation::port)},
        {QStringLiteral("デバイス / Device"), distinct(ops, &UnitOperation::device, true)},
        {QStringLiteral("標準器（基準荷重） / Reference load"), referencesWithDates(ops)},
        {QStringLiteral("荷重の単位 / Load unit of measure"),
         lab.loadUnit.isEmpty() ? QStringLiteral("単位未設定 / unit of measure not set")
                                : pageText(lab.loadUnit, 40)},
        {QStringLiteral("場所 / Station"),
         lab.station.isEmpty() ? distinct(ops, &UnitOperation::host) : pageText(lab.station)},
        {QStringLiteral("作業者 / Operator"), operators(facts)},
        {QStringLiteral("ソフトウェア / Tool"),
         QStringLiteral("QM7_Cal %1").arg(facts.toolVersion)},
        {QStringLiteral("方法 / Method"),
         QStringLiteral("QM7_Cal による接続確認・FS表示値設定・ゼロ校正・荷重校正。記録の各行を"
                        "そのまま示す / Connection check, FS setting, zero and load calibration "
                        "with QM7_Cal, shown as the record holds them")},
        {QStringLiteral("最終ゼロ校正 / Last zero calibration"),
         lastZero ? pageText(lastZero->time) : none},
        {QStringLiteral("最終荷重校正 / Last load calibration"),
         lastLoad ? Language::fill(QStringLiteral("%1  荷重送信 / load sent %2"),
                                   pageText(lastLoad->time), loadValue(lastLoad->loadSent, lab))
                  : none},
        {QStringLiteral("要確認 / To check"), toCheck.isEmpty() ? none : toCheck.join(u'\n')},
    };
    // The verdict, at the top.
    const auto fsShown = [](const QString& value) {
        return value.isEmpty() ? QStringLiteral("—") : pageText(value);
    };
    const QString fsLine =
        Language::fill(QStringLiteral("FS表示値 / FS display value: 校正前 / as found %1, 校正後 / "
                                      "as left %2"),
                       fsShown(verdict.asFound), fsShown(verdict.asLeft));
    QStringList verdictLines;
    if (verdict.completed) {
        verdictLines << QStringLiteral("判定 / Verdict: 完了 / Completed") << fsLine
                     << QStringLiteral("ゼロ校正 / Zero calibration: ") + pageText(verdict.zeroTime)
                     << Language::fill(QStringLiteral("荷重校正 / Load calibration: %1, 荷重送信 / "
                                                      "load sent %2"),
                                       pageText(verdict.loadTime), loadValue(verdict.loadSent, lab))
                     << QStringLiteral("標準器 / Reference: ") + pageText(verdict.reference);
    } else {
        verdictLines << QStringLiteral("判定 / Verdict: 未完了 / Not completed");
        for (const QString& line : verdict.missing)
            verdictLines << QStringLiteral("・") + pageText(line);
        verdictLines << fsLine;
    }
    const QString verdictText = verdictLines.join(u'\n');
    const double labelWidth = mm(58);

    // The table's rows.
    const QStringList head = {QStringLiteral("No."), QStringLiteral("日時 / Time"),
                              QStringLiteral("操作 / Operation"), QStringLiteral("値 / Values"),
                              QStringLiteral("結果（表示）/ Outcome (status)")};
    std::vector<TableRow> rows;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const UnitOperation& op = ops[i];
        std::size_t end = i + 1;
        while (!facts.detail && folds(op) && end < ops.size() && ops[end].operation == op.operation)
            ++end;
        if (end - i > 1) {
            TableRow row;
            row.folded = true;
            row.cells = {QStringLiteral("%1–%2").arg(i + 1).arg(end),
                         pageText(op.time) + QStringLiteral("\n– ") + pageText(ops[end - 1].time),
                         foldedText(ops, i, end)};
            for (std::size_t k = i; k < end; ++k)
                row.barred = row.barred || ops[k].flagged;
            const double spanned = columns[2] + columns[3] + columns[4];
            row.height = std::max(layout.height(small, columns[1] - 2 * kGap, row.cells[1]),
                                  layout.height(body, spanned - 2 * kGap, row.cells[2])) +
                         2 * kGap;
            rows.push_back(row);
            i = end - 1;
            continue;
        }
        QStringList values;
        const auto add = [&](const char* name, const QString& value) {
            if (!value.isEmpty())
                values << QString::fromUtf8(name) + value;
        };
        add("FS読出 / read: ", pageText(op.fsRead));
        add("FS書込 / written: ", pageText(op.fsWritten));
        if (!op.loadEntered.isEmpty())
            add("荷重入力 / entered: ", loadValue(op.loadEntered, lab));
        if (!op.loadSent.isEmpty())
            add("荷重送信 / sent: ", loadValue(op.loadSent, lab));
        if (op.outcome == OperationOutcome::Died)
            add("送信予定 / about to send:\n", pageText(op.aheadOf));
        const QString status = trimmedStatus(op.status);
        QStringList outcome{
            status.isEmpty() ? QStringLiteral("（表示なし / none shown）") : pageText(status),
            outcomeWords(op)};
        if (op.lastZero)
            outcome << QStringLiteral("★ 最終ゼロ校正 / Last zero calibration");
        if (op.lastLoad)
            outcome << QStringLiteral("★ 最終荷重校正 / Last load calibration");
        if (op.flagged)
            outcome << QStringLiteral(
                "▲ 最終校正後の失敗 / Failed after the last successful "
                "calibration");
        if (op.superseded)
            outcome << QStringLiteral("△ 後の成功で解消 / Superseded by a later success");
        TableRow row;
        row.standsOut = op.lastZero || op.lastLoad;
        row.barred = op.flagged || op.outcome == OperationOutcome::Died || !op.classified();
        row.cells = {QString::number(i + 1),
                     pageText(op.time) + QStringLiteral("\n記録行 / row ") +
                         pageText(op.rows.join(QStringLiteral("+"))),
                     operationCell(op), values.isEmpty() ? QStringLiteral("—") : values.join('\n'),
                     outcome.join('\n')};
        for (int c = 0; c < 5; ++c) {
            const QFont& f = c == 1 ? small : row.standsOut ? bodyBold : body;
            row.height = std::max(
                row.height,
                layout.height(f, columns[std::size_t(c)] - 2 * kGap, row.cells[c]) + 2 * kGap);
        }
        rows.push_back(row);
    }

    // The foot, the same on every page but for the page number.
    const UnitOperation& last = ops.back();
    const QString footText = Language::fill(
        QStringLiteral("記録ファイル / Record file: %1\n"
                       "使用行 / Rows used: %3 行中 %2 行 / %2 of %3 (行 / row %4 – 行 / row %5)\n"
                       "行 %5 のハッシュ / Hash of row %5: %6\n"
                       "（QM7_Cal --verify-record で記録と照合 / check against the record with "
                       "QM7_Cal --verify-record）"),
        pageText(facts.recordFile, 1000), facts.rows.rowsUsed, facts.rows.rowsInRecord,
        pageText(ops.front().rows.first()), pageText(last.rows.last()), pageText(last.hash));
    const QString signature =
        QStringLiteral(
            "承認者署名 / Authorised by (signature): ______________________   "
            "日付 / Date: ______________\n") +
        QStringLiteral("承認者 / Authorised by: ") +
        (lab.authorisedBy.isEmpty() ? notSet : pageText(lab.authorisedBy, 1000)) +
        QStringLiteral(
            "\nこの結果は校正した品目にのみ関するものです。 / The results relate only "
            "to the item calibrated.");
    const double footTextHeight = layout.height(small, width, footText);
    const double footHeight = footTextHeight + layout.height(text, width, signature) + mm(8);
    const double footTop = pageHeight - kMargin - footHeight;

    // Pagination: the first page carries the facts, every page the title and the table's head.
    const double titleHeight = layout.height(title, width, QStringLiteral("校正報告書")) + mm(3);
    const double verdictHeight = layout.height(label, width - mm(4), verdictText) + mm(4);
    double factsHeight = mm(3) + verdictHeight + mm(3);
    std::vector<double> factHeights;
    for (const auto& [name, value] : facts1) {
        factHeights.push_back(std::max(layout.height(label, labelWidth, name),
                                       layout.height(text, width - labelWidth, value)));
        factsHeight += factHeights.back() + mm(1);
    }
    double headHeight = 0;
    for (int c = 0; c < 5; ++c)
        headHeight =
            std::max(headHeight,
                     layout.height(label, columns[std::size_t(c)] - 2 * kGap, head[c]) + 2 * kGap);
    int page = 0;
    double y = kMargin + titleHeight + factsHeight + headHeight;
    for (TableRow& row : rows) {
        if (y + row.height > footTop - mm(2)) {
            ++page;
            y = kMargin + titleHeight + headHeight;
        }
        row.page = page;
        y += row.height;
    }
    const int pages = page + 1;

    const auto drawHead = [&](double top) {
        painter.setPen(QPen(Qt::black, mm(0.3)));
        painter.setBrush(QColor(235, 235, 235));
        painter.drawRect(QRectF(kMargin, top, width, headHeight));
        double x = kMargin;
        for (int c = 0; c < 5; ++c) {
            layout.draw(
                label, QRectF(x + kGap, top + kGap, columns[std::size_t(c)] - 2 * kGap, headHeight),
                head[c]);
            x += columns[std::size_t(c)];
        }
        return top + headHeight;
    };
    const auto drawPageFrame = [&](int index) {
        layout.draw(title, QRectF(kMargin, kMargin, width, titleHeight),
                    QStringLiteral("校正報告書  Calibration Report"));
        layout.draw(text, QRectF(kMargin, kMargin + mm(1.5), width, titleHeight),
                    QStringLiteral("報告書番号 / Report No. %1").arg(number), Qt::AlignRight);
        painter.setPen(QPen(Qt::black, mm(0.5)));
        painter.drawLine(QPointF(kMargin, kMargin + titleHeight - mm(1.5)),
                         QPointF(kMargin + width, kMargin + titleHeight - mm(1.5)));
        painter.setPen(QPen(Qt::black, mm(0.3)));
        painter.drawLine(QPointF(kMargin, footTop), QPointF(kMargin + width, footTop));
        double fy = footTop + mm(1.5);
        layout.draw(small, QRectF(kMargin, fy, width, footHeight), footText);
        fy += footTextHeight + mm(4);
        layout.draw(text, QRectF(kMargin, fy, width, footHeight), signature);
        layout.draw(text, QRectF(kMargin, fy, width, footHeight),
                    QStringLiteral("%1 / %2 ページ / page").arg(index + 1).arg(pages),
                    Qt::AlignRight);
    };

    std::size_t next = 0;
    for (int index = 0; index < pages; ++index) {
        if (index > 0)
            writer.newPage();
        drawPageFrame(index);
        y = kMargin + titleHeight;
        if (index == 0) {
            painter.setPen(QPen(Qt::black, mm(verdict.completed ? 0.4 : 0.8)));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRectF(kMargin, y, width, verdictHeight));
            layout.draw(label, QRectF(kMargin + mm(2), y + mm(2), width - mm(4), verdictHeight),
                        verdictText);
            y += verdictHeight + mm(3);
            for (std::size_t f = 0; f < facts1.size(); ++f) {
                const auto& [name, value] = facts1[f];
                layout.draw(label, QRectF(kMargin, y, labelWidth, factHeights[f]), name);
                layout.draw(text,
                            QRectF(kMargin + labelWidth, y, width - labelWidth, factHeights[f]),
                            value);
                y += factHeights[f] + mm(1);
            }
            y += mm(2);
        }
        y = drawHead(y);
        for (; next < rows.size() && rows[next].page == index; ++next) {
            const TableRow& row = rows[next];
            const bool standsOut = row.standsOut;
            painter.setPen(QPen(Qt::black, standsOut ? mm(0.6) : mm(0.15)));
            painter.setBrush(standsOut ? QBrush(QColor(215, 215, 215)) : QBrush(Qt::NoBrush));
            painter.drawRect(QRectF(kMargin, y, width, row.height));
            if (row.barred) {
                // A black bar down the left edge: seen on a grey printout without colour.
                painter.setPen(Qt::NoPen);
                painter.setBrush(Qt::black);
                painter.drawRect(QRectF(kMargin, y, mm(1.2), row.height));
            }
            double x = kMargin;
            for (int c = 0; c < int(row.cells.size()); ++c) {
                const QFont& f = c == 1 ? small : standsOut ? bodyBold : body;
                const double cellWidth = row.folded && c == 2 ? columns[2] + columns[3] + columns[4]
                                                              : columns[std::size_t(c)];
                painter.setPen(Qt::black);
                layout.draw(f,
                            QRectF(x + kGap + (c == 0 ? mm(0.8) : 0), y + kGap,
                                   cellWidth - 2 * kGap, row.height),
                            row.cells[c]);
                x += columns[std::size_t(c)];
            }
            y += row.height;
        }
    }
    painter.end();
    return pages;
}
