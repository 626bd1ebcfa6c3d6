#pragma once
// The main window: its controls, the control-state sets, the link and the device operations.
//
// The names of controls, handlers and the three control-state sets are fixed (the window is
// specified by them); each carries its job in plain words below. The class's methods live in
// four places: the window itself in mainwindow/QM7_Cal_Main.cpp, its record side in
// mainwindow/RecordFeed.cpp (the only code that writes to the record), the serial link in
// link/CommLink.cpp, and one source per device operation in operations/.
//
// The record is fed from one place: an operation says what it did in Deeds and how it ends in
// Ending; the link hands each exchange, its port set-up and every change about to go out to
// the record side (noteExchange, notePort, aboutToSend); finish writes the row.

#include <QByteArray>
#include <QString>
#include <chrono>

#include "link/UnitCommands.h"
#include "platform/cpdrv/CPDrv.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"
#include "record/Recorder.h"

class QCloseEvent;
class QLabel;
class QTimer;

// What a value box shows while it holds no value from the unit.
inline const QString kDash = QStringLiteral("---");

// The control-state set an operation ends in.
enum class ControlSet {
    Unchanged,  // a rejected entry leaves the window as it was
    Idle,       // Enable_Buttons_one
    Connected,  // Enable_Buttons_etc
};

// How a device operation ends. The steps run in this order: status text, closing of the link,
// message box, control set; only the FS rewrite's success shows its set before its status.
struct Ending {
    QString status = {};  // null: the status line keeps its text
    ControlSet set = ControlSet::Unchanged;
    bool closeLink = false;
    QString box = {};  // null: no message box
    bool setFirst = false;
};

// What the running device operation did, as its row states it; begun afresh by beginRecord.
// What it sent is not here: the link saw what really went out, and the row takes it from there.
struct Deeds {
    QString fsRead;             // the FS display value read in this operation
    QString fsEntered;          // what the FS rewrite found typed
    QString loadEntered;        // what the load calibration found typed
    QByteArray model, version;  // the unit a connection check identified, as the unit sent them
    QString status = {};        // the last status text the operation wrote on its way
};

class TFormMain : public TForm {
    Q_OBJECT
public:
    TFormMain();
    ~TFormMain() override;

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

    int FS_Value = 0;     // the FS display value last read from the unit, 0 while none
    QString ComBaudName;  // "38.4k baud" once the rate is set
    QString ComPortName;  // "COM" and the port number once the port is set

    // Window handlers.
    void FormCreate(TObject* Sender);    // initial texts and control set, centred on the screen
    void FormDestroy(TObject* Sender);   // destroys the serial component
    void QuitBtnClick(TObject* Sender);  // disconnects, then closes the window

    // Control-state sets: which of ComboBox1 and the five device buttons take input.
    void Enable_Buttons_one();  // idle: port choice and connection check only
    void Enable_Buttons_etc();  // connected: the device operations only
    void Disable_Buttons();     // busy: none of them, while an operation runs

    // Device operations (operations/).
    void CheckBtnClick(TObject* Sender);      // connection check
    void Button2Click(TObject* Sender);       // settings read
    bool Read_SPS();                          // "F?" into EditSPS
    bool Read_FS();                           // "D?" into FS_Value and EditFS
    void Button1Click(TObject* Sender);       // FS rewrite
    void Cal_Zero_BtnClick(TObject* Sender);  // zero calibration
    void CalBtnClick(TObject* Sender);        // load calibration

    // The link (link/).
    void SetCommPortNum();       // port number from ComboBox1, and ComPortName
    void SetCommPortBaudRate();  // 38400 bit/s, and ComBaudName
    void CommPort_Close();       // disconnects and destroys the component, if there is one
    // Both append CR and a NUL to the caller's command in place, so that afterwards it holds
    // the command as sent.
    // Sends the command and reads n characters and a terminator; on true, reply holds the n
    // characters. On false, reply is left as it was.
    bool SendCommand_Reply(QByteArray& command, QByteArray& reply, int n,
                           std::chrono::milliseconds timeout);
    // Sends the command and compares the reply with expected. On false, expected holds what
    // the unit sent instead (up to a NUL), or is empty when no complete reply came.
    bool SendCommand_Check(QByteArray& command, QByteArray& expected,
                           std::chrono::milliseconds timeout);

