#pragma once
// The record file read back as a spreadsheet would, by a CSV parser that is not the tool's:
// Python's csv module, strict about quoting, over strict UTF-8.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// Every row of content (header included); nothing when the parser refuses it.
std::optional<std::vector<QStringList>> parseCsv(const QByteArray& content);

// The rows of a record file as field name -> text, the header row taken for the names; nothing
// when the file cannot be read or parsed.
std::optional<std::vector<QMap<QString, QString>>> readRecord(const QString& path);

// The tests' own reading of the record's escapes: \\ is a backslash, \xHH a byte (a character
// in texts), \uHHHH a character.
QByteArray unshowBytes(const QString& shown);
QString unshowText(const QString& shown);

// Runs as an ordinary user (nobody) for its lifetime when the tests run as root, whom no
// folder's mode stops; changes nothing otherwise.
class AsOrdinaryUser {
public:
    AsOrdinaryUser();
    ~AsOrdinaryUser();
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

private:
    bool m_switched = false;
};

// What this process writes to standard error during its lifetime, caught in a pipe.
class StandardErrorCapture {
public:
    StandardErrorCapture();
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // Restores standard error and answers what was written to it.
    QString take();

private:
    int m_saved = -1;
    int m_pipe[2] = {-1, -1};
};

// A second real user of this machine, created when the tests run as root (as CI does), for
// what a neighbour can do to a shared folder. usable() is false (and the test skips) otherwise.
class SecondUser {
public:
    SecondUser();
    bool usable() const { return m_uid > 0; }
    uint uid() const { return m_uid; }
    uint gid() const { return m_gid; }
    QString name() const { return m_name; }
    // Runs program with arguments as this user; true when it exits with 0.
    bool run(const QString& program, const QStringList& arguments) const;

private:
    QString m_name = QStringLiteral("qm7neighbour");
    uint m_uid = 0, m_gid = 0;
};
