#include "platform/SmallFile.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/Language.h"

namespace {

using Outcome = SmallFileRead::Outcome;

// Reads the regular file open on fd; check, when given, judges the file's status first.
void readOpen(int fd, qint64 maxSize, SmallFileRead& result,
              const std::function<bool(const struct stat&)>& check) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result.outcome = Outcome::Unreadable;
        result.error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        result.outcome = Outcome::Folder;
    } else if (!S_ISREG(st.st_mode)) {
        result.outcome = Outcome::NotRegular;
    } else if (check && !check(st)) {
        result.outcome = Outcome::Unsafe;
    } else if (st.st_size > maxSize) {
        result.outcome = Outcome::TooLarge;
    } else {
        result.bytes.resize(qsizetype(st.st_size));
        const ssize_t got = ::read(fd, result.bytes.data(), size_t(result.bytes.size()));
        if (got == result.bytes.size()) {
            result.outcome = Outcome::Read;
        } else {
            result.outcome = got < 0 ? Outcome::Unreadable : Outcome::Changed;
            result.error = got < 0 ? errno : 0;
            result.bytes.clear();
        }
    }
}

SmallFileRead readFile(const QString& path, qint64 maxSize,
                       const std::function<bool(const struct stat&)>& check,
                       bool followLink = true) {
    SmallFileRead result;
    // Non-blocking, so that a pipe at that name cannot hold the caller.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        result.error = errno;
        result.outcome = errno == ENOENT || errno == ENOTDIR ? Outcome::Missing
                         : errno == ELOOP && !followLink     ? Outcome::Link
                                                             : Outcome::Unreadable;
        return result;
    }
    readOpen(fd, maxSize, result, check);
    ::close(fd);
    return result;
}

QString userText(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return Language::fill(QStringLiteral("%1 (uid %2)"), QFile::decodeName(found->pw_name),
                              uid);
    return QStringLiteral("uid %1").arg(uid);
}

// A group that only its owner belongs to, as a user private group is: writable by the group is
// then writable by the owner alone.
bool ownersOwnGroup(const struct stat& st) {
    passwd user{};
    passwd* owner = nullptr;
    char userBuffer[4096];
    group entry{};
    group* found = nullptr;
    char groupBuffer[16384];
    if (::getpwuid_r(st.st_uid, &user, userBuffer, sizeof userBuffer, &owner) != 0 || !owner ||
        ::getgrgid_r(st.st_gid, &entry, groupBuffer, sizeof groupBuffer, &found) != 0 || !found)
        return false;
    if (std::strcmp(found->gr_name, owner->pw_name) != 0)
        return false;
    for (char** member = found->gr_mem; *member; ++member)
        if (std::strcmp(*member, owner->pw_name) != 0)
            return false;
    return true;
}

// Why a user other than root and this process's could change what st describes; empty when
// none could. In a sticky folder others may add names but not replace those of root or the
// reader, which are the only ones followed.
QString othersMayWrite(const struct stat& st) {
    const QString mode = QStringLiteral("mode %1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return Language::translate("SmallFile", "it belongs to %1, neither root nor the reader")
            .arg(userText(st.st_uid));
    if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))
        return {};
    if (st.st_mode & S_IWOTH)
        return Language::translate("SmallFile", "every user may write to it (%1)").arg(mode);
    if ((st.st_mode & S_IWGRP) && !ownersOwnGroup(st))
        return Language::translate("SmallFile", "its group (gid %1) may write to it (%2)")
            .arg(st.st_gid)
            .arg(mode);
    return {};
}

// The first folder above path, itself included when it is one, that others could write; empty
// when there is none. Folders are followed through links, as the open follows them.
QString unsafeFolder(const QByteArray& path, QString* why) {
    QByteArray folder = path;
    while (true) {
        const qsizetype slash = folder.lastIndexOf('/');
        if (slash < 0)
            return {};
        folder.truncate(slash > 0 ? slash : 1);
        struct stat st {};
        if (::stat(folder.constData(), &st) != 0) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            return QFile::decodeName(folder);
        }
        *why = othersMayWrite(st);
        if (!why->isEmpty())
            return QFile::decodeName(folder);
        if (folder == "/")
            return {};
    }
}

// The file when neither it nor a folder on its path is writable by others; a link at path is
// followed only when followLink says so.
SmallFileRead readChecked(const QString& path, qint64 maxSize, bool followLink) {
    const QByteArray given = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    SmallFileRead result;
    const auto trusted = [&](const struct stat& st) {
        QString why = othersMayWrite(st);
        if (!why.isEmpty()) {
            result.unsafe = why;
            return false;
        }
        // The folders of the name as given (which hold a link, if it is one) and of the file
        // the name leads to.
        const std::unique_ptr<char, decltype(&std::free)> real(
            ::realpath(given.constData(), nullptr), &std::free);
        for (const QByteArray& name : {given, real ? QByteArray(real.get()) : given}) {
            const QString folder = unsafeFolder(name, &why);
            if (!folder.isEmpty()) {
                result.unsafe =
                    Language::translate("SmallFile", "the folder %1: %2").arg(folder, why);
                result.unsafeFolder = true;
                return false;
            }
        }
        return true;
    };
    const SmallFileRead read = readFile(path, maxSize, trusted, followLink);
    result.outcome = read.outcome;
    result.error = read.error;
    result.bytes = read.bytes;
    return result;
}

}  // namespace

