/*
 * Reads CSV records through Python's csv module, undoes the backslash escapes in their fields, and
 * offers helpers for user rights and captured error output. readRecord() hands a file's bytes to
 * parseCsv() and names the fields by the header row. unshowBytes() and unshowText() share
 * escapeAt() and differ in whether a code becomes a byte or a UTF-16 unit. AsOrdinaryUser and
 * StandardErrorCapture change the whole process, so their objects should live no longer than the
 * step that needs them.
 */
#include "tests/harness/RecordReader.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace {

// Strict mode and the UTF-8 decoding raise an error on malformed input, which parseCsv() sees as a
// non-zero exit code. The empty newline setting keeps line breaks inside quoted fields as they
// were written.
const char kParser[] = R"(
import csv, io, json, sys
text = sys.stdin.buffer.read().decode('utf-8')
json.dump(list(csv.reader(io.StringIO(text, newline=''), strict=True)), sys.stdout)
)";

// Reads an escape at shown[i] (a backslash); the code it stands for, and how long it is.
std::optional<std::pair<char32_t, int>> escapeAt(const QString& shown, qsizetype i) {
    if (i + 1 >= shown.size())
        return std::nullopt;
    const QChar kind = shown[i + 1];
    if (kind == u'\\')
        return std::pair<char32_t, int>{u'\\', 2};
    const int digits = kind == u'x' ? 2 : kind == u'u' ? 4 : 0;
    bool ok = false;
    const uint code = shown.mid(i + 2, digits).toUInt(&ok, 16);
    // An unknown kind has no digits and is refused. The length test catches a cut-off escape:
    // "\x4" at the end still parses as a number but is one digit short.
    if (!digits || !ok || i + 2 + digits > shown.size())
        return std::nullopt;
    return std::pair<char32_t, int>{char32_t(code), 2 + digits};
}

}  // namespace

std::optional<std::vector<QStringList>> parseCsv(const QByteArray& content) {
    QProcess python;
    // The options keep the user's Python environment and site packages out of the result.
    python.start(QStringLiteral("python3"), {QStringLiteral("-I"), QStringLiteral("-S"),
                                             QStringLiteral("-c"), QString::fromLatin1(kParser)});
    if (!python.waitForStarted(10000))
        return std::nullopt;
    python.write(content);
    // The script reads to the end of its input, so it would wait forever without this.
    python.closeWriteChannel();
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        qWarning("csv parser: %s", python.readAllStandardError().constData());
        return std::nullopt;
    }
    std::vector<QStringList> rows;
    for (const QJsonValue& row : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue& field : row.toArray())
            fields << field.toString();
        rows.push_back(fields);
    }
    return rows;
}

std::optional<std::vector<QMap<QString, QString>>> readRecord(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto rows = parseCsv(file.readAll());
    // An empty file counts as no record, while a header alone gives an empty list.
    if (!rows || rows->empty())
        return std::nullopt;
    std::vector<QMap<QString, QString>> named;
    const QStringList& header = rows->front();
    for (std::size_t r = 1; r < rows->size(); ++r) {
        QMap<QString, QString> row;
        // A field beyond the header gets a name from its index: with three headings, the fourth
        // field is "extra_3". A short row simply lacks the missing keys.
        for (qsizetype c = 0; c < rows->at(r).size(); ++c)
            row[c < header.size() ? header[c] : QStringLiteral("extra_%1").arg(c)] = rows->at(r)[c];
        named.push_back(row);
    }
    return named;
}

QByteArray unshowBytes(const QString& shown) {
    QByteArray bytes;
    for (qsizetype i = 0; i < shown.size();) {
        if (shown[i] == u'\\') {
            // A backslash that starts no valid escape is kept as an ordinary character.
            if (const auto escape = escapeAt(shown, i)) {
                // Each code yields one byte, so "\xE3\x81\x82" becomes the three bytes of one
                // UTF-8 character.
                bytes += char(escape->first);
                i += escape->second;
                continue;
            }
        }
        bytes += shown[i].toLatin1();
        ++i;
    }
    return bytes;
}

QString unshowText(const QString& shown) {
    QString text;
    for (qsizetype i = 0; i < shown.size();) {
        if (shown[i] == u'\\') {
            if (const auto escape = escapeAt(shown, i)) {
                // A character beyond U+FFFF takes two escapes in a row, one for each surrogate.
                text += QChar(char16_t(escape->first));
                i += escape->second;
                continue;
            }
        }
        text += shown[i];
        ++i;
    }
    return text;
}

// Only the effective user changes; the real one stays root, which is what allows the way back.
// Without root rights nothing is switched.
AsOrdinaryUser::AsOrdinaryUser() : m_switched(geteuid() == 0 && seteuid(65534) == 0) {}

AsOrdinaryUser::~AsOrdinaryUser() {
    // Going on would run the remaining tests with the wrong rights.
    if (m_switched && seteuid(0) != 0)
        qFatal("cannot return to root");
}

StandardErrorCapture::StandardErrorCapture() {
    if (pipe2(m_pipe, O_CLOEXEC) != 0)
        return;
    // Never block the writer: what does not fit the pipe is lost to the capture, not a hang.
    fcntl(m_pipe[1], F_SETFL, O_NONBLOCK);
    // Text buffered earlier still belongs to the old destination.
    std::fflush(stderr);
    m_saved = dup(STDERR_FILENO);
    dup2(m_pipe[1], STDERR_FILENO);
}

StandardErrorCapture::~StandardErrorCapture() {
    take();
}

QString StandardErrorCapture::take() {
    if (m_saved < 0)
        return {};
    std::fflush(stderr);
    // Reading ends only when no write end is open, so both this process's copies go first. A child
    // that inherited the redirected stream would hold the loop below until it exits.
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
    close(m_pipe[1]);
    // Makes a second take(), such as the destructor's, return at once.
    m_saved = -1;
    QByteArray caught;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(m_pipe[0], buffer, sizeof buffer)) > 0)
        caught.append(buffer, n);
    close(m_pipe[0]);
    return QString::fromUtf8(caught);
}

SecondUser::SecondUser() {
    if (geteuid() != 0)
        return;
    if (!getpwnam(m_name.toLocal8Bit().constData()))
        QProcess::execute(QStringLiteral("useradd"),
                          {QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
                           QStringLiteral("/usr/sbin/nologin"), m_name});
    // Looked up afresh, so this decides whether the user exists, whatever useradd answered.
    if (const passwd* p = getpwnam(m_name.toLocal8Bit().constData())) {
        m_uid = p->pw_uid;
        m_gid = p->pw_gid;
    }
}

bool SecondUser::run(const QString& program, const QStringList& arguments) const {
    // The "--" keeps runuser from taking the program's options as its own. A failed start or a
    // crash gives a negative code, so only exit code 0 is success.
    return QProcess::execute(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), m_name,
                                                                    QStringLiteral("--"), program} +
                                                            arguments) == 0;
}
