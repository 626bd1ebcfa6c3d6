// A window program has no console of its own: the line goes to the standard error it inherited
// (a console, a file, a pipe), and nowhere when it inherited none.
#include "platform/StandardError.h"

#include <QMutex>

#include "platform/TerminalText.h"
#include "platform/windows/Errors.h"

void tellStandardError(const QString& text) {
    static QMutex lock;  // one line at a time, from the record's thread and the window's
    const QMutexLocker locked(&lock);
    const HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE)
        return;
    const QString line = QStringLiteral("QM7_Cal: ") + terminalSafe(text) + u'\n';
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(stream, &mode)) {
        const std::wstring wide = line.toStdWString();
        WriteConsoleW(stream, wide.c_str(), DWORD(wide.size()), &written, nullptr);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    WriteFile(stream, bytes.constData(), DWORD(bytes.size()), &written, nullptr);
}
