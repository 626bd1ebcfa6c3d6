// The frame Windows draws around a top-level window: the desktop window manager's bounds once the
// window is on the screen (they leave out the invisible resize borders), else what the window's
// styles add to its client area.
#include "platform/WindowFrame.h"

#include <dwmapi.h>
#include <windows.h>

#include <QWidget>
#include <QWindow>
#include <cmath>

QMargins windowManagerFrame(QWidget* window) {
    const QWindow* native = window->windowHandle();
    const HWND hwnd = native ? reinterpret_cast<HWND>(native->winId()) : nullptr;
    const qreal ratio = window->devicePixelRatioF() > 0 ? window->devicePixelRatioF() : 1.0;
    const auto scaled = [ratio](LONG pixels) { return int(std::lround(qreal(pixels) / ratio)); };
    if (hwnd && IsWindowVisible(hwnd)) {
        RECT bounds{};
        RECT client{};
        POINT origin{0, 0};
        if (SUCCEEDED(
                DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &bounds, sizeof bounds)) &&
            GetClientRect(hwnd, &client) && ClientToScreen(hwnd, &origin)) {
            return {scaled(origin.x - bounds.left), scaled(origin.y - bounds.top),
                    scaled(bounds.right - (origin.x + client.right)),
                    scaled(bounds.bottom - (origin.y + client.bottom))};
        }
    }
    // Not shown yet: the frame its styles ask for (an ordinary caption window's, before the
    // native window exists).
    DWORD style = WS_OVERLAPPEDWINDOW;
    DWORD exStyle = 0;
    if (hwnd) {
        style = DWORD(GetWindowLongPtrW(hwnd, GWL_STYLE));
        exStyle = DWORD(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    }
    RECT rect{0, 0, 0, 0};
    if (!AdjustWindowRectEx(&rect, style, FALSE, exStyle))
        return {};
    return {scaled(-rect.left), scaled(-rect.top), scaled(rect.right), scaled(rect.bottom)};
}

// The caption's buttons follow the window's flags on Windows already.
void setCaptionHints(QWidget*) {}

// The second start that asks has the foreground right and hands it over (platform/windows'
// guard), so Qt's own activation is honoured.
void bringForward(QWidget* window) {
    window->showNormal();
    window->raise();
    window->activateWindow();
}