void failWritesPastSizeLimit() {
    std::signal(SIGXFSZ, SIG_IGN);
}

SmallFileRead readSmallFile(const QString& path, qint64 maxSize) {
    return readFile(path, maxSize, {});
}

SmallFileRead readTrustedFile(const QString& path, qint64 maxSize) {
    return readChecked(path, maxSize, true);
}

SmallFileRead readOwnFile(const QString& path, qint64 maxSize) {
    return readChecked(path, maxSize, false);
}

FileWrite writeWholeFile(const QString& path, QByteArrayView bytes, FileAccess access,
                         Existing keep) {
    FileWrite result;
    const auto failed = [&](int error) {
        result.outcome = FileWrite::Outcome::Failed;
        result.why = QString::fromLocal8Bit(std::strerror(error));
        return result;
    };
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());
    // Every step below is taken in this one folder, whatever is renamed above it meanwhile.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return failed(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeDir{dir};

    struct stat folderStat {};
    if (::fstat(dir, &folderStat) != 0)
        return failed(errno);
    // What stands at the name now: never followed if a link, never replaced if someone else's
    // file in a sticky folder (/tmp), where it may be that user's trap or their work.
    const auto refusal = [&]() -> QString {
        struct stat st {};
        if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return {};
        if (S_ISLNK(st.st_mode))
            return Language::translate("SmallFile",
                                       "it is a symbolic link, which is never written through");
        if ((folderStat.st_mode & S_ISVTX) && st.st_uid != ::geteuid())
            return Language::translate("SmallFile",
                                       "it belongs to %1 in a folder where only a file's owner "
                                       "may replace it")
                .arg(userText(st.st_uid));
        if (S_ISDIR(st.st_mode))
            return Language::translate("SmallFile", "it is a folder");
        if (!S_ISREG(st.st_mode))
            return Language::translate("SmallFile", "it is not a regular file");

        return {};
    };
    if (const QString why = refusal(); !why.isEmpty()) {
        result.outcome = FileWrite::Outcome::Refused;
        result.why = why;
        return result;
    }
    struct stat existing {};
    const bool replaces = ::fstatat(dir, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    const auto exists = [&] {
        result.outcome = FileWrite::Outcome::Exists;
        result.why = Language::translate("SmallFile", "a file is there already");
        return result;
    };
    if (replaces && keep == Existing::Keep)
        return exists();

    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary =
            name + '.' +
            QByteArray::number(QRandomGenerator::global()->generate64() & 0xffffffffffULL, 36);
        fd = ::openat(dir, temporary.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      access == FileAccess::OwnerOnly ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            return failed(errno);
    }
    if (fd < 0)
        return failed(EEXIST);
    const auto discard = [&](int error) {
        ::close(fd);
        ::unlinkat(dir, temporary.constData(), 0);
        return failed(error);
    };
    // The file it replaces keeps its mode, unless the file is to be the user's alone.
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : existing.st_mode & 07777;
    if ((replaces || access == FileAccess::OwnerOnly) && ::fchmod(fd, mode) != 0)
        return discard(errno);
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return discard(n < 0 ? errno : ENOSPC);
        done += n;
    }
    if (::fsync(fd) != 0)
        return discard(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlinkat(dir, temporary.constData(), 0);
        return failed(error);
    }
    // A name taken meanwhile is kept: a hard link fails where the name stands. Where the file
    // system has none (FAT), one more look and the rename.
    if (keep == Existing::Keep) {
        const int linked = ::linkat(dir, temporary.constData(), dir, name.constData(), 0);
        const int error = errno;
        struct stat now {};
        const bool noLinks = linked != 0 && (error == EPERM || error == EOPNOTSUPP);
        if (!noLinks || ::fstatat(dir, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0) {
            ::unlinkat(dir, temporary.constData(), 0);
            if (linked != 0)
                return error == EEXIST || noLinks ? exists() : failed(error);
            ::fsync(dir);
            result.outcome = FileWrite::Outcome::Written;
            return result;
        }
    }
    // A link planted since the look above is replaced, not followed: rename never follows.
    if (::renameat(dir, temporary.constData(), dir, name.constData()) != 0) {
        const int error = errno;
        ::unlinkat(dir, temporary.constData(), 0);
        return failed(error);
    }
    ::fsync(dir);
    result.outcome = FileWrite::Outcome::Written;
    return result;
}
