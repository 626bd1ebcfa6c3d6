#include "platform/vcl/Controls.h"

#include <QStyledItemDelegate>

#include "platform/vcl/Forms.h"

namespace {

// Draws the list's entries as usual, each of one fixed height.
class FixedHeightDelegate : public QStyledItemDelegate {
public:
    FixedHeightDelegate(int height, QObject* parent)
        : QStyledItemDelegate(parent), m_height(height) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), m_height};
    }

private:
    int m_height;
};

}  // namespace

QFont VclFont(FontFace face, int pixelHeight, bool bold) {
    QFont font;
    if (face == FontFace::Gothic)
        font.setFamilies({"ＭＳ ゴシック", "MS Gothic", "IPAGothic", "Noto Sans Mono CJK JP"});
    else
        font.setFamilies({"ＭＳ Ｐゴシック", "MS PGothic", "IPAPGothic", "Noto Sans CJK JP"});
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

void SetBounds(QWidget* control, int left, int top, int width, int height) {
    control->setGeometry(left, top, width, height);
    control->setFixedSize(width, height);
}

TButton::TButton(QWidget* parent, const char* name, const QString& caption)
    : QPushButton(caption, parent) {
    setObjectName(name);
    setAutoDefault(false);
}

void TButton::setOnClick(TNotifyEvent handler) {
    connect(this, &QPushButton::clicked, this,
            [this, handler = std::move(handler)] { Application->Guard([&] { handler(this); }); });
}

TEdit::TEdit(QWidget* parent, const char* name) : QLineEdit(parent) {
    setObjectName(name);
    // Qt leaves the cursor at the end of a text set by the program, which scrolls a long one so
    // that its start is cut off; the program's texts are read from their start. What the user
    // types (isModified) keeps the cursor where the typing put it.
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (!isModified())
            setCursorPosition(0);
    });
}

TLabel::TLabel(QWidget* parent, const char* name, const QString& caption)
    : QLabel(caption, parent) {
    setObjectName(name);
}

TPanel::TPanel(QWidget* parent, const char* name) : QFrame(parent) {
    setObjectName(name);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
}

TComboBox::TComboBox(QWidget* parent, const char* name, const QStringList& items)
    : QComboBox(parent) {
    setObjectName(name);
    setEditable(false);
    addItems(items);
}

void TComboBox::setItemHeight(int height) {
    setItemDelegate(new FixedHeightDelegate(height, this));
}
