#pragma once
// The five control classes the window uses, each a Qt widget with a fixed place and a name.

#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <functional>

using TObject = QObject;
using TNotifyEvent = std::function<void(TObject* sender)>;

// Font faces of the window, each with the Japanese fall-backs found on Linux.
enum class FontFace { PGothic, Gothic };

// A font of the given face, character height in pixels and weight.
QFont VclFont(FontFace face, int pixelHeight, bool bold = false);

// Places a control at a fixed position and size inside its parent (pixels).
void SetBounds(QWidget* control, int left, int top, int width, int height);

class TButton : public QPushButton {
    Q_OBJECT
public:
    TButton(QWidget* parent, const char* name, const QString& caption);

    // Wires the click to a handler; an exception escaping it reaches the exception display.
    void setOnClick(TNotifyEvent handler);
};

class TEdit : public QLineEdit {
    Q_OBJECT
public:
    TEdit(QWidget* parent, const char* name);
};

class TLabel : public QLabel {
    Q_OBJECT
public:
    TLabel(QWidget* parent, const char* name, const QString& caption);
};

// A container with a raised bevel and no caption.
class TPanel : public QFrame {
    Q_OBJECT
public:
    TPanel(QWidget* parent, const char* name);
};

// A drop-down list: the user chooses, never types.
class TComboBox : public QComboBox {
    Q_OBJECT
public:
    TComboBox(QWidget* parent, const char* name, const QStringList& items);

    // Every entry of the dropped-down list is this many pixels high.
    void setItemHeight(int height);
};
