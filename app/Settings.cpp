/*
 * Merges the lab's settings files and the user's into one SettingsRead. readSettings lists the
 * files from weakest to strongest, and readInto parses each into a Settings of its own, copying it
 * over the shared result only after the last line has passed. A malformed file therefore changes
 * no setting and ends up in refused with its reason. A bad unit or reference also drops its file,
 * but is reported in a string that a later file can clear. A bad report text costs only that text.
 */
#include "app/Settings.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <cerrno>

#include "platform/Language.h"
#include "platform/SmallFile.h"
#include "platform/StandardFolders.h"
#include "platform/UserIdentity.h"
#include "platform/rtl/SysUtils.h"
#include "record/Csv.h"
#include "record/Labels.h"

namespace {

using Language::fill;
using Language::translate;

constexpr char kRelativePath[] = "/QM7_Cal/QM7_Cal.conf";
// Far more than any settings file needs; a larger one is a mistake, not settings.
constexpr qint64 kMaxSize = 64 * 1024;

// The file's bytes; nothing when it is missing; why when it cannot be used.
std::optional<QByteArray> readFile(const QString& path, QString* why) {
    using Outcome = SmallFileRead::Outcome;
    // What another user could have written is not the lab's or the user's choice.
    SmallFileRead file = readTrustedFile(path, kMaxSize);
    // An empty why beside an empty return means the file is missing; readInto relies on this to
    // tell a missing file from an unusable one, so each other failing outcome has to set why.
    switch (file.outcome) {
        case Outcome::Read:
            return std::move(file.bytes);
        case Outcome::Missing:
            break;
        case Outcome::Unreadable:
            *why = translate("Settings", "cannot read: %1").arg(SysErrorMessage(file.error));
            break;
        case Outcome::Folder:
            *why = translate("Settings", "is a folder, not a file");
            break;
        case Outcome::NotRegular:
        case Outcome::Link:  // readTrustedFile follows links
            *why = translate("Settings", "is not a regular file");
            break;
        case Outcome::TooLarge:
            *why = translate("Settings", "larger than %1 bytes").arg(kMaxSize);
            break;
        case Outcome::Changed:
            *why = translate("Settings", "cannot read: it changed while read");
            break;
        case Outcome::Unsafe:
            *why = showText(file.unsafe);
            break;
    }
    return std::nullopt;
}

std::optional<RecordChoice> recordChoice(const QByteArray& value, QString* why) {
    // An empty value is still a choice: "record =" in the user's file overrides a path from the
    // lab's file and brings back the default place.
    if (value.isEmpty())
        return RecordChoice{};
    if (value == "off")
        return RecordChoice{RecordChoice::Kind::Off, {}};
    const auto path = expandHome(QFile::decodeName(value));
    if (!path) {
        *why = translate("Settings", "record: no such user as in %1")
                   .arg(showText(QFile::decodeName(value)));
        return std::nullopt;
    }
    // Tested after the expansion, since "~/lab.csv" only becomes absolute once the home folder
    // stands in front.
    if (!QDir::isAbsolutePath(*path)) {
        *why = translate("Settings", "record: give an absolute path, ~/…, or off");
        return std::nullopt;
    }
    // cleanPath works on the text alone: "/srv/lab/../r.csv" becomes "/srv/r.csv" without a look
    // at the disk or at links.
    return RecordChoice{RecordChoice::Kind::File, QDir::cleanPath(*path)};
}

// Whether a value looks as if it ended in a comment ("~/lab1.csv    # or ~"): a # after a blank.
bool holdsComment(const QByteArray& value) {
    // Starting at 1 keeps value[i - 1] in range. "Cell #4" counts as a comment, "Cell#4" does not.
    for (qsizetype i = 1; i < value.size(); ++i) {
        if (value[i] == '#' && (value[i - 1] == ' ' || value[i - 1] == '\t'))
            return true;
    }
    return false;
}

// Reads one file into settings; what the file sets replaces what was set before. The file is
// taken whole or not at all.
void readInto(const QString& path, SettingsRead& result) {
    const QString shown = showText(path);
    QString why;
    const auto bytes = readFile(path, &why);
    if (!bytes) {
        if (!why.isEmpty())
            result.refused.append({path, why});
        return;
    }
    // Collects this file's settings apart from result, so that a bad line further down can still
    // discard them all.
    Settings read;
    const QList<QByteArray> lines = bytes->split('\n');
    // A non-empty why ends the loop, so each continue after setting it stops the parse, and the
    // first bad line is the one reported.
    for (qsizetype n = 0; n < lines.size() && why.isEmpty(); ++n) {
        const QByteArray line = lines[n].endsWith('\r') ? lines[n].chopped(1) : lines[n];
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#') || trimmed.startsWith(';'))
            continue;
        // Blank and comment lines count too, so the number matches what an editor shows.
        const qsizetype lineNumber = n + 1;
        const auto at = [lineNumber](const QString& reason) {
            return fill(translate("Settings", "line %1: %2"), lineNumber, reason);
        };
        // Only the first = separates: "lab = A=B" gives the name "lab" and the value "A=B".
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) {
            why = at(translate("Settings", "not \"name = value\""));
            continue;
        }
        const QByteArray name = line.first(equals).trimmed();
        const QByteArray value = line.sliced(equals + 1).trimmed();
        if (holdsComment(value)) {
            why = at(translate("Settings",
                               "%1: the value holds \" #\", which reads as a comment: a "
                               "comment goes on a line of its own")
                         .arg(showText(QString::fromUtf8(name))));
            continue;
        }
        // The six report texts share one branch below through this pointer. It is null for the
        // other settings and for unknown names.
        std::optional<QString>* text = name == "lab"             ? &read.lab
                                       : name == "lab_address"   ? &read.labAddress
                                       : name == "accreditation" ? &read.accreditation
                                       : name == "station"       ? &read.station
                                       : name == "load_unit"     ? &read.loadUnit
                                       : name == "authorised_by" ? &read.authorisedBy
                                                                 : nullptr;
        // Tests whether the optional is set, not whether its text is empty, so "lab =" followed by
        // "lab = X" is also given twice.
        const bool twice = (name == "record" && read.record) || (name == "unit" && read.unit) ||
                           (name == "reference" && read.reference) ||
                           (name == "ask_unit" && read.askUnit) || (text && *text);
        if (twice) {
            why = at(translate("Settings", "%1 given twice").arg(QString::fromLatin1(name)));
        } else if (name == "record") {
            read.record = recordChoice(value, &why);
            // recordChoice knows no line numbers; its bare reason gets one here.
            if (!why.isEmpty())
                why = at(why);
        } else if (name == "unit" || name == "reference") {
            const bool unit = name == "unit";
            QString bad;
            auto label = checkedLabel(value, unit ? kMaxUnitLength : kMaxReferenceLength, &bad);
            if (!label) {
                // A label no row may carry stops the start, as on the command line.
                QString& refusal = unit ? result.unitRefusal : result.referenceRefusal;
                // Keeps the line from the file read first when several files hold a bad label of
                // the same kind.
                if (refusal.isEmpty())
                    refusal = fill(translate("Settings", "settings %1: line %2: %3: %4"), shown,
                                   lineNumber, QString::fromLatin1(name), bad);
                // Leaves before the merge, so no other setting of this file applies, and the file
                // is not added to refused.
                return;
            }
            (unit ? read.unit : read.reference) = *label;
        } else if (name == "ask_unit") {
            // The match is exact: "Yes" or "1" refuses the whole file.
            if (value == "yes" || value == "no")
                read.askUnit = value == "yes";
            else
                why = at(translate("Settings", "ask_unit takes yes or no"));
        } else if (text) {
            QString bad;
            auto checked =
                checkedLabel(value, name == "load_unit" ? kMaxLoadUnitLength : kMaxLabText, &bad);
            if (!checked) {
                // Only a report prints it: the report refuses, the window starts.
                if (result.reportRefusal.isEmpty())
                    result.reportRefusal =
                        fill(translate("Settings", "settings %1: line %2: %3: %4"), shown,
                             lineNumber, QString::fromLatin1(name), bad);
                // An empty text is still a set one: it replaces what an earlier file gave, and a
                // second line for the same name counts as a repeat.
                checked = QString();
            }
            *text = *checked;
        } else {
            // One misspelt name refuses the whole file, so a typing error cannot pass unnoticed.
            why = at(translate("Settings",
                               "unknown setting \"%1\" (record, unit, reference, ask_unit, "
                               "lab, lab_address, accreditation, station, load_unit and "
                               "authorised_by are known)")
                         .arg(showText(QString::fromUtf8(name))));
        }
    }
    if (!why.isEmpty()) {
        result.refused.append({path, why});
        return;
    }
    // From here on the file is accepted. Only what it set is copied; the rest keeps the value of
    // earlier files.
    Settings& settings = result.settings;
    if (read.record)
        settings.record = read.record;
    // A label this file sets replaces one an earlier file could not give.
    if (read.unit) {
        settings.unit = read.unit;
        // If the lab's file held a bad unit and the user's file gives a good one, the refusal no
        // longer applies.
        result.unitRefusal.clear();
    }
    if (read.reference) {
        settings.reference = read.reference;
        result.referenceRefusal.clear();
    }
    if (read.askUnit)
        settings.askUnit = read.askUnit;
    for (auto [from, to] :
         {std::pair(&read.lab, &settings.lab), std::pair(&read.labAddress, &settings.labAddress),
          std::pair(&read.accreditation, &settings.accreditation),
          std::pair(&read.station, &settings.station),
          std::pair(&read.loadUnit, &settings.loadUnit),
          std::pair(&read.authorisedBy, &settings.authorisedBy)}) {
        // With lab "A" and station "1" from an earlier file and only station "2" here, the result
        // is lab "A", station "2".
        if (*from)
            *to = *from;
    }
}

}  // namespace

