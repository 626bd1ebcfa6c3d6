#include "record/Recorder.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <cerrno>

#include "platform/UserIdentity.h"
#include "platform/vcl/SysUtils.h"

namespace {

// The reason as the tool's boxes say it, with the system's own words behind it.
QString japaneseReason(const AppendResult& failure) {
    if (!failure.link.isEmpty() && failure.error == ELOOP)
        return QStringLiteral("リンクです (所有者 %1)。リンクは辿りません").arg(failure.linkOwner);
    if (!failure.link.isEmpty())
        return QStringLiteral("フォルダ %1 は他のユーザー (%2) のリンクです。辿りません")
            .arg(failure.link, failure.linkOwner);
    QString text;
    switch (failure.error) {
        case ENOSPC:
        case EDQUOT:
            text = QStringLiteral("ディスクに空きがありません");
            break;
        case EFBIG:
            text = QStringLiteral("ファイルの大きさが上限を越えます");
            break;
        case EROFS:
            text = QStringLiteral("読出し専用です");
            break;
        case EACCES:
        case EPERM:
            text = QStringLiteral("書込みが許可されていません");
            break;
        case EISDIR:
            text = QStringLiteral("フォルダです");
            break;
        case EINVAL:
            text = QStringLiteral("通常のファイルではありません");
            break;
        default:
            return SysErrorMessage(failure.error);
    }
    return text + QStringLiteral(" (") + SysErrorMessage(failure.error) + u')';
}

}  // namespace

QString DefaultRecordPath() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/QM7_Cal/record.csv");
}

Recorder::Recorder(const QString& path) : m_user(userName()), m_host(QSysInfo::machineHostName()) {
    setPath(path);
}

Recorder::~Recorder() = default;

void Recorder::setPath(const QString& path) {
    if (m_writer) {
        // The rows lost there are told in the first row written to the new file.
        const auto [lost, why] = m_writer->close();
        if (lost > 0)
            std::tie(m_lostRows, m_lostReason) = std::pair(m_lostRows + lost, why);
        m_writer.reset();
    }
    // Absolute, so that every box and line about it names the file whatever the directory.
    m_path = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

void Recorder::open() {
    writer();
}

RecordWriter* Recorder::writer() {
    if (!m_writer && !m_path.isEmpty())
        m_writer = std::make_unique<RecordWriter>(m_path, m_user, m_host,
                                                  std::exchange(m_lostRows, 0), m_lostReason);
    return m_writer.get();
}

void Recorder::begin(const QString& operation) {
    m_current = {};
    m_current.operation = operation;
    // The unit of an operation is the one in force when it began, whatever arrives meanwhile.
    m_current.unit = m_unit;
    m_current.reference = m_reference;
    m_settled = false;
    if (operation == RecordedOperation::kCheck) {
        // A check forgets the port and unit it replaces, whether or not it finds new ones.
        m_port.clear();
        m_device.clear();
        m_model.clear();
        m_version.clear();
    }
}

bool Recorder::lastCommandWentOut() const {
    return !m_current.exchanges.empty() &&
           m_current.exchanges.back().outcome != RecordedExchange::Outcome::NotSent;
}

void Recorder::portSet(const QString& port, const QString& device) {
    m_port = port;
    m_device = device;
}

void Recorder::unitIdentified(const QByteArray& model, const QByteArray& version) {
    m_model = model;
    m_version = version;
}

void Recorder::stamp(OperationRecord& record) const {
    record.time = QDateTime::currentDateTime();
    record.user = m_user;
    record.host = m_host;
    record.port = m_port;
    record.device = m_device;
    record.model = m_model;
    record.version = m_version;
}

void Recorder::writeAhead(const QByteArray& command) {
    OperationRecord ahead = m_current;
    stamp(ahead);
    ahead.exchanges.push_back({command, RecordedExchange::Outcome::AboutToBeSent});
    if (RecordWriter* w = writer()) {
        w->await(w->submit(ahead), m_patience);
        noteFailure();
    }
}

void Recorder::settle() {
    if (m_settled)
        return;
    m_settled = true;
    stamp(m_current);
    if (RecordWriter* w = writer()) {
        w->await(w->submit(m_current), m_patience);
        noteFailure();
    }
}

QString Recorder::write() {
    settle();
    return std::exchange(m_box, QString());
}

void Recorder::noteFailure() {
    const std::optional<AppendResult> failure = m_writer->takeFailure();
    if (!failure || m_boxShown)
        return;
    m_boxShown = true;
    m_box = QStringLiteral("記録ファイルに書込めません ...\n%1\n%2")
                .arg(failure->file, japaneseReason(*failure));
}
