#include "mainwindow/QM7_Cal_Main.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QTimer>

#include "mainwindow/UnitDialog.h"
#include "platform/Language.h"
#include "platform/Terminal.h"
#include "record/Operations.h"
#include "session/Texts.h"

TFormMain* FormMain = nullptr;

namespace {

const QString kCaption = QStringLiteral("QM7 設定/校正プログラム");

// How long the unit and reference stay shown when they changed while the window ran.
constexpr std::chrono::milliseconds kAnnounceTime{10000};

const QStringList kPorts = {"COM1",  "COM2",  "COM3",  "COM4",  "COM5",  "COM6",  "COM7",
                            "COM8",  "COM9",  "COM10", "COM11", "COM12", "COM13", "COM14",
                            "COM15", "COM16", "COM17", "COM18", "COM19", "COM20", ""};

// A value box in the 16-pixel Gothic, bold, with its height fixed.
TEdit* valueBox(QWidget* parent, const char* name, int left, int top, int width) {
    auto* edit = new TEdit(parent, name);
    SetBounds(edit, left, top, width, 24);
    edit->setFont(VclFont(FontFace::Gothic, 16, true));
    return edit;
}

// A caption in one of the 16-pixel faces.
TLabel* label(QWidget* parent, const char* name, const QString& caption, int left, int top,
              int width, FontFace face) {
    auto* l = new TLabel(parent, name, caption);
    SetBounds(l, left, top, width, 16);
    l->setFont(VclFont(face, 16));
    return l;
}

TButton* button(QWidget* parent, const char* name, const QString& caption, int left, int top,
                int width) {
    auto* b = new TButton(parent, name, caption);
    SetBounds(b, left, top, width, 25);
    b->setFocusPolicy(Qt::ClickFocus);  // buttons are no tab stops
    return b;
}

// A window of the tooltip's kind below the status line, where the eye is after an operation;
// unlike a tooltip it stays while the focus settles, and a click puts it away.
class Announcement : public QLabel {
public:
    Announcement(QWidget* parent, std::function<void()> clicked)
        : QLabel(parent, Qt::ToolTip), m_clicked(std::move(clicked)) {
        setForegroundRole(QPalette::ToolTipText);
        setBackgroundRole(QPalette::ToolTipBase);
        setAutoFillBackground(true);
        setMargin(4);
        setTextFormat(Qt::RichText);
    }

protected:
    void mousePressEvent(QMouseEvent*) override { m_clicked(); }

private:
    std::function<void()> m_clicked;
};

}  // namespace

int centredEdge(int screenSize, int outerSize) {
    // Integer division truncates toward zero: a difference of -5 gives -2.
    return (screenSize - outerSize) / 2;
}

TFormMain::TFormMain() {
    setObjectName("FormMain");
    setWindowTitle(kCaption);
    // A title bar only: no system menu, no minimise, maximise or close button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setClientSize(488, 358);
    setFont(VclFont(FontFace::PGothic, 12));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    createControls();
    wireEvents();
    FormCreate(this);
    showLabels(session.unit(), session.reference());
    session.setRecordNotice([this](const QString& line) { showStartNotice(line); });
    // Once the window runs: the record's look at how the last run ended may show a box.
    QTimer::singleShot(0, this, [this] { session.openRecord(); });
}

TFormMain::~TFormMain() {
    FormDestroy(this);
}

void TFormMain::createControls() {
    // Created in the order of the layout table. The buttons take no focus from the Tab key;
    // setTabOrder at the end gives the chain ComboBox1, EditFS, Edit1, EditStatus, EditCom.
    EditStatus = new TEdit(this, "EditStatus");
    SetBounds(EditStatus, 24, 16, 241, 20);
    EditCom = new TEdit(this, "EditCom");
    SetBounds(EditCom, 272, 16, 121, 20);

    Panel1 = new TPanel(this, "Panel1");
    SetBounds(Panel1, 24, 56, 241, 177);
    Label7 = label(Panel1, "Label7", "ＦＳ表示 = ", 24, 28, 88, FontFace::Gothic);
    EditFS = valueBox(Panel1, "EditFS", 136, 24, 70);
    Label9 = label(Panel1, "Label9", "計測周波数 = ", 24, 62, 104, FontFace::Gothic);
    EditSPS = valueBox(Panel1, "EditSPS", 136, 56, 70);
    EditSPS->setReadOnly(true);
    EditSPS->setEnabled(false);
    Button1 = button(Panel1, "Button1", kindCaption(OperationKind::Fs), 40, 128, 75);
    Button2 = button(Panel1, "Button2", kindCaption(OperationKind::Read), 136, 128, 75);

    Panel2 = new TPanel(this, "Panel2");
    SetBounds(Panel2, 272, 56, 185, 73);
    Cal_Zero_Btn = button(Panel2, "Cal_Zero_Btn", kindCaption(OperationKind::Zero), 48, 24, 89);

    Panel3 = new TPanel(this, "Panel3");
    SetBounds(Panel3, 272, 136, 185, 97);
    Label1 = label(Panel3, "Label1", "荷重値 =", 16, 21, 61, FontFace::PGothic);
    Edit1 = valueBox(Panel3, "Edit1", 88, 17, 81);
    CalBtn = button(Panel3, "CalBtn", kindCaption(OperationKind::Load), 48, 56, 89);

    ComboBox1 = new TComboBox(this, "ComboBox1", kPorts);
    SetBounds(ComboBox1, 380, 244, 73, 20);
    ComboBox1->setItemHeight(12);
    CheckBtn = button(this, "CheckBtn", kindCaption(OperationKind::Check), 380, 272, 75);
    QuitBtn = button(this, "QuitBtn", "終了", 380, 304, 75);

    setTabOrder(ComboBox1, EditFS);
    setTabOrder(EditFS, Edit1);
    setTabOrder(Edit1, EditStatus);
    setTabOrder(EditStatus, EditCom);
}

