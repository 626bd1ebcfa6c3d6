#include "app/Guard.h"

#include "platform/SingleInstance.h"
#include "platform/StandardError.h"

bool mayRun(SingleInstance& guard) {
    switch (guard.take()) {
        case SingleInstance::Lock::Taken:
            return true;
        case SingleInstance::Lock::Held:
            return false;
        case SingleInstance::Lock::NoDirectory:
            if (!guard.why().isEmpty())
                tellStandardError(guard.why());
            tellStandardError(QStringLiteral(
                "no private directory for the single-instance guard; running unguarded"));
            return true;
        case SingleInstance::Lock::NoLock:
            tellStandardError(guard.why() + QStringLiteral("; running unguarded"));
            return true;
    }
    return true;
}
