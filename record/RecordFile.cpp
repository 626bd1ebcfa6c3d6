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
    // record.v2.csv's later files start after its own shape; record.csv's after the first.
    static const QRegularExpression ownShape(QStringLiteral("\\.v([0-9]+)$"));
    const QRegularExpressionMatch own = ownShape.match(QFileInfo(path).completeBaseName());
    const int from = own.hasMatch() ? own.captured(1).toInt() + 1 : 2;
    QStringList later;
    for (int shape = from; shape <= kShape; ++shape)
        later << shapePath(path, shape);
    return later;
}

QString currentShapePath(const QString& path) {
    QString current = path;
    for (const QString& later : laterShapePaths(path)) {
        if (QFileInfo::exists(later))
            current = later;
    }
    return current;
}
