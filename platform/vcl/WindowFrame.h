#pragma once
// The frame a window manager puts around a top-level window, known before the window is mapped.

#include <QMargins>

class QWidget;

// The frame (borders and caption bar) the window manager will give a top-level window with this
// one's decorations, asked of it before the window is first shown; zero when none answers.
QMargins WindowManagerFrame(QWidget* window);
