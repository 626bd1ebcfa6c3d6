// The main window as the user first sees it and its control-state sets.
// (Quitting: tests/e2e/test_quit.cpp.)
#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QTest>

#include "platform/rtl/SysUtils.h"
#include "tests/harness/ExpectedTexts.h"
#include "tests/harness/Fixtures.h"

namespace {

// Checks a fresh main window against a table of its controls, then the port list, the Tab order,
// the centring arithmetic, the control-state sets and an exception thrown by a click handler. The
// first test finds each control of kLayout by its object name, reads its text through textOf() and
// takes the expected enabled state from kDisabledAtStart. The tests on Window each get a new
// fixture, so none sees the state another left.
struct ControlRow {
    const char* name;
    const char* kind;
    const char* parent;
    // Relative to the parent named in the row, as QWidget::geometry() is: Button1 at 40,128 in
    // Panel1, itself at 24,56, lies at 64,184 in the form.
    QRect geometry;
    const char* text;
    const char* font;  // first family asked for
    int fontPixels;
    bool bold;
};

// clang-format off
const ControlRow kLayout[] = {
    {"EditStatus",   "TEdit",     "FormMain", {24, 16, 241, 20},  "COM番号を選んで接続確認して下さい", "ＭＳ Ｐゴシック", 12, false},
    {"EditCom",      "TEdit",     "FormMain", {272, 16, 121, 20}, "---",        "ＭＳ Ｐゴシック", 12, false},
    {"Panel1",       "TPanel",    "FormMain", {24, 56, 241, 177}, "",           "ＭＳ Ｐゴシック", 12, false},
    {"Label7",       "TLabel",    "Panel1",   {24, 28, 88, 16},   "ＦＳ表示 = ",  "ＭＳ ゴシック",   16, false},
    {"EditFS",       "TEdit",     "Panel1",   {136, 24, 70, 24},  "---",        "ＭＳ ゴシック",   16, true},
    {"Label9",       "TLabel",    "Panel1",   {24, 62, 104, 16},  "計測周波数 = ", "ＭＳ ゴシック",   16, false},
    {"EditSPS",      "TEdit",     "Panel1",   {136, 56, 70, 24},  "---",        "ＭＳ ゴシック",   16, true},
    {"Button1",      "TButton",   "Panel1",   {40, 128, 75, 25},  "設定書換え",  "ＭＳ Ｐゴシック", 12, false},
    {"Button2",      "TButton",   "Panel1",   {136, 128, 75, 25}, "設定読出し",  "ＭＳ Ｐゴシック", 12, false},
    {"Panel2",       "TPanel",    "FormMain", {272, 56, 185, 73}, "",           "ＭＳ Ｐゴシック", 12, false},
    {"Cal_Zero_Btn", "TButton",   "Panel2",   {48, 24, 89, 25},   "ゼロ校正",    "ＭＳ Ｐゴシック", 12, false},
    {"Panel3",       "TPanel",    "FormMain", {272, 136, 185, 97},"",           "ＭＳ Ｐゴシック", 12, false},
    {"Label1",       "TLabel",    "Panel3",   {16, 21, 61, 16},   "荷重値 =",    "ＭＳ Ｐゴシック", 16, false},
    {"Edit1",        "TEdit",     "Panel3",   {88, 17, 81, 24},   "---",        "ＭＳ ゴシック",   16, true},
    {"CalBtn",       "TButton",   "Panel3",   {48, 56, 89, 25},   "荷重校正",    "ＭＳ Ｐゴシック", 12, false},
    {"ComboBox1",    "TComboBox", "FormMain", {380, 244, 73, 20}, "COM3",       "ＭＳ Ｐゴシック", 12, false},
    {"CheckBtn",     "TButton",   "FormMain", {380, 272, 75, 25}, "接続確認",    "ＭＳ Ｐゴシック", 12, false},
    {"QuitBtn",      "TButton",   "FormMain", {380, 304, 75, 25}, "終了",       "ＭＳ Ｐゴシック", 12, false},
};
// clang-format on

const QSet<QString> kDisabledAtStart = {"EditSPS", "Button1", "Button2", "Cal_Zero_Btn", "CalBtn"};

// The casts accept derived classes, so a TEdit is read as the QLineEdit beneath it.
QString textOf(QWidget* w) {
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<QPushButton*>(w))
        return b->text();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    // A widget of none of these classes gives a null QString, which compares equal to the table's
    // empty text.
    return {};
}

class Window : public WindowFixture {};

TEST_F(Window, FirstAppearanceMatchesTheLayout) {
    EXPECT_EQ(form->windowTitle(), "QM7 設定/校正プログラム");
    EXPECT_EQ(form->size(), QSize(488, 358));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());  // not resizable
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    for (Qt::WindowType absent : {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint,
                                  Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint})
        EXPECT_FALSE(flags.testFlag(absent)) << absent;
    // families() holds the names asked for, not the font the machine puts in their place, so the
    // check passes without these fonts installed.
    EXPECT_EQ(form->font().families().value(0), "ＭＳ Ｐゴシック");
    EXPECT_EQ(form->font().pixelSize(), 12);

    for (const ControlRow& row : kLayout) {
        SCOPED_TRACE(row.name);
        auto* w = form->findChild<QWidget*>(row.name);
        // A missing control ends the whole test here, rows after it included, because the checks
        // below dereference w.
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->metaObject()->className(), row.kind);
        EXPECT_EQ(w->parentWidget()->objectName(), row.parent);
        EXPECT_EQ(w->geometry(), row.geometry);
        EXPECT_EQ(textOf(w), row.text);
        EXPECT_EQ(w->font().families().value(0), row.font);
        EXPECT_EQ(w->font().pixelSize(), row.fontPixels);
        EXPECT_EQ(w->font().bold(), row.bold);
        EXPECT_EQ(w->isEnabled(), !kDisabledAtStart.contains(row.name));
    }
    EXPECT_TRUE(form->EditSPS->isReadOnly());
    EXPECT_EQ(form->session.FS_Value, 0);
    EXPECT_EQ(form->session.CommDriver, nullptr);
    EXPECT_EQ(controlSet(*form), "idle");
}

