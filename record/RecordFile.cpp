#include "record/RecordFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

QString nextShapePath(const QString& path) {
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    QString stem = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    // The file beside one of an earlier shape's own file (record.v2.csv) is record.v3.csv too.
    static const QRegularExpression shapeMark(QStringLiteral("\\.v[0-9]+$"));
    stem.remove(shapeMark);
    return info.dir().filePath(stem + QStringLiteral(".v3") + suffix);
}
