#include "record/Recorder.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <cerrno>
#include <cstdio>

#include "platform/vcl/SysUtils.h"
#include "record/Chain.h"

namespace {

QString userName() {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(geteuid());
}

// The reason as the tool's boxes say it, with the system's own words behind it.
QString japaneseReason(int error) {
    QString text;
    switch (error) {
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
        case EWOULDBLOCK:
            text = QStringLiteral("他のプログラムが使用中です");
            break;
        default:
            return SysErrorMessage(error);
    }
    return text + QStringLiteral(" (") + SysErrorMessage(error) + u')';
}

// Lines on standard error go out whole, whatever happens to the record.
void tellStandardError(const QString& line) {
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

}  // namespace

QString DefaultRecordPath() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/QM7_Cal/record.csv");
}

QString NextShapePath(const QString& path) {
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    const QString stem = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    return info.dir().filePath(stem + QStringLiteral(".v2") + suffix);
}

Recorder::Recorder(const QString& path) : m_user(userName()), m_host(QSysInfo::machineHostName()) {
    setPath(path);
}

void Recorder::setPath(const QString& path) {
    m_movedOn = false;
    // Absolute, so that every box and line about it names the file whatever the directory.
    m_file = path.isEmpty()
                 ? nullptr
                 : std::make_unique<RecordFile>(QFileInfo(path).absoluteFilePath(), RecordHeader());
}

void Recorder::begin(const QString& operation) {
    m_current = {};
    m_current.operation = operation;
    // The unit of an operation is the one in force when it began, whatever arrives meanwhile.
    m_current.unit = m_unit;
    m_current.reference = m_reference;
    if (operation == RecordedOperation::kCheck) {
        // A check forgets the port and unit it replaces, whether or not it finds new ones.
        m_port.clear();
        m_device.clear();
        m_model.clear();
        m_version.clear();
    }
}

void Recorder::portSet(const QString& port, const QString& device) {
    m_port = port;
    m_device = device;
}

void Recorder::unitIdentified(const QByteArray& model, const QByteArray& version) {
    m_model = model;
    m_version = version;
}

QString Recorder::write() {
    m_current.time = QDateTime::currentDateTime();
    m_current.user = m_user;
    m_current.host = m_host;
    m_current.port = m_port;
    m_current.device = m_device;
    m_current.model = m_model;
    m_current.version = m_version;
    if (!m_file)
        return {};
    if (m_lostRows > 0) {
        const QString lost = QStringLiteral("%1 row(s) before this one not recorded: %2")
                                 .arg(m_lostRows)
                                 .arg(m_lostReason);
        m_current.reason = m_current.reason.isEmpty() ? lost : m_current.reason + "; " + lost;
    }
    const QByteArray body = RecordBody(m_current);
    const QByteArray header = RecordHeader();
    const qsizetype columns = header.count(',') + 1;
    QByteArray row;
    const auto chained = [&](QByteArrayView lastLines, bool fromStart) {
        // Without a link within reach the chain starts again, which verification shows.
        row = ChainedRow(
            body, LastLink(lastLines, fromStart, header, columns).value_or(FirstLink(header)));
        return row;
    };
    int error = m_file->append(chained);
    if (error == RecordFile::kOtherShape && !m_movedOn) {
        // Never rewritten, never mixed: the rows go on beside it, said once.
        m_movedOn = true;
        const QString beside = NextShapePath(m_file->path());
        tellStandardError(QStringLiteral("QM7_Cal: record %1 was written without a hash column "
                                         "(or is no record) and is left as it is; the record "
                                         "goes on in %2")
                              .arg(m_file->path(), beside));
        m_file = std::make_unique<RecordFile>(beside, header);
        error = m_file->append(chained);
    }
    if (error == RecordFile::kOtherShape)
        error = EINVAL;
    if (row.isEmpty())
        row = body + "\r\n";
    if (error == 0) {
        m_lostRows = 0;
        return {};
    }
    ++m_lostRows;
    m_lostReason = SysErrorMessage(error);
    tellStandardError(QStringLiteral("QM7_Cal: record %1: cannot write: %2; row not recorded: %3")
                          .arg(m_file->path(), m_lostReason, QString::fromUtf8(row.chopped(2))));
    if (m_boxShown)
        return {};
    m_boxShown = true;
    return QStringLiteral("記録ファイルに書込めません ...\n%1\n%2")
        .arg(m_file->path(), japaneseReason(error));
}
