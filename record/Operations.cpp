/*
 * Translates operation kinds and outcomes to the words the record and the window use, and back, by
 * walking two constant tables. Each table serves both directions, so a word changed there changes
 * what is written and what is recognised together. Reverse lookups need an exact, case-sensitive
 * match and answer nullopt for anything else: "fs" gives Fs, "FS" gives nothing.
 */
#include "record/Operations.h"

#include <array>

namespace {

struct KindWords {
    OperationKind kind;
    const char16_t* name;
    const char16_t* caption;
    const char16_t* english;
};

// The size is stated by hand: raised without a new entry, it would leave a last element of kind
// Check with null words.
constexpr std::array<KindWords, 5> kKinds = {{
    {OperationKind::Check, u"check", u"接続確認", u"connection check"},
    {OperationKind::Read, u"read", u"設定読出し", u"settings read"},
    {OperationKind::Fs, u"fs", u"設定書換え", u"FS rewrite"},
    {OperationKind::Zero, u"zero", u"ゼロ校正", u"zero calibration"},
    {OperationKind::Load, u"load", u"荷重校正", u"load calibration"},
}};

constexpr std::array<std::pair<OperationOutcome, const char16_t*>, 6> kOutcomes = {{
    {OperationOutcome::Done, u"done"},
    {OperationOutcome::UnitFailed, u"unit_failed"},
    {OperationOutcome::PortNotOpened, u"port_not_opened"},
    {OperationOutcome::EntryRefused, u"entry_refused"},
    {OperationOutcome::Interrupted, u"interrupted"},
    {OperationOutcome::Died, u"died"},
}};

const KindWords& wordsOf(OperationKind kind) {
    for (const KindWords& words : kKinds) {
        if (words.kind == kind)
            return words;
    }
    // Reached by a kind without an entry, which would then read as a connection check.
    return kKinds.front();
}

}  // namespace

QString kindName(OperationKind kind) {
    return QString::fromUtf16(wordsOf(kind).name);
}

QString kindCaption(OperationKind kind) {
    return QString::fromUtf16(wordsOf(kind).caption);
}

QString kindEnglishCaption(OperationKind kind) {
    return QString::fromUtf16(wordsOf(kind).english);
}

std::optional<OperationKind> kindFromName(const QString& name) {
    for (const KindWords& words : kKinds) {
        if (name == QStringView(words.name))
            return words.kind;
    }
    return std::nullopt;
}

// Matches the button's caption only; the English caption is not recognised here.
std::optional<OperationKind> kindFromCaption(const QString& caption) {
    for (const KindWords& words : kKinds) {
        if (caption == QStringView(words.caption))
            return words.kind;
    }
    return std::nullopt;
}

QString outcomeName(OperationOutcome outcome) {
    for (const auto& [value, name] : kOutcomes) {
        if (value == outcome)
            return QString::fromUtf16(name);
    }
    // Unlike a kind, an outcome without an entry gives a null string, not another's name.
    return {};
}

std::optional<OperationOutcome> outcomeFromName(const QString& name) {
    for (const auto& [value, word] : kOutcomes) {
        if (name == QStringView(word))
            return value;
    }
    return std::nullopt;
}
