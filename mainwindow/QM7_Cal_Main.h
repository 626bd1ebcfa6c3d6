#pragma once
// The main window: its controls, the control-state sets, the link and the device operations.

#include <QByteArray>
#include <QString>
#include <chrono>

#include "link/UnitCommands.h"
#include "platform/cpdrv/CPDrv.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"

class QCloseEvent;

class TFormMain : public TForm {
    Q_OBJECT
public:
    TFormMain();
    ~TFormMain() override;

    // Controls, owned by the window.
    TButton* QuitBtn = nullptr;
    TButton* CheckBtn = nullptr;
    TComboBox* ComboBox1 = nullptr;
    TPanel* Panel1 = nullptr;
    TLabel* Label7 = nullptr;
    TEdit* EditFS = nullptr;
    TLabel* Label9 = nullptr;
    TButton* Button1 = nullptr;
    TButton* Button2 = nullptr;
    TPanel* Panel2 = nullptr;
    TButton* Cal_Zero_Btn = nullptr;
    TPanel* Panel3 = nullptr;
    TLabel* Label1 = nullptr;
    TEdit* Edit1 = nullptr;
    TButton* CalBtn = nullptr;
    TEdit* EditStatus = nullptr;
    TEdit* EditSPS = nullptr;
    TEdit* EditCom = nullptr;

    int FS_Value = 0;     // the FS display value last read from the unit, 0 while none
    QString ComBaudName;  // "38.4k baud" once the rate is set
    QString ComPortName;  // "COM" and the port number once the port is set

    // Window handlers.
    void FormCreate(TObject* Sender);
    void FormDestroy(TObject* Sender);
    void QuitBtnClick(TObject* Sender);

    // Control-state sets: idle, connected, busy.
    void Enable_Buttons_one();
    void Enable_Buttons_etc();
    void Disable_Buttons();

    // Device operations.
    void CheckBtnClick(TObject* Sender);
    void Button2Click(TObject* Sender);
    bool Read_SPS();
    bool Read_FS();
    void Button1Click(TObject* Sender);
    void Cal_Zero_BtnClick(TObject* Sender);
    void CalBtnClick(TObject* Sender);

    // The link.
    void SetCommPortNum();
    void SetCommPortBaudRate();
    void CommPort_Close();
    // Sends command + CR and reads n characters and a terminator; on true, reply holds the n
    // characters. On false, reply is left as it was.
    bool SendCommand_Reply(QByteArray& command, QByteArray& reply, int n,
                           std::chrono::milliseconds timeout);
    // Sends command + CR and compares the reply with expected. On false, expected holds what
    // the unit sent instead (up to a NUL), or is empty when no complete reply came.
    bool SendCommand_Check(QByteArray& command, QByteArray& expected,
                           std::chrono::milliseconds timeout);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // One exchange of the unit's command set: a query with a fixed-length reply, or an order
    // (with its argument) that must be answered "OK"; answer then holds what came instead.
    bool query(const Qm7::UnitCommand& unitCommand, QByteArray& reply);
    bool order(const Qm7::UnitCommand& unitCommand, const QByteArray& argument, QByteArray& answer);

    void createControls();
    void wireEvents();
};

// The edge that centres a window of outerSize (frame included) on a screen of screenSize.
int CentredEdge(int screenSize, int outerSize);

extern TFormMain* FormMain;
extern TCommPortDriver* CommDriver;
