#include "platform/LoadableModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "platform/rtl/SysUtils.h"

QString executableFolder() {
    // The kernel's own link to the executable: whatever argv[0] or a link on the path said.
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || size_t(n) >= sizeof path)
        return {};
    return QFileInfo(QFile::decodeName(QByteArray(path, qsizetype(n)))).path();
}

void* loadModuleSymbol(const QString& path, const char* symbol, QString* why) {
    // Bound at once, so that a module of another build fails here and not in the middle of a run.
    void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = ::dlerror();
        *why = reason ? QString::fromLocal8Bit(reason) : SysErrorMessage(errno);
        return nullptr;
    }
    ::dlerror();
    void* found = ::dlsym(module, symbol);
    if (!found) {
        const char* reason = ::dlerror();
        *why = reason ? QString::fromLocal8Bit(reason) : QString::fromLatin1(symbol);
        return nullptr;
    }
    return found;
}
