#include "record/RecordFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

namespace {

// Another writer holds the lock for one row; a holder that keeps it longer must not freeze the
// window.
constexpr std::chrono::milliseconds kLockPatience{1000};

// A descriptor closed on every way out.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

template <class Call>
auto retryOnEintr(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

int syncDirectory(const QByteArray& dir) {
    const Fd fd(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        return errno;
    return 0;
}

// mkdir -p, each new folder as the umask allows (a lab shares its folder through the group) and
// made durable in its parent.
int makeFolders(const QString& dir) {
    if (QFileInfo(dir).isDir())
        return 0;
    const QString parent = QFileInfo(dir).path();
    if (parent != dir) {
        if (const int error = makeFolders(parent))
            return error;
    }
    if (::mkdir(QFile::encodeName(dir).constData(), 0777) != 0 && errno != EEXIST)
        return errno;
    return syncDirectory(QFile::encodeName(parent));
}

// The file's bytes after its last LF (all of them when it has none); wholeFile tells which.
int readTail(int fd, off_t size, QByteArray& tail, bool& wholeFile) {
    constexpr off_t kBlock = 4096;
    tail.clear();
    off_t end = size;
    while (end > 0) {
        const off_t start = std::max<off_t>(0, end - kBlock);
        QByteArray block(end - start, '\0');
        const ssize_t got =
            retryOnEintr([&] { return ::pread(fd, block.data(), block.size(), start); });
        if (got != block.size())
            return got < 0 ? errno : EIO;
        const qsizetype lf = block.lastIndexOf('\n');
        if (lf >= 0) {
            tail.prepend(block.mid(lf + 1));
            wholeFile = false;
            return 0;
        }
        tail.prepend(block);
        end = start;
    }
    wholeFile = true;
    return 0;
}

int readAt(int fd, off_t start, off_t end, QByteArray& bytes) {
    bytes = QByteArray(end - start, '\0');
    const ssize_t got =
        retryOnEintr([&] { return ::pread(fd, bytes.data(), size_t(bytes.size()), start); });
    if (got != bytes.size())
        return got < 0 ? errno : EIO;
    return 0;
}

// Whether a file of size bytes begins with the header, or with a part of it a crash cut short.
int checkShape(int fd, off_t size, const QByteArray& header) {
    QByteArray head;
    if (const int error = readAt(fd, 0, std::min<off_t>(size, header.size()), head))
        return error;
    return header.startsWith(head) ? 0 : RecordFile::kOtherShape;
}

int lockExclusive(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline)
            return errno;
        QThread::usleep(500);
    }
    return 0;
}

// One write; a short one is finished under the same lock, or undone.
int writeAll(int fd, const QByteArray& bytes, off_t sizeBefore) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = retryOnEintr(
            [&] { return ::write(fd, bytes.constData() + done, size_t(bytes.size() - done)); });
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            if (done > 0)
                (void)::ftruncate(fd, sizeBefore);
            return error;
        }
        done += n;
    }
    return 0;
}

}  // namespace

QByteArray RepairOfTail(const QByteArray& tail, bool isWholeFile, const QByteArray& header) {
    if (tail.isEmpty())
        return {};
    if (isWholeFile && header.startsWith(tail))
        return header.mid(tail.size());
    QByteArray repair;
    const bool quoteOpen = tail.count('"') % 2 == 1;
    if (quoteOpen)
        repair += '"';
    if (quoteOpen || !tail.endsWith('\r'))
        repair += '\r';
    return repair + '\n';
}

RecordFile::RecordFile(QString path, QByteArray header)
    : m_path(std::move(path)), m_header(std::move(header)) {
    std::signal(SIGXFSZ, SIG_IGN);
}

int RecordFile::append(const RowMaker& makeRow) const {
    const QString dir = QFileInfo(m_path).path();
    if (const int error = makeFolders(dir))
        return error;
    const QByteArray name = QFile::encodeName(m_path);
    bool created = false;
    int raw = ::open(name.constData(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (raw < 0 && errno == ENOENT) {
        raw = ::open(name.constData(), O_RDWR | O_APPEND | O_CLOEXEC | O_CREAT | O_EXCL, 0666);
        created = raw >= 0;
        if (raw < 0 && errno == EEXIST)  // another copy created it just now
            raw = ::open(name.constData(), O_RDWR | O_APPEND | O_CLOEXEC);
    }
    const Fd fd(raw);
    if (fd.get() < 0)
        return errno;
    if (const int error = lockExclusive(fd.get()))
        return error;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    QByteArray bytes;
    QByteArray before;  // the complete lines in front of the row
    bool fromStart = true;
    if (st.st_size == 0) {
        bytes = m_header;
        before = m_header;
    } else {
        if (const int error = checkShape(fd.get(), st.st_size, m_header))
            return error;
        QByteArray tail;
        bool wholeFile = false;
        if (const int error = readTail(fd.get(), st.st_size, tail, wholeFile))
            return error;
        bytes = RepairOfTail(tail, wholeFile, m_header);
        if (wholeFile) {
            before = m_header;
        } else {
            const off_t end = st.st_size - tail.size();
            const off_t start = std::max<off_t>(0, end - kLookBack);
            if (const int error = readAt(fd.get(), start, end, before))
                return error;
            before += tail + bytes;
            fromStart = start == 0;
        }
    }
    bytes += makeRow(before, fromStart);
    if (const int error = writeAll(fd.get(), bytes, st.st_size))
        return error;
    if (::fdatasync(fd.get()) != 0)
        return errno;
    return created ? syncDirectory(QFile::encodeName(dir)) : 0;
}
