// Ctrl-C, Ctrl-Break and the console's close, logoff and shutdown as the same interruption
// SIGINT, SIGHUP and SIGTERM give on Linux. The system calls the handler on a thread of its own:
// it only posts to the event loop.
#include "platform/Interruption.h"

#include <QMetaObject>
#include <atomic>

#include "platform/windows/Errors.h"

namespace {

std::atomic<Interruption*> g_current{nullptr};
std::atomic<int> g_seen{0};

// The exit codes a shell gives SIGINT, SIGHUP and SIGTERM: 128 + 2, 128 + 1, 128 + 15. A
// console closed is its terminal gone, as a hang-up; logoff and shutdown end the session.
constexpr int kInterrupt = 130;
constexpr int kHangUp = 129;
constexpr int kTerminate = 143;

int exitCodeOf(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return kInterrupt;
        case CTRL_CLOSE_EVENT:
            return kHangUp;
        default:
            return kTerminate;
    }
}

}  // namespace

struct Interruption::Catcher {
    Catcher() { SetConsoleCtrlHandler(onControl, TRUE); }
    ~Catcher() { SetConsoleCtrlHandler(onControl, FALSE); }

    static BOOL WINAPI onControl(DWORD event) {
        const bool close =
            event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
        const int code = exitCodeOf(event);
        Interruption* current = g_current.load();
        // A second one of the same kind ends the process as usual.
        if (!current || g_seen.exchange(code) == code)
            return FALSE;
        QMetaObject::invokeMethod(
            current,
            [current, code] {
                if (current->m_exitCode == 0) {
                    current->m_exitCode = code;
                    emit current->interrupted();
                }
            },
            Qt::QueuedConnection);
        if (close) {
            // The system ends the process once this returns: the run ends it first, or the
            // system's own time limit does.
            Sleep(INFINITE);
        }
        return TRUE;
    }
};

Interruption::Interruption(QObject* parent)
    : QObject(parent), m_catcher(std::make_unique<Catcher>()) {
    g_seen = 0;
    g_current = this;
}

Interruption::~Interruption() {
    g_current = nullptr;
}
