#pragma once
// The frame a window manager puts around a top-level window: known before the window is mapped,
// and which decorations it draws; and bringing a window forward.

#include <QMargins>

class QWidget;

// The frame (borders and caption bar) the window manager will give a top-level window with this
// one's decorations, asked of it before the window is first shown; zero when none answers.
QMargins windowManagerFrame(QWidget* window);

// Shows the window restored, in front and with the input focus: what a second start asks of the
// running copy on the user's behalf.
void bringForward(QWidget* window);

// Tells the window manager which decorations and functions the window's flags allow (X11 only):
// a caption bar without the buttons the flags leave out, and no resizing of a fixed-size window.
void setCaptionHints(QWidget* window);