    // Where each operation appends its row (default defaultRecordPath()); empty keeps none.
    void setRecordPath(const QString& path);
    // How long an outcome waits for its row to reach the disk (tests on a loaded machine).
    void setRecordPatience(std::chrono::milliseconds patience);

    // The unit and the reference load that the rows of operations begun from now on name.
    // They are shown in the window's tooltip and accessible description, which change no text
    // and no layout of the window.
    void useUnit(const QString& unit);
    void useReference(const QString& reference);
    // Shows the unit and reference for a while below the status line.
    void announceLabels();

    // What the record holds of the operation last begun: its entries, exchanges and outcome.
    const OperationRecord& lastOperation() const { return m_record.current(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // One exchange of the unit's command set: a query with a fixed-length reply, or an order
    // (with its argument) that must be answered "OK"; answer then holds what came instead.
    bool query(const Qm7::UnitCommand& unitCommand, QByteArray& reply);
    bool order(const Qm7::UnitCommand& unitCommand, const QByteArray& argument, QByteArray& answer);
    // What both primitives share: the command out, exactly received.size() bytes back, and
    // the exchange noted in the record.
    bool exchange(QByteArray& command, QByteArray& received, std::chrono::milliseconds timeout);
    // Why the serial component could not open the port or lost the line, for the record.
    QString linkFailureReason() const;

    // The tail the connection check and the settings read share: "F?", then "D?". On a
    // failure it ends the operation and answers false.
    bool readSettings();

    // The one way a device operation ends (see Ending); it writes the operation's row from
    // m_deeds and what the link noted.
    void finish(const Ending& ending);

    // The record side (mainwindow/RecordFeed.cpp). An operation begins its row first of all.
    void beginRecord(const QString& operation);
    // The link's channel: each exchange as it ended, the port it set up and the device that
    // resolved to, and a command that changes the unit (CR included) just before it goes out,
    // which writes the row so far with the command about to be sent.
    void noteExchange(RecordedExchange exchange);
    void notePort(const QString& port, const QString& device);
    void aboutToSend(const QByteArray& command);
    // The row so far, from m_deeds and the exchanges.
    void fillRow();
    // The box texts of a record that cannot be written; the record's look at how the last run
    // ended, once the program's set-up (a record named on the command line) is done.
    void setUpRecord();
    // Why the operation now ending failed, in one line: the link's reason (as on stderr), else
    // what became of its last exchange that got no reply; empty when nothing failed there.
    QString failureReason();
    // The reason of the last failure where the technician looks, the status line's tooltip and
    // accessible description, until the next operation starts (empty clears it).
    void showFailureReason(const QString& reason);
    // Appends the operation's row with the status it ends in (null: the last it wrote) and the
    // box it is about to show; the box a row that could not be written asks for, or null. Only
    // finish calls it, and Read_FS for the unconvertible reply, whose box shows before its
    // caller ends.
    QString recordEnding(const QString& status, const QString& box);
    // A status text the operation writes on its way.
    void showStatus(const QString& text);
    void applySet(ControlSet set);

    void createControls();
    void wireEvents();
    void showLabels();
    QLabel* m_labelsShown = nullptr;  // what announceLabels shows
    QTimer* m_labelsHider = nullptr;

    Recorder m_record{defaultRecordPath()};  // written in RecordFeed.cpp only
    Deeds m_deeds;
    QString m_recordBox;  // the box about a row written before the end, for finish to show
    bool m_saidWhereReasonsGo = false;
};

// The edge that centres a window of outerSize (frame included) on a screen of screenSize.
int centredEdge(int screenSize, int outerSize);

extern TFormMain* FormMain;
extern TCommPortDriver* CommDriver;
