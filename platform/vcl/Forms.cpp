#include "platform/vcl/Forms.h"

#include <QMessageBox>
#include <QScreen>

TApplication* Application = nullptr;

static TScreen g_screen;
TScreen* Screen = &g_screen;

TForm::TForm(QWidget* parent) : QWidget(parent) {}

void TForm::setClientSize(int width, int height) {
    setFixedSize(width, height);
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

static void showErrorBox(const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.exec();
}

void TApplication::ShowException(const std::exception& e) {
    showErrorBox(m_title, QString::fromUtf8(e.what()));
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
    showErrorBox(Application->Title(), text);
}
