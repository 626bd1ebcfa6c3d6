#include "platform/SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

SmallFileRead readSmallFile(const QString& path, qint64 maxSize) {
    using Outcome = SmallFileRead::Outcome;
    SmallFileRead result;
    // Non-blocking, so that a pipe at that name cannot hold the caller.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = errno;
        result.outcome =
            errno == ENOENT || errno == ENOTDIR ? Outcome::Missing : Outcome::Unreadable;
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result.outcome = Outcome::Unreadable;
        result.error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        result.outcome = Outcome::Folder;
    } else if (!S_ISREG(st.st_mode)) {
        result.outcome = Outcome::NotRegular;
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
    ::close(fd);
    return result;
}