// The two-argument arg fills both places in one pass, so a "%2" inside the path is not mistaken
// for a placeholder.
QString ignoredLine(const RefusedSettings& refused) {
    return translate("Settings", "settings %1: %2; this file is ignored")
        .arg(showText(refused.path), refused.why);
}

QString stopsTheRunLine(const RefusedSettings& refused) {
    return translate("Settings",
                     "settings %1: %2; no run starts while a settings file cannot be used")
        .arg(showText(refused.path), refused.why);
}

QString userSettingsPath() {
    return userConfigFolder() + QLatin1String(kRelativePath);
}

SettingsRead readSettings() {
    SettingsRead result;
    QStringList files;
    // The first folder weighs most, so it is read last.
    const QStringList lab = machineConfigFolders();
    // For the folders /a and /b, in that order, /b is read first, then /a, then the user's file,
    // each overriding the one before.
    for (auto it = lab.crbegin(); it != lab.crend(); ++it)
        files << *it + QLatin1String(kRelativePath);
    files << userSettingsPath();
    for (const QString& file : files)
        readInto(file, result);
    return result;
}

std::optional<QString> expandHome(const QString& path) {
    if (!path.startsWith(u'~'))
        return path;
    const qsizetype slash = path.indexOf(u'/');
    // For "~lab/r.csv" the slash is at 4, so mid(1, 3) gives "lab" and rest is "/r.csv". Without a
    // slash, the length -1 takes everything after the ~.
    const QString name = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (name.isEmpty())
        return userHomePath() + rest;
    // An unknown user gives nothing rather than the unexpanded text, which recordChoice turns into
    // its "no such user" reason.
    const std::optional<QString> home = homeOf(name);
    if (!home)
        return std::nullopt;
    return *home + rest;
}
