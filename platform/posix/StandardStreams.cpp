/*
 * Converts text between QString and the locale's 8-bit encoding, for stream output and program
 * arguments.
 */
#include "platform/StandardStreams.h"

QByteArray standardStreamBytes(const QString& text) {
    return text.toLocal8Bit();
}

QStringList processArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}