void TFormMain::wireEvents() {
    // Connected first, so that the reason and the start's notices are gone before the
    // operation's handler runs.
    for (TButton* operation : {CheckBtn, Button2, Button1, Cal_Zero_Btn, CalBtn})
        connect(operation, &QPushButton::clicked, this, [this] {
            showFailureReason({});
            if (!m_notices.isEmpty()) {
                m_notices.clear();
                showAnnouncement();
            }
        });
    QuitBtn->setOnClick([this](TObject* s) { QuitBtnClick(s); });
    CheckBtn->setOnClick([this](TObject* s) { CheckBtnClick(s); });
    Button2->setOnClick([this](TObject* s) { Button2Click(s); });
    Button1->setOnClick([this](TObject* s) { Button1Click(s); });
    Cal_Zero_Btn->setOnClick([this](TObject* s) { Cal_Zero_BtnClick(s); });
    CalBtn->setOnClick([this](TObject* s) { CalBtnClick(s); });
}

void TFormMain::FormCreate(TObject*) {
    ComboBox1->setCurrentIndex(2);
    Enable_Buttons_one();
    Edit1->setText(kDash);
    EditFS->setText(kDash);
    EditSPS->setText(kDash);
    EditStatus->setText(Texts::kChoosePort);
    EditCom->setText(kDash);
    const QSize outer = outerSize();
    move(x(), centredEdge(Screen->Height(), outer.height()));
    move(centredEdge(Screen->Width(), outer.width()), y());
}

void TFormMain::FormDestroy(TObject*) {
    session.CommPort_Close();
}

void TFormMain::QuitBtnClick(TObject*) {
    session.interrupt();
    close();
}

void TFormMain::CheckBtnClick(TObject*) {
    if (unitChecked())
        session.connectionCheck(ComboBox1->currentIndex() + 1);
}

void TFormMain::Button2Click(TObject*) {
    session.settingsRead();
}

void TFormMain::Button1Click(TObject*) {
    session.fsRewrite(EditFS->text());
}

void TFormMain::Cal_Zero_BtnClick(TObject*) {
    session.zeroCalibration();
}

void TFormMain::CalBtnClick(TObject*) {
    session.loadCalibration(Edit1->text());
}

bool TFormMain::unitChecked() {
    // Every check asks, the unit in force pre-filled: the check is where a unit's record begins
    // (its model, its FS value as found), and every change comes after one.
    if (!m_askUnit)
        return true;
    const auto labels = UnitDialog::ask(this, {session.unit(), session.reference()},
                                        UnitDialog::When::BeforeACheck);
    if (!labels)
        return false;
    useLabels(labels->unit, labels->reference);
    return true;
}

void TFormMain::changeLabels() {
    const auto labels =
        UnitDialog::ask(this, {session.unit(), session.reference()}, UnitDialog::When::AnyTime);
    if (labels)
        useLabels(labels->unit, labels->reference);
}

void TFormMain::useLabels(const QString& unit, const QString& reference) {
    if (unit != session.unit())
        session.useUnit(unit);
    if (reference != session.reference())
        session.useReference(reference);
}

void TFormMain::showStatusMenu(const QPoint& at) {
    // The edit box's own menu and the dialog's entry; popped up, so that a wait goes on.
    QMenu* menu = EditStatus->createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    menu->addAction(m_changeLabels);
    menu->popup(EditStatus->mapToGlobal(at));
}

void TFormMain::setAskUnit(bool ask) {
    m_askUnit = ask;
    if (ask && !m_changeLabels) {
        m_changeLabels = new QAction(QStringLiteral("ユニットIDと基準荷重..."), this);
        m_changeLabels->setShortcut(Qt::Key_F2);
        connect(m_changeLabels, &QAction::triggered, this, &TFormMain::changeLabels);
        addAction(m_changeLabels);
        EditStatus->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(EditStatus, &QWidget::customContextMenuRequested, this, &TFormMain::showStatusMenu);
    }
    showLabels(session.unit(), session.reference());
}

void TFormMain::closeEvent(QCloseEvent* event) {
    // A close request from the desktop takes the quit button's road.
    session.interrupt();
    event->accept();
}

void TFormMain::announceLabels() {
    m_labelsAnnounced = true;
    showAnnouncement();
    m_labelsHider->start(kAnnounceTime);
}

