#include "platform/LoadableModule.h"

#include <windows.h>

#include <QFileInfo>

#include "platform/windows/Errors.h"

QString executableFolder() {
    wchar_t path[32768];
    const DWORD n = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    if (n == 0 || n >= std::size(path))
        return {};
    return QFileInfo(QString::fromWCharArray(path, int(n))).path();
}

void* loadModuleSymbol(const QString& path, const char* symbol, QString* why) {
    // A full path: the system looks nowhere else for it, and finds what it needs beside it.
    const std::wstring name = QString(path).replace(u'/', u'\\').toStdWString();
    HMODULE module = LoadLibraryExW(name.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        *why = windowsMessage(GetLastError());
        return nullptr;
    }
    void* found = reinterpret_cast<void*>(GetProcAddress(module, symbol));
    if (!found)
        *why = windowsMessage(GetLastError());
    return found;
}
