// Without a window system's extras the frame is not known in advance: a window is placed by its
// client area, and its caption bar shows what Qt's flags alone ask for.
#include "platform/WindowFrame.h"

#include <QWidget>

QMargins windowManagerFrame(QWidget*) {
    return {};
}

void setCaptionHints(QWidget*) {}

void bringForward(QWidget* window) {
    window->showNormal();
    window->raise();
    window->activateWindow();
}
