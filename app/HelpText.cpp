#include "app/HelpText.h"

#include <QStringList>

namespace {

constexpr qsizetype kLineCells = 79;

bool isWide(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) ||
           (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) ||
           (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
           (u >= 0xFFE0 && u <= 0xFFE6);
}

// What may not begin a line: closing punctuation, small kana, the long-vowel mark and the
// iteration marks.
bool mayNotBeginALine(QChar c) {
    static const QString kClosing = QStringLiteral(
        "、。，．・：；？！）」』】〕〉》］｝〙〗”’ゝゞヽヾ々〻ー"
        "ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶ"
        ")]},.:;!?");
    const char16_t u = c.unicode();
    return kClosing.contains(c) || (u >= 0x31F0 && u <= 0x31FF);
}

// What may not end a line: opening punctuation.
bool mayNotEndALine(QChar c) {
    static const QString kOpening = QStringLiteral("（「『【〔〈《［｛〘〖“‘([{");
    return kOpening.contains(c);
}

// A letter of a katakana word; the long-vowel mark belongs to it, the middle dot parts words.
bool isKatakana(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x30A1 && u <= 0x30FA) || (u >= 0x30FC && u <= 0x30FE) ||
           (u >= 0x31F0 && u <= 0x31FF) || (u >= 0xFF66 && u <= 0xFF9F);
}

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Whether a line may break between a and b, where no blank stands between them.
bool mayBreakBetween(QChar a, QChar b) {
    if (!isWide(a) && !isWide(b))
        return false;  // inside a word of Latin letters, digits or a path
    if (!isWide(a))
        return false;  // what follows a Latin word stays with it: "FILE に"
    return !mayNotBeginALine(b) && !mayNotEndALine(a) && !(isKatakana(a) && isKatakana(b));
}

// A run of text that is never broken, and whether a blank stands before it.
struct Piece {
    QString text;
    bool afterBlank = false;
};

std::vector<Piece> piecesOf(const QString& text) {
    std::vector<Piece> pieces;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        // Glued to the piece before where a line may not break at this blank: a number stays
        // with its counter ("1 行"), and nothing that may not begin a line begins one.
        const bool glued =
            !pieces.empty() && ((isDigit(pieces.back().text.back()) && isWide(word.front())) ||
                                mayNotBeginALine(word.front()));
        Piece piece{QString(), !glued};
        if (glued) {
            piece = pieces.back();
            piece.text += u' ';
            pieces.pop_back();
        }
        for (qsizetype i = 0; i < word.size(); ++i) {
            piece.text += word[i];
            if (i + 1 < word.size() && mayBreakBetween(word[i], word[i + 1])) {
                pieces.push_back(piece);
                piece = {QString(), false};
            }
        }
        pieces.push_back(piece);
    }
    return pieces;
}

}  // namespace

qsizetype cellsOf(const QString& text) {
    qsizetype cells = 0;
    for (const QChar c : text)
        cells += isWide(c) ? 2 : 1;
    return cells;
}

QString wrapped(const QString& text, qsizetype indent, qsizetype width) {
    QStringList lines;
    QString line;
    qsizetype cells = 0;
    for (const Piece& piece : piecesOf(text)) {
        const qsizetype blank = line.isEmpty() || !piece.afterBlank ? 0 : 1;
        if (!line.isEmpty() && cells + blank + cellsOf(piece.text) > width) {
            lines << line;
            line.clear();
            cells = 0;
        } else if (blank) {
            line += u' ';
            cells += 1;
        }
        line += piece.text;
        cells += cellsOf(piece.text);
    }
    lines << line;
    return lines.join(u'\n' + QString(indent, u' '));
}

QString helpLayout(const QString& head, const std::vector<std::pair<QString, QString>>& options) {
    qsizetype column = 0;
    for (const auto& option : options)
        column = qMax(column, option.first.size());
    column += 4;  // two blanks before, two after
    QString text = head;
    for (const auto& [spelling, description] : options)
        text += (QStringLiteral("  ") + spelling).leftJustified(column) +
                wrapped(description, column, kLineCells - column) + u'\n';
    return text;
}
