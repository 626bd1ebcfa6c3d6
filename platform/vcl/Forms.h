#pragma once
// The application object, the screen object and the form class: a thin layer over Qt Widgets.

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>

// The main window's base: a top-level widget with a fixed client size.
class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);

    // Fixes the client area; the user cannot resize the window.
    void setClientSize(int width, int height);

    // The full size, frame and caption bar included; before the window is first shown, the
    // frame is the one the window manager says it will give (none without a window manager).
    QSize outerSize();

protected:
    // A close that goes through tells the application, which answers its open message boxes.
    bool event(QEvent* event) override;
};

// Owns the QApplication and the main form; shows exceptions that escape handlers.
class TApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication();  // destroys the main form (its destructor runs its destruction handler)
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Nothing to prepare on Qt; kept so that start-up runs in its documented order.
    void Initialize() {}
    // The title is the caption of every message box the program shows.
    void setTitle(const QString& title) { m_title = title; }
    QString Title() const { return m_title; }

    // Creates the main form; the first form created is the main one.
    template <class T>
    void CreateForm(T*& ref) {
        auto form = std::make_unique<T>();
        ref = form.get();
        m_mainForm = std::move(form);
    }

    // Shows the main form and handles events until it is closed.
    void Run();

    // Handles every pending event (repaints, clicks) and returns.
    void ProcessMessages();

    // The exception display: its message, the application title as caption, error icon.
    void ShowException(const std::exception& e);

    // Runs a handler; an exception that escapes it is shown and the loop goes on.
    void Guard(const std::function<void()>& handler);

    // Shows a message box that leaves every other window usable and returns once it is
    // answered; while the window last closed stays closed (the program is ending), it returns
    // at once and shows nothing.
    void ShowBox(const QString& caption, const QString& text);
    // Whether ShowBox shows a box now (not once the program is ending).
    bool ShowsBoxes() const { return !m_closedForm || m_closedForm->isVisible(); }
    // A run without a window: every box ShowBox would show is handed to sink instead (at once,
    // as if answered), and counts as shown.
    void sendBoxesTo(std::function<void(const QString&)> sink) { m_boxSink = std::move(sink); }

    // A form was closed: every open box counts as answered.
    void FormClosed(TForm* form);

private:
    std::unique_ptr<QApplication> m_qt;
    QString m_title;
    std::unique_ptr<TForm> m_mainForm;
    QList<QPointer<QMessageBox>> m_openBoxes;
    QPointer<TForm> m_closedForm;
    std::function<void(const QString&)> m_boxSink;
};

extern TApplication* Application;

// Width and height of the primary screen in pixels.
class TScreen {
public:
    int Width() const;
    int Height() const;
};

extern TScreen* Screen;

// The error message box: no owner, the application title as caption, error icon, one OK button;
// returns when the user has pressed OK (or the application ends). Other windows stay usable.
void ErrorMessageBox(const QString& text);
