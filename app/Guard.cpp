/*
 * Turns what take() answers into a yes or no: only a guard held by another copy gives no.
 */
#include "app/Guard.h"

#include "platform/Language.h"
#include "platform/SingleInstance.h"
#include "platform/StandardError.h"

bool mayRun(SingleInstance& guard) {
    switch (guard.take()) {
        case SingleInstance::Lock::Taken:
            return true;
        case SingleInstance::Lock::Held:
            return false;
        case SingleInstance::Lock::NoDirectory:
            // An empty reason is skipped, so that no blank line comes before the general message.
            if (!guard.why().isEmpty())
                tellStandardError(guard.why());
            tellStandardError(Language::translate(
                "Guard", "no private directory for the single-instance guard; running unguarded"));
            return true;
        case SingleInstance::Lock::NoLock:
            tellStandardError(
                Language::translate("Guard", "%1; running unguarded").arg(guard.why()));

            return true;
    }
    // Reached only when take() gives a value that no case names.
    return true;
}
