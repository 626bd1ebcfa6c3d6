/*
 * Builds a sibling path by putting .v2 before the last suffix: a.b.csv gives a.b.v2.csv, and plain
 * record gives record.v2.
 */
#include "record/RecordFile.h"

#include <QDir>
#include <QFileInfo>

QString nextShapePath(const QString& path) {
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    const QString stem = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    return info.dir().filePath(stem + QStringLiteral(".v2") + suffix);
}
