#include "record/RecordFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// record.csv and record.v2.csv -> record.v<shape>.csv.
QString shapePath(const QString& path, int shape) {
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    QString stem = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    static const QRegularExpression shapeMark(QStringLiteral("\\.v[0-9]+$"));
    stem.remove(shapeMark);
    return info.dir().filePath(stem + QStringLiteral(".v%1").arg(shape) + suffix);
}

constexpr int kShape = 3;

}  // namespace

QString nextShapePath(const QString& path) {
    // The file beside one of an earlier shape's own file (record.v2.csv) is record.v3.csv too.
    return shapePath(path, kShape);
}

QStringList laterShapePaths(const QString& path) {
    QStringList later;
    for (int shape = 2; shape <= kShape; ++shape) {
        if (const QString beside = shapePath(path, shape); beside != path)
            later << beside;
    }
    return later;
}
