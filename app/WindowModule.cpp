/*
 * Finds the window module beside the executable, calls its entry function and keeps the table it
 * returns for the rest of the process.
 */
#include "app/WindowModule.h"

#include "platform/Language.h"
#include "platform/LoadableModule.h"
#include "platform/StandardError.h"

const WindowModule* loadWindowModule() {
    // The static is initialised once, so a failure is kept as well: later calls return nullptr
    // without another try or message.
    static const WindowModule* module = [] {
        // Beside the executable, and only there: the build tree and every install keep them
        // together.
        const QString folder = executableFolder();
        const QString path = folder + QStringLiteral("/" QM7_WINDOW_MODULE);
        // Stands as the reason when the folder is empty, because loadModuleSymbol is then not
        // called.
        QString why = Language::translate("main", "the executable's folder is unknown");
        const auto entry = folder.isEmpty() ? nullptr
                                            : reinterpret_cast<WindowModuleEntry>(
                                                  loadModuleSymbol(path, kWindowModuleEntry, &why));
        const WindowModule* table = entry ? entry() : nullptr;
        if (!table)
            tellStandardError(Language::translate("main", "cannot load the window module %1 (%2)")
                                  .arg(path, why));
        return table;
    }();
    return module;
}
