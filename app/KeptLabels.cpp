/*
 * Keeps the unit and reference in force in a small text file, so that a later start can take them
 * up again. Writing puts both labels in quotes and replaces the file as a whole. Reading fetches a
 * bounded number of bytes, parses them line by line and checks each label, and a single bad line
 * discards both labels. The caller then gets empty labels and a text that says why, and whether
 * the next write will replace the file.
 */
#include "app/KeptLabels.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <cerrno>

#include "platform/Language.h"
#include "platform/SmallFile.h"
#include "platform/rtl/SysUtils.h"
#include "record/Csv.h"
#include "record/Labels.h"
#include "record/Recorder.h"

namespace {

using Language::fill;
using Language::translate;

// Limits what readOwnFile takes in, and is the number quoted in the message for a file that is too
// large.
constexpr qint64 kMaxSize = 4 * 1024;
// The leading # makes labelsOf skip this line, and the line feed at the end is needed: without it
// the unit line would become part of the comment.
constexpr char kComment[] = "# the unit and reference in force when QM7_Cal last changed them\n";

// A label as the file holds it: in quotes, so that blanks at either end stay; one without
// quotes (as earlier versions wrote it) as it stands, trimmed.
QByteArray labelOf(const QByteArray& value) {
    // The size test keeps a lone quote from counting as both ends. Only the outer pair goes and
    // nothing is unescaped, which matches keepLabels: a"b is written as "a"b" and read back as
    // a"b.
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        return value.sliced(1, value.size() - 2);
    return value;
}

// The labels of the file's bytes, or why they are none this tool writes.
KeptLabels labelsOf(const QByteArray& bytes) {
    KeptLabels kept;
    const QList<QByteArray> lines = bytes.split('\n');
    // Stops at the first bad line, so the message names the earliest one.
    for (qsizetype n = 0; n < lines.size() && kept.ignored.isEmpty(); ++n) {
        const QByteArray& line = lines[n];
        const qsizetype lineNumber = n + 1;
        // A comment must have its # in the first column; with a blank before it, the line is
        // parsed as a setting and refused.
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        // The first equals sign separates, so a label may contain others. Without one the name
        // stays empty and matches neither label.
        const qsizetype equals = line.indexOf('=');
        const QByteArray name = equals < 0 ? QByteArray() : line.first(equals).trimmed();
        std::optional<QString>* label = name == "unit"        ? &kept.unit
                                        : name == "reference" ? &kept.reference
                                                              : nullptr;
        // Refuses an unknown name and also a second line for the same label, rather than choosing
        // between two values. Past this point an equals sign was found, so the slice after it is
        // valid.
        if (!label || *label) {
            kept.ignored =
                fill(translate("KeptLabels", "line %1: not a line this tool writes"), lineNumber);
            continue;
        }
        QString why;
        *label = checkedLabel(labelOf(line.sliced(equals + 1).trimmed()),
                              label == &kept.unit ? kMaxUnitLength : kMaxReferenceLength, &why);
        if (!*label)
            kept.ignored = fill(translate("KeptLabels", "line %1: %2: %3"), lineNumber,
                                QString::fromLatin1(name), why);
    }
    // May hold a good unit next to a reason in ignored, so the caller has to look at ignored
    // before using the labels.
    return kept;
}

// Why the file cannot be taken, in a few words; empty when it was read.
QString whyNotRead(const SmallFileRead& file) {
    using Outcome = SmallFileRead::Outcome;
    switch (file.outcome) {
        case Outcome::Read:
        // No file is the normal state before the first keep, so it gives no message.
        case Outcome::Missing:
            return {};
        case Outcome::Unreadable:
            return translate("KeptLabels", "cannot read: %1").arg(SysErrorMessage(file.error));
        case Outcome::Folder:
            return translate("KeptLabels", "it is a folder");
        case Outcome::NotRegular:
            return translate("KeptLabels", "it is not a regular file");
        case Outcome::Link:
            return translate("KeptLabels", "it is a symbolic link, which is never followed");
        case Outcome::TooLarge:
            return translate("KeptLabels", "larger than %1 bytes").arg(kMaxSize);
        case Outcome::Changed:
            return translate("KeptLabels", "cannot read: it changed while read");
        case Outcome::Unsafe:
            return file.unsafe;
    }
    return {};
}

}  // namespace

// Follows the default record's folder, not the recordPath of the command line, so a start with
// --record elsewhere finds the same labels.
QString keptLabelsPath() {
    return QFileInfo(defaultRecordPath()).path() + QStringLiteral("/in-force.conf");
}

KeptLabels readKeptLabels() {
    using Outcome = SmallFileRead::Outcome;
    const QString path = keptLabelsPath();
    const SmallFileRead file = readOwnFile(path, kMaxSize);
    KeptLabels kept;
    QString why = whyNotRead(file);
    // Only a completed read has bytes to parse; the parser's reason, if there is one, then takes
    // the place of the empty one.
    if (file.outcome == Outcome::Read) {
        kept = labelsOf(file.bytes);
        why = kept.ignored;
    }
    if (why.isEmpty())
        return kept;
    // A regular file of the user's own is replaced at the next keep; what else stands there, or
    // a folder others could change, is left alone.
    const bool replaced = file.outcome == Outcome::Read || file.outcome == Outcome::TooLarge ||
                          file.outcome == Outcome::Changed ||
                          (file.outcome == Outcome::Unreadable && file.error == EACCES) ||
                          (file.outcome == Outcome::Unsafe && !file.unsafeFolder);
    KeptLabels none;
    none.ignored = (replaced ? translate("KeptLabels",
                                         "the kept unit and reference %1: %2; ignored, and "
                                         "replaced by a file only you may read and write when "
                                         "the unit or reference next changes")
                             : translate("KeptLabels",
                                         "the kept unit and reference %1: %2; ignored and left "
                                         "as it is: the unit and reference are not kept across "
                                         "restarts while it stands"))
                       .arg(showText(path), showText(why));
    return none;
}

// Both labels must be passed even when only one has changed, because the file is written whole.
// why must point to a string, and is set only on failure.
bool keepLabels(const QString& unit, const QString& reference, QString* why) {
    const QString path = keptLabelsPath();
    // The folder may not exist yet; mkpath also succeeds when it already does.
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray text = kComment + QByteArray("unit = \"") + unit.toUtf8() +
                            "\"\nreference = \"" + reference.toUtf8() + "\"\n";
    const FileWrite written = writeWholeFile(path, text, FileAccess::OwnerOnly);
    if (written.outcome == FileWrite::Outcome::Written)
        return true;
    *why = written.why;
    return false;
}
