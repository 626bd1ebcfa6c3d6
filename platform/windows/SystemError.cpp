#include "platform/SystemError.h"

#include <cstring>

// The C run-time library's texts are English whatever the display language.
Said systemError(int error) {
    return Said::plain(QString::fromLocal8Bit(std::strerror(error)));
}

Said systemText(const QString& shown) {
    return Said::plain(shown);
}
