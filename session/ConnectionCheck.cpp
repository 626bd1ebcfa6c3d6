// Connection check and settings read: open the chosen port, identify the unit, read its settings.
#include "session/DisplayForms.h"
#include "session/RecordFeed.h"
#include "session/Texts.h"
#include "session/UnitSession.h"

using namespace Texts;

Outcome UnitSession::connectionCheck(int port) {
    return checkConnection(port, {});
}

Outcome UnitSession::connectionCheck(const QString& devicePath) {
    return checkConnection(0, devicePath);
}

Outcome UnitSession::checkConnection(int port, const QString& devicePath) {
    beginRecord(OperationKind::Check);
    m_view.showControlSet(ControlSet::Busy);
    CommPort_Close();
    try {
        CommDriver = new TCommPortDriver(this);
    } catch (...) {
        CommDriver = nullptr;
    }
    if (!CommDriver)
        return finish({.set = ControlSet::Idle, .box = kFatalComponent});
    if (devicePath.isEmpty())
        SetCommPortNum(port);
    else
        setCommPortDevice(devicePath);
    SetCommPortBaudRate();
    if (!CommDriver->Connect())
        return finish({.status = kPortNotOpened,
                       .set = ControlSet::Idle,
                       .closeLink = true,
                       .outcome = Outcome::PortNotOpened});
    // The rows name the device the line was opened on, not what the name led to before.
    notePort(ComPortName, CommDriver->devicePath());
    m_view.showPort(ComPortName + " /" + ComBaudName);
    CommDriver->FlushBuffers(true, true);

    // Each step runs only when the one before succeeded: no "U?" after a failed "?", no "V?"
    // after a wrong model.
    QByteArray answer, model, version;
    const bool confirmed = order(Qm7::kAreYouThere, {}, answer) && query(Qm7::kModel, model) &&
                           model == Qm7::kModelName && query(Qm7::kVersion, version);
    if (!confirmed)
        return finish({.status = kUnitError,
                       .set = ControlSet::Idle,
                       .closeLink = true,
                       .box = kUnitNotConfirmed});
    m_deeds.model = model;
    m_deeds.version = version;
    if (const auto failed = readSettings())
        return *failed;
    return finish({.status = kConnectedBlank + replyText(version),
                   .set = ControlSet::Connected,
                   .outcome = Outcome::Done});
}

Outcome UnitSession::settingsRead() {
    beginRecord(OperationKind::Read);
    m_view.showControlSet(ControlSet::Busy);
    if (const auto failed = readSettings())
        return *failed;
    return finish(
        {.status = kSettingsRead, .set = ControlSet::Connected, .outcome = Outcome::Done});
}

std::optional<Outcome> UnitSession::readSettings() {
    if (!Read_SPS())
        return finish({.status = kFrequencyReadError, .set = ControlSet::Idle});
    if (!Read_FS())
        return finish({.status = kFsReadError, .set = ControlSet::Idle});
    return std::nullopt;
}

bool UnitSession::Read_SPS() {
    QByteArray reply;
    if (!query(Qm7::kFrequency, reply)) {
        m_frequency.clear();
        m_view.showFrequency(kDash);
        return false;
    }
    m_frequency = replyText(reply);
    m_view.showFrequency(m_frequency);
    return true;
}

bool UnitSession::Read_FS() {
    QByteArray reply;
    if (query(Qm7::kFsValue, reply)) {
        try {
            // All six bytes count: a NUL among them makes the reply unconvertible, not shorter.
            FS_Value = StrToInt(FromShiftJis(reply));
            m_view.showFs(sixDigitForm(FS_Value));
            m_deeds.fsRead = QString::number(FS_Value);
            return true;
        } catch (const EConvertError& e) {
            // Shown, then handled as a failed read, so the window never stays busy. Every
            // caller then ends in the read error; the row says so before the box shows, and a
            // box about that row waits for the end, where every operation shows it.
            const QString box = QString::fromUtf8(e.what());
            m_recordBox = recordEnding(kFsReadError, box, endedAs(Outcome::UnitFailed));
            m_view.showBox(box);
        }
    }
    m_view.showFs(kDash);
    FS_Value = 0;
    return false;
}
