/*
 * Keeps two labels in a small text file beside the default record and reads them back. Writer and
 * reader share the path and the "name = value" form, so neither can change alone. A file that
 * cannot be read gives two unset labels and no message.
 */
#include "app/KeptLabels.h"

#include <QDir>
#include <QFileInfo>
#include <QList>

#include "platform/SmallFile.h"
#include "record/Labels.h"
#include "record/Recorder.h"

namespace {

constexpr qint64 kMaxSize = 4 * 1024;

}  // namespace

QString keptLabelsPath() {
    return QFileInfo(defaultRecordPath()).path() + QStringLiteral("/in-force.conf");
}

KeptLabels readKeptLabels() {
    KeptLabels kept;
    const SmallFileRead file = readTrustedFile(keptLabelsPath(), kMaxSize);
    if (file.outcome != SmallFileRead::Outcome::Read)
        return kept;
    for (const QByteArray& line : file.bytes.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        // Passes over the heading that keepLabels() writes, which has no equals sign, and the
        // empty piece after the last newline.
        if (equals < 0)
            continue;
        const QByteArray name = line.first(equals).trimmed();
        const QByteArray value = line.sliced(equals + 1).trimmed();
        QString why;
        if (name == "unit")
            kept.unit = checkedLabel(value, kMaxUnitLength, &why);
        else if (name == "reference")
            kept.reference = checkedLabel(value, kMaxReferenceLength, &why);
    }
    return kept;
}

bool keepLabels(const QString& unit, const QString& reference, QString* why) {
    const QString path = keptLabelsPath();
    // The result is not looked at: if the folder cannot be made, the write below fails and gives
    // the reason.
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray text =
        "# the unit and reference in force when QM7_Cal last changed them\n"
        "unit = " +
        unit.toUtf8() + "\nreference = " + reference.toUtf8() + '\n';
    const FileWrite written = writeWholeFile(path, text);
    if (written.outcome == FileWrite::Outcome::Written)
        return true;
    *why = written.why;
    return false;
}
