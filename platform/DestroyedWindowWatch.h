#pragma once
// Notices when another X client destroys a window: Qt carries on without it, and a copy whose
// main window is gone would live on unseen, holding the port and the single-instance guard.

#include <QAbstractNativeEventFilter>
#include <QWidget>
#include <functional>

class DestroyedWindowWatch : public QAbstractNativeEventFilter {
public:
    // Runs onDestroyed once, from the event loop, when window's X window is destroyed.
    DestroyedWindowWatch(QWidget* window, std::function<void()> onDestroyed);
    ~DestroyedWindowWatch() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QWidget* m_window;
    std::function<void()> m_onDestroyed;
    bool m_seen = false;
};
