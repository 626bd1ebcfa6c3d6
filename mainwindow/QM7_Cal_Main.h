#pragma once
// The main window: its controls, the control-state sets and the handlers. It is the view of one
// unit session (session/), which runs the link and the device operations: a handler hands the
// session what the technician chose or typed, and the session shows its progress and outcome
// back through SessionView, which the window implements.
//
// The names of controls, handlers and the three control-state sets are fixed (the window is
// specified by them); each carries its job in plain words below.

#include <QString>
#include <QStringList>
#include <functional>

#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"
#include "session/SessionView.h"
#include "session/UnitSession.h"

class QAction;
class QCloseEvent;
class QLabel;
class QTimer;

class TFormMain : public TForm, public SessionView {
    Q_OBJECT
public:
    TFormMain();
    ~TFormMain() override;

    // The session the window shows: the link, the unit's state, the operations and the record.
    UnitSession session{*this};

    // Controls, owned by the window.
    TButton* QuitBtn = nullptr;      // 終了: disconnects and closes; never disabled
    TButton* CheckBtn = nullptr;     // 接続確認: the connection check
    TComboBox* ComboBox1 = nullptr;  // the COM port: COM1 to COM20 and an empty 21st entry
    TPanel* Panel1 = nullptr;        // frame of the FS display value and measuring frequency
    TLabel* Label7 = nullptr;        // caption of EditFS
    TEdit* EditFS = nullptr;         // FS display value: shown after a read, typed for a rewrite
    TLabel* Label9 = nullptr;        // caption of EditSPS
    TButton* Button1 = nullptr;      // 設定書換え: writes the FS display value typed in EditFS
    TButton* Button2 = nullptr;      // 設定読出し: reads frequency and FS display value again
    TPanel* Panel2 = nullptr;        // frame of the zero calibration
    TButton* Cal_Zero_Btn = nullptr;  // ゼロ校正: the zero calibration
    TPanel* Panel3 = nullptr;         // frame of the load calibration
    TLabel* Label1 = nullptr;         // caption of Edit1
    TEdit* Edit1 = nullptr;           // the load value typed for a load calibration
    TButton* CalBtn = nullptr;        // 荷重校正: the load calibration
    TEdit* EditStatus = nullptr;      // the status line: progress and outcome of each operation
    TEdit* EditSPS = nullptr;         // measuring frequency as the unit sent it; always disabled
    TEdit* EditCom = nullptr;         // port and rate of the link last opened

    // Window handlers.
    void FormCreate(TObject* Sender);    // initial texts and control set, centred on the screen
    void FormDestroy(TObject* Sender);   // destroys the serial component
    void QuitBtnClick(TObject* Sender);  // disconnects, then closes the window

    // Control-state sets: which of ComboBox1 and the five device buttons take input.
    void Enable_Buttons_one();  // idle: port choice and connection check only
    void Enable_Buttons_etc();  // connected: the device operations only
    void Disable_Buttons();     // busy: none of them, while an operation runs

    // Device operations: each hands the session the port chosen or the value typed.
    void CheckBtnClick(TObject* Sender);      // connection check on ComboBox1's port
    void Button2Click(TObject* Sender);       // settings read
    void Button1Click(TObject* Sender);       // FS rewrite of EditFS's text
    void Cal_Zero_BtnClick(TObject* Sender);  // zero calibration
    void CalBtnClick(TObject* Sender);        // load calibration with Edit1's text

    // Shows the unit and reference handed over for a while below the status line; the next
    // check's dialog has it pre-filled.
    void announceLabels();
    // What the start warns about (a change the last run died in, a settings file ignored), in
    // the same place until an operation begins or the technician clicks it away.
    void showStartNotice(const QString& line);

    // ask_unit = yes, set once before the window shows: every connection check asks for the
    // unit first, the one in force pre-filled and selected; F2 and the status line's menu open
    // the same dialog, with the reference, whenever no operation runs; the unit shows in the
    // caption.
    // Off, the window is the fixed one.
    void setAskUnit(bool ask);
    // Called with the unit and reference whenever they change while asking is on.
    std::function<void(const QString& unit, const QString& reference)> labelsChanged;

    // SessionView: where the session's steps land in the window.
    void showControlSet(ControlSet set) override;
    void showStatus(const QString& text) override;     // EditStatus
    void showPort(const QString& text) override;       // EditCom
    void showFs(const QString& text) override;         // EditFS
    void showFrequency(const QString& text) override;  // EditSPS
    void showBox(const QString& text) override;        // the error message box
    bool showsBoxes() const override;
    // The status line's tooltip and accessible description, until the next operation starts.
    void showFailureReason(const QString& reason) override;
    // The window's tooltip and accessible description, which change no text and no layout.
    void showLabels(const QString& unit, const QString& reference) override;
    void letEventsThrough() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void wireEvents();
    // With ask_unit: true once the dialog before a connection check was answered (always true
    // without it).
    bool unitChecked();
    // The dialog opened by the technician (F2, the status line's menu); disabled while an
    // operation runs.
    void changeLabels();
    void useLabels(const QString& unit, const QString& reference);
    void showStatusMenu(const QPoint& at);
    // Below the status line: the labels announced, then the start's notices; hidden when none.
    void showAnnouncement();
    bool m_askUnit = false;
    QAction* m_changeLabels = nullptr;
    QLabel* m_labelsShown = nullptr;  // what announceLabels and showStartNotice show
    QTimer* m_labelsHider = nullptr;
    bool m_labelsAnnounced = false;
    QStringList m_notices;
    bool m_saidWhereReasonsGo = false;
};

// The edge that centres a window of outerSize (frame included) on a screen of screenSize.
int centredEdge(int screenSize, int outerSize);

extern TFormMain* FormMain;