void TFormMain::showStartNotice(const QString& line) {
    m_notices << line;
    // Before the window shows, the notice waits for it.
    if (isVisible())
        showAnnouncement();
    else
        QTimer::singleShot(0, this, [this] { showAnnouncement(); });
}

void TFormMain::showAnnouncement() {
    if (!m_labelsShown) {
        m_labelsShown = new Announcement(this, [this] {
            m_labelsAnnounced = false;
            m_notices.clear();
            showAnnouncement();
        });
        m_labelsHider = new QTimer(this);
        m_labelsHider->setSingleShot(true);
        connect(m_labelsHider, &QTimer::timeout, this, [this] {
            m_labelsAnnounced = false;
            showAnnouncement();
        });
    }
    QString text, said;
    if (m_labelsAnnounced) {
        text = toolTip();
        said = accessibleDescription();
    }
    for (const QString& notice : m_notices) {
        text += QStringLiteral("<p>") + notice.toHtmlEscaped() + QStringLiteral("</p>");
        said += (said.isEmpty() ? QString() : QStringLiteral("\n")) + notice;
    }
    if (text.isEmpty()) {
        m_labelsShown->hide();
        return;
    }
    // A notice wraps within the window's width; the labels keep their lines.
    m_labelsShown->setWordWrap(!m_notices.isEmpty());
    if (m_notices.isEmpty()) {
        m_labelsShown->setMinimumWidth(0);
        m_labelsShown->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        m_labelsShown->setFixedWidth(width() - 2 * EditStatus->x());
    }
    m_labelsShown->setText(text);
    // What it says also as its name, for whoever reads windows rather than pixels.
    m_labelsShown->setWindowTitle(said);
    m_labelsShown->setAccessibleName(said);
    m_labelsShown->adjustSize();
    m_labelsShown->move(EditStatus->mapToGlobal(QPoint(0, EditStatus->height() + 2)));
    m_labelsShown->show();
}

void TFormMain::showFailureReason(const QString& reason) {
    QString tip = reason;
    // Started from the desktop, stderr is out of sight: the first failure of the run says where
    // its lines went.
    const QString where = standardErrorDestination();
    if (!reason.isEmpty() && !m_saidWhereReasonsGo && !standardErrorIsTerminal() &&
        !where.isEmpty()) {
        m_saidWhereReasonsGo = true;
        tip += u'\n' + Language::translate("TFormMain",
                                           "Every failure is also written to standard error: %1.")
                           .arg(where);
    }
    EditStatus->setToolTip(tip);
    EditStatus->setAccessibleDescription(tip);
}

void TFormMain::showControlSet(ControlSet set) {
    // The dialog waits for no operation: while one runs, F2 and the menu's entry do nothing.
    if (m_changeLabels && set != ControlSet::Unchanged)
        m_changeLabels->setEnabled(set != ControlSet::Busy);
    if (set == ControlSet::Idle)
        Enable_Buttons_one();
    else if (set == ControlSet::Connected)
        Enable_Buttons_etc();
    else if (set == ControlSet::Busy)
        Disable_Buttons();
}

void TFormMain::showStatus(const QString& text) {
    EditStatus->setText(text);
}

void TFormMain::showPort(const QString& text) {
    EditCom->setText(text);
}

void TFormMain::showFs(const QString& text) {
    EditFS->setText(text);
}

void TFormMain::showFrequency(const QString& text) {
    EditSPS->setText(text);
}

void TFormMain::showBox(const QString& text) {
    ErrorMessageBox(text);
}

bool TFormMain::showsBoxes() const {
    return Application->ShowsBoxes();
}

void TFormMain::showLabels(const QString& unit, const QString& reference) {
    const auto shown = [](const QString& label) {
        return label.isEmpty() ? QStringLiteral("(なし)") : label;
    };
    setAccessibleDescription(
        QStringLiteral("ユニット: %1\n基準荷重: %2").arg(shown(unit), shown(reference)));
    // Escaped: a label is the technician's text, never markup.
    setToolTip(QStringLiteral("<p style=\"white-space:pre\">ユニット: %1<br>基準荷重: %2</p>")
                   .arg(shown(unit).toHtmlEscaped(), shown(reference).toHtmlEscaped()));
    if (!m_askUnit)
        return;
    setWindowTitle(unit.isEmpty() ? kCaption : kCaption + QStringLiteral(" — ") + unit);
    if (labelsChanged)
        labelsChanged(unit, reference);
}

void TFormMain::letEventsThrough() {
    Application->ProcessMessages();
}

static void setButtons(TFormMain* f, bool combo, bool device, bool check) {
    f->ComboBox1->setEnabled(combo);
    f->Button1->setEnabled(device);
    f->Button2->setEnabled(device);
    f->Cal_Zero_Btn->setEnabled(device);
    f->CalBtn->setEnabled(device);
    f->CheckBtn->setEnabled(check);
}

void TFormMain::Enable_Buttons_one() {
    setButtons(this, true, false, true);
}

void TFormMain::Enable_Buttons_etc() {
    setButtons(this, false, true, false);
}

void TFormMain::Disable_Buttons() {
    setButtons(this, false, false, false);
}
