#include "platform/vcl/Forms.h"

#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QScreen>

#include "platform/DestroyedWindowWatch.h"
#include "platform/WindowFrame.h"

TApplication* Application = nullptr;

static TScreen g_screen;
TScreen* Screen = &g_screen;

TForm::TForm(QWidget* parent) : QWidget(parent) {}

void TForm::setClientSize(int width, int height) {
    setFixedSize(width, height);
}

QSize TForm::outerSize() {
    const QRect frame = frameGeometry();
    if (frame != geometry())
        return frame.size();
    return frame.size().grownBy(windowManagerFrame(this));
}

bool TForm::event(QEvent* event) {
    // Sent after the native window is made and before it is mapped, when the window manager
    // reads the hints.
    if (event->type() == QEvent::Show && !event->spontaneous())
        setCaptionHints(this);
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Close && event->isAccepted() && Application)
        Application->FormClosed(this);
    return handled;
}

TApplication::TApplication(int& argc, char** argv)
    : m_qt(std::make_unique<QApplication>(argc, argv)),
      m_title(QCoreApplication::applicationName()) {
    Application = this;
}

TApplication::~TApplication() {
    m_mainForm.reset();
    Application = nullptr;
}

void TApplication::Run() {
    if (!m_mainForm)
        return;
    m_mainForm->show();
    QApplication::exec();
}

void TApplication::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::ShowBox(const QString& caption, const QString& text) {
    if (!ShowsBoxes())
        return;
    if (m_boxSink)
        return m_boxSink(text);
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    // exec() would make the box application-modal; a box with no owner disables no window, so
    // its caller waits in a loop of its own while the main window (and 終了) takes input.
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
    m_openBoxes.append(&box);
    box.show();
    // A box that another X client destroys counts as answered, or its caller would wait for ever.
    const QPointer<QMessageBox> shown(&box);
    const DestroyedWindowWatch watch(&box, [shown] {
        if (shown)
            shown->done(QMessageBox::Ok);
    });
    loop.exec(QEventLoop::DialogExec);
    m_openBoxes.removeAll(&box);
}

void TApplication::FormClosed(TForm* form) {
    m_closedForm = form;
    // A copy, since answering a box lets its caller go on and remove it.
    const QList<QPointer<QMessageBox>> open = m_openBoxes;
    for (const QPointer<QMessageBox>& box : open) {
        if (box)
            box->done(QMessageBox::Ok);
    }
}

void TApplication::ShowException(const std::exception& e) {
    ShowBox(m_title, QString::fromUtf8(e.what()));
}

void TApplication::Guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

int TScreen::Width() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 0;
}

int TScreen::Height() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}

void ErrorMessageBox(const QString& text) {
    Application->ShowBox(Application->Title(), text);
}
