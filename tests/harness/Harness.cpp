#include "tests/harness/Harness.h"

#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so it gets one try even with a deadline of zero.
    while (!condition()) {
        if (timer.elapsed() > deadline.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

bool raiseSchedulingPriority() {
    // The strongest nice level rather than a real-time class: a test that computes for minutes
    // still leaves the machine its share. Linux keeps nice per thread and hands it on to the
    // threads and processes created later.
    return setpriority(PRIO_PROCESS, 0, -20) == 0;
}

QString buildDir() {
    const QString dir = qEnvironmentVariable("QM7_BUILD_DIR");
    return dir.isEmpty() ? QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath()
                         : dir;
}

TempConfigHome::TempConfigHome() {
    // qgetenv() gives an empty value for an unset variable too, so the flag is needed to restore
    // the right one of the two.
    m_hadSaved = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    m_saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
}

TempConfigHome::~TempConfigHome() {
    if (m_hadSaved)
        qputenv("XDG_CONFIG_HOME", m_saved);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

BoxWatcher::BoxWatcher() {
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &BoxWatcher::poll);
    m_timer.start();
}

void BoxWatcher::poll() {
    // The tool's boxes are modeless top-level windows, so no modal widget points at them.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (!box || !box->isVisible())
            continue;
        boxes.push_back({box->windowTitle(), box->text(), box->icon()});
        if (onOpen)
            onOpen(*box);
        // Closing hides the box, and the visibility test above then keeps it from being recorded
        // twice.
        box->done(QMessageBox::Ok);
    }
}

std::vector<QString> BoxWatcher::texts() const {
    std::vector<QString> result;
    for (const SeenBox& b : boxes)
        result.push_back(b.text);
    return result;
}

HarnessApplication::HarnessApplication(int& argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_RUNTIME_DIR", m_runtimeDir.path().toLocal8Bit());
    qputenv("QM7_CAL_GUARD_DIR", m_runtimeDir.path().toLocal8Bit());
    qputenv("XDG_CACHE_HOME", m_cacheDir.path().toLocal8Bit());
    qputenv("XDG_STATE_HOME", m_stateDir.path().toLocal8Bit());
    // Qt picks its platform while the application is constructed, so the variables must be set by
    // now.
    m_application = std::make_unique<TApplication>(argc, argv);
    Application->setTitle(QStringLiteral("QM7_Cal"));
}
