#include "platform/DestroyedWindowWatch.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QTimer>

DestroyedWindowWatch::DestroyedWindowWatch(QWidget* window, std::function<void()> onDestroyed)
    : m_window(window), m_onDestroyed(std::move(onDestroyed)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

DestroyedWindowWatch::~DestroyedWindowWatch() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool DestroyedWindowWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (m_seen || eventType != "xcb_generic_event_t")
        return false;
    // Qt asks for StructureNotify on its top-level windows, so their destruction reaches us.
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY)
        return false;
    const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
    if (destroyed->window != m_window->internalWinId())
        return false;
    m_seen = true;
    // Not from inside Qt's event handling: the quit path closes windows.
    QTimer::singleShot(0, QCoreApplication::instance(), m_onDestroyed);
    return false;
}
