#include "platform/StandardError.h"

#include <cstdio>

void tellStandardError(const QString& text) {
    const QByteArray bytes = (QStringLiteral("QM7_Cal: ") + text + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
