#include "platform/StandardStreams.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <mutex>

QByteArray standardStreamBytes(const QString& text) {
    static std::once_flag binary;
    std::call_once(binary, [] {
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
    });
    return text.toUtf8();
}

QStringList processArguments(int argc, char** argv) {
    QStringList arguments;
    // The wide command line is this process's own: a list made up by a caller stays as given.
    int count = 0;
    wchar_t** wide = argv == __argv ? CommandLineToArgvW(GetCommandLineW(), &count) : nullptr;
    if (!wide) {
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        return arguments;
    }
    for (int i = 0; i < count; ++i)
        arguments << QString::fromWCharArray(wide[i]);
    LocalFree(wide);
    return arguments;
}
