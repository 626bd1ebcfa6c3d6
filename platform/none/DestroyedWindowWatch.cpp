// Without a window system's extras nobody is watched: where another program cannot destroy the
// tool's windows (they are the process's own), there is nothing to notice.
#include "platform/DestroyedWindowWatch.h"

DestroyedWindowWatch::DestroyedWindowWatch(QWidget* window, std::function<void()> onDestroyed)
    : m_window(window), m_onDestroyed(std::move(onDestroyed)) {}

DestroyedWindowWatch::~DestroyedWindowWatch() = default;

bool DestroyedWindowWatch::nativeEventFilter(const QByteArray&, void*, qintptr*) {
    return false;
}