TEST_F(Window, PortListHoldsTwentyComPortsAndAnEmptyEntry) {
    ASSERT_EQ(form->ComboBox1->count(), 21);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(form->ComboBox1->itemText(i), QStringLiteral("COM%1").arg(i + 1));
    // Indexes are the port number less one, so index 20 is the entry without a port. The window
    // rules test selects it to make a connection check end with kPortNotOpened.
    EXPECT_EQ(form->ComboBox1->itemText(20), "");
    EXPECT_FALSE(form->ComboBox1->isEditable());
}

TEST_F(Window, PortListEntriesAreTwelvePixelsHigh) {
    form->ComboBox1->showPopup();
    QAbstractItemView* list = form->ComboBox1->view();
    // The rows are measured only once the popup is on the screen and laid out; if it does not
    // appear within 2 s the test stops here.
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }, 2s));
    for (int row = 0; row < form->ComboBox1->count(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        EXPECT_EQ(list->visualRect(index).height(), 12) << row;
    }
    form->ComboBox1->hidePopup();
}

TEST_F(Window, TabMovesAmongTheEntriesOnlyInTheirOrder) {
    QStringList chain;
    QWidget* w = form->ComboBox1;
    // The focus chain is a ring, so the walk ends on coming back to the combo box; testing at the
    // bottom lets the combo box itself be examined first.
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible())
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != form->ComboBox1);
    // CheckBtn and QuitBtn are enabled but not expected here, so their focus policy must leave Tab
    // out. EditSPS drops out because it starts disabled.
    EXPECT_EQ(chain, QStringList({"ComboBox1", "EditFS", "Edit1", "EditStatus", "EditCom"}));
}

TEST(Centring, TruncatesTowardZero) {
    struct Case {
        int screen, outer, edge;
    };
    // Half the space left over, without its fraction: (800 - 383) / 2 = 208.5 gives 208. The
    // window wider than the screen tells truncation from rounding down: (800 - 805) / 2 = -2.5
    // must give -2, not -3.
    for (const Case& c :
         {Case{800, 383, 208}, Case{800, 494, 153}, Case{800, 805, -2}, Case{768, 358, 205}}) {
        EXPECT_EQ(centredEdge(c.screen, c.outer), c.edge) << c.screen << " " << c.outer;
    }
}

TEST_F(Window, ControlStateSetsSwitchTheSixControlsOnly) {
    struct Set {
        void (TFormMain::*apply)();
        std::array<bool, 6> enabled;  // ComboBox1, Button1, Button2, Cal_Zero_Btn, CalBtn, CheckBtn
    };
    // The second set reverses the first in all six places, so a control that Enable_Buttons_etc
    // leaves untouched is noticed.
    const Set sets[] = {{&TFormMain::Enable_Buttons_one, {true, false, false, false, false, true}},
                        {&TFormMain::Enable_Buttons_etc, {false, true, true, true, true, false}},
                        {&TFormMain::Disable_Buttons, {false, false, false, false, false, false}}};
    for (const Set& set : sets) {
        (form.get()->*set.apply)();
        // Must keep the order of Set::enabled, since the two are compared by index.
        const std::array<QWidget*, 6> six = {form->ComboBox1,    form->Button1, form->Button2,
                                             form->Cal_Zero_Btn, form->CalBtn,  form->CheckBtn};
        for (std::size_t i = 0; i < six.size(); ++i)
            EXPECT_EQ(six[i]->isEnabled(), set.enabled[i]) << six[i]->objectName().toStdString();
        // The casts give the braced list one element type, which the loop needs to deduce it from
        // both TButton and TEdit pointers.
        for (QWidget* w :
             {static_cast<QWidget*>(form->QuitBtn), static_cast<QWidget*>(form->EditFS),
              static_cast<QWidget*>(form->Edit1), static_cast<QWidget*>(form->EditStatus),
              static_cast<QWidget*>(form->EditCom)})
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        EXPECT_FALSE(form->EditSPS->isEnabled());
    }
}

TEST_F(Window, AnExceptionFromAClickHandlerIsShownAndTheProgramGoesOn) {
    TButton button(nullptr, "Thrower", "x");
    int clicks = 0;
    button.setOnClick([&](TObject*) {
        ++clicks;
        throw EConvertError(QStringLiteral("'abc' は正しい整数値ではありません"));
    });
    button.show();
    click(&button);
    // The second click shows that the button still calls its handler after the first exception.
    // Nothing in this test catches, so an exception that got out of click() would fail it.
    click(&button);
    EXPECT_EQ(clicks, 2);
    // Stops the test on a wrong count, before boxes[0] is read from a list that may be empty.
    ASSERT_EQ(boxes->boxes.size(), 2u);
    EXPECT_EQ(boxes->boxes[0].caption, "QM7_Cal");
    EXPECT_EQ(boxes->boxes[0].text, "'abc' は正しい整数値ではありません");
    EXPECT_EQ(boxes->boxes[0].icon, QMessageBox::Critical);
}

}  // namespace
