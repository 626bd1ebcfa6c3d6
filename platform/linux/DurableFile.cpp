#include "platform/DurableFile.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <csignal>
#include <deque>

namespace {

// The most of the file's end that is ever read: far more than any row the tool writes, so a
// line longer than this is no row of ours, and memory stays bounded whatever the file holds.
// Links followed by hand on the way to the folder, as the kernel allows.
constexpr int kMaxLinks = 40;

// A descriptor closed on every way out.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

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

QString ownerName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// Makes what a folder holds durable; folder may be an O_PATH descriptor.
int syncFolder(int folder) {
    const Fd fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        return errno;
    return 0;
}

// A lab's shared folder: setgid, so that what is made in it belongs to the lab's group. What the
// tool makes there is made group-writable whatever the maker's umask, or the next technician of
// the group could not write the record.
bool sharedFolder(int folder) {
    struct stat st {};
    return ::fstat(folder, &st) == 0 && (st.st_mode & S_ISGID) != 0;
}

// Group write (and read, where others may) added to what was just made in a shared folder.
void shareWithGroup(int fd, mode_t wanted) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & wanted) != wanted)
        ::fchmod(fd, (st.st_mode & 07777) | wanted);
}

// ls's form of a mode: -rw-r--r--.
QString modeText(mode_t mode) {
    QString text = S_ISDIR(mode)   ? QStringLiteral("d")
                   : S_ISREG(mode) ? QStringLiteral("-")
                                   : QStringLiteral("?");
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400u >> bit)) ? QChar::fromLatin1(letters[bit]) : u'-';
    return text;
}

// Opens the folder one component at a time without letting the kernel follow a link: a link
// owned by this user or root is followed by hand (its target checked the same way), any other
// is refused, so that no one else's link can lead the rows elsewhere. Missing folders are
// created as the umask allows (a lab shares its folder through the group), each made durable in
// its parent.
AppendResult openFolder(const QString& dir, bool create, Fd& folder) {
    std::deque<QByteArray> pending;
    for (const QByteArray& part : QFile::encodeName(dir).split('/'))
        pending.push_back(part);
    folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return {errno};
    QByteArray walked;  // the path as named so far, for the reason
    int links = 0;
    while (!pending.empty()) {
        const QByteArray part = pending.front();
        pending.pop_front();
        if (part.isEmpty() || part == ".")
            continue;
        struct stat st {};
        if (::fstatat(folder.get(), part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !create)
                return {errno};
            if (::mkdirat(folder.get(), part.constData(), 0777) != 0) {
                if (errno != EEXIST)
                    return {errno};
            } else if (sharedFolder(folder.get())) {
                // Through a descriptor: a link put in its place meanwhile is not followed.
                const Fd made(::openat(folder.get(), part.constData(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (made.get() >= 0)
                    shareWithGroup(made.get(), S_IRWXG);
            }
            if (const int error = syncFolder(folder.get()))
                return {error};
            pending.push_front(part);  // looked at again: someone may have put a link there
            if (++links > kMaxLinks)
                return {ELOOP};
            continue;
        }
        const QByteArray here = walked + '/' + part;
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != ::geteuid() && st.st_uid != 0)
                return {EPERM, QFile::decodeName(here), ownerName(st.st_uid)};
            if (++links > kMaxLinks)
                return {ELOOP};
            QByteArray target(PATH_MAX, '\0');
            const ssize_t n =
                ::readlinkat(folder.get(), part.constData(), target.data(), size_t(target.size()));
            if (n < 0)
                return {errno};
            target.truncate(n);
            const QList<QByteArray> parts = target.split('/');
            for (auto it = parts.rbegin(); it != parts.rend(); ++it)
                pending.push_front(*it);
            if (target.startsWith('/')) {
                folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (folder.get() < 0)
                    return {errno};
                walked.clear();
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return {ENOTDIR};
        const int next =
            ::openat(folder.get(), part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if ((errno != ELOOP && errno != ENOTDIR) || ++links > kMaxLinks)
                return {errno};
            pending.push_front(part);  // replaced by a link since it was looked at
            continue;
        }
        folder.reset(next);
        walked = here;
    }
    return {};
}

// The file's bytes at offset, as the neutral readers want them.
ReadAt readerOf(int fd) {
    return [fd](qint64 offset, QByteArray& bytes) {
        const ssize_t got = retryOnEintr(
            [&] { return ::pread(fd, bytes.data(), size_t(bytes.size()), off_t(offset)); });
        if (got != bytes.size())
            return got < 0 ? errno : EIO;
        return 0;
    };
}

// One write; a short one is finished under the same lock, or undone.
int writeAll(int fd, const QByteArray& bytes, off_t sizeBefore) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = retryOnEintr(
            [&] { return ::write(fd, bytes.constData() + done, size_t(bytes.size() - done)); });
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            // The write's error is the one to report, whether the undo succeeds or not.
            [[maybe_unused]] const int undone = done > 0 ? ::ftruncate(fd, sizeBefore) : 0;
            return error;
        }
        done += n;
    }
    return 0;
}

// Never blocks on what sits at the name (a FIFO, a device); the caller checks that it is a
// regular file before anything else.
constexpr int kNoWait = O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;

// Opens name in folder for appending without following a link, creating it when missing.
int openData(int folder, const QByteArray& name, bool& created) {
    created = false;
    constexpr int kFlags = O_RDWR | O_APPEND | kNoWait;
    int fd = ::openat(folder, name.constData(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::openat(folder, name.constData(), kFlags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST)  // another copy created it just now
            fd = ::openat(folder, name.constData(), kFlags);
    }
    return fd;
}

// Why name in folder could not be opened: a link there is named with its owner; a file there
// that refuses this user with its mode and owner (a shared record made by a technician whose
// umask kept the group out).
AppendResult refusal(int folder, const QByteArray& name, const QString& path, int error) {
    struct stat st {};
    if (error == ELOOP && ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        return {ELOOP, path, ownerName(st.st_uid)};
    if (error == EACCES || error == EPERM) {
        AppendResult result{error};
        if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            return result;
        result.deniedPath = path;
        result.deniedMode = modeText(st.st_mode);
        result.deniedOwner = ownerName(st.st_uid);
        return result;
    }
    return {error};
}

// Anything but a regular file at the name is refused at once.
int notRegular(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

}  // namespace

DurableFile::DurableFile(QString path, QByteArray header)
    : m_path(std::move(path)), m_header(std::move(header)) {
    std::signal(SIGXFSZ, SIG_IGN);
}

AppendResult DurableFile::append(const QByteArray& row) const {
    return append([&row](const QByteArray&) { return row; });
}

AppendResult DurableFile::append(const RowMaker& makeRow) const {
    const QFileInfo info(m_path);
    Fd folder;
    if (AppendResult refused = openFolder(info.path(), true, folder); refused.error)
        return refused;
    const QByteArray name = QFile::encodeName(info.fileName());
    bool created = false;
    const Fd fd(openData(folder.get(), name, created));
    if (fd.get() < 0)
        return refusal(folder.get(), name, m_path, errno);
    if (const int error = notRegular(fd.get()))
        return {error};
    const bool shared = sharedFolder(folder.get());
    if (created && shared)
        shareWithGroup(fd.get(), S_IRGRP | S_IWGRP);
    // Write permission only: a reader cannot open it, so cannot lock it.
    const QByteArray lockName = name + ".lock";
    Fd lock(::openat(folder.get(), lockName.constData(), O_WRONLY | kNoWait));
    if (lock.get() < 0 && errno == ENOENT) {
        lock.reset(::openat(folder.get(), lockName.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | kNoWait, 0222));
        if (lock.get() >= 0 && shared)
            shareWithGroup(lock.get(), S_IWGRP);
        else if (lock.get() < 0 && errno == EEXIST)
            lock.reset(::openat(folder.get(), lockName.constData(), O_WRONLY | kNoWait));
    }
    // In a folder where it cannot be created (a shared file in a folder only its owner may
    // write), the file itself is locked, as writers did before there was a companion.
    if (lock.get() < 0 && errno != EACCES)
        return refusal(folder.get(), lockName, m_path + QStringLiteral(".lock"), errno);
    // A FIFO or a device planted there would hold the lock, or the writer, forever.
    if (lock.get() >= 0 && notRegular(lock.get()))
        return {EINVAL};
    const int locked = lock.get() >= 0 ? lock.get() : fd.get();
    if (retryOnEintr([&] { return ::flock(locked, LOCK_EX); }) != 0)
        return {errno};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return {errno};
    if (!S_ISREG(st.st_mode))
        return {EINVAL};
    const AppendPlan plan = planAppend(readerOf(fd.get()), st.st_size, m_header);
    if (plan.error)
        return {plan.error};
    const off_t sizeBefore = st.st_size - off_t(plan.drop);
    if (plan.drop > 0 && ::ftruncate(fd.get(), sizeBefore) != 0)
        return {errno};
    const QByteArray bytes = plan.before + makeRow(plan.lastRows);
    if (const int error = writeAll(fd.get(), bytes, sizeBefore))
        return {error};
    if (::fdatasync(fd.get()) != 0)
        return {errno};
    return {created ? syncFolder(folder.get()) : 0};
}

bool DurableFile::holdsOtherShape() const {
    const QFileInfo info(m_path);
    Fd folder;
    if (openFolder(info.path(), false, folder).error)
        return false;
    const Fd fd(
        ::openat(folder.get(), QFile::encodeName(info.fileName()).constData(), O_RDONLY | kNoWait));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return false;
    return checkFileShape(readerOf(fd.get()), st.st_size, m_header) == DurableFile::kOtherShape;
}

AppendResult DurableFile::lastRows(std::vector<QByteArray>& rows) const {
    rows.clear();
    const QFileInfo info(m_path);
    Fd folder;
    if (AppendResult refused = openFolder(info.path(), false, folder); refused.error)
        return refused;
    const QByteArray name = QFile::encodeName(info.fileName());
    const Fd fd(::openat(folder.get(), name.constData(), O_RDONLY | kNoWait));
    if (fd.get() < 0)
        return refusal(folder.get(), name, m_path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return {errno};
    if (!S_ISREG(st.st_mode))
        return {EINVAL};
    QByteArray end;
    qint64 start = 0;
    if (const int error = readFileEnd(readerOf(fd.get()), st.st_size, 64, end, start))
        return {error};
    rows = wholeLinesOf(end, start);
    return {};
}

StreamedFile::StreamedFile(const QString& path, std::chrono::milliseconds patience)
    : m_patience(patience) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    m_fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        m_error = errno;
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        m_error = EISDIR;
        return;
    }
    m_waits = !S_ISREG(st.st_mode);
    if (!m_waits)
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
}

StreamedFile::~StreamedFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

qint64 StreamedFile::read(char* buffer, qint64 size) {
    if (m_fd < 0 || m_error)
        return -1;
    for (;;) {
        if (m_waits) {
            // A FIFO without a writer reports nothing at all: the patience ends the wait.
            pollfd want{m_fd, POLLIN, 0};
            const int ready =
                retryOnEintr([&] { return ::poll(&want, 1, int(m_patience.count())); });
            if (ready < 0) {
                m_error = errno;
                return -1;
            }
            if (ready == 0) {
                m_error = ETIMEDOUT;
                return -1;
            }
        }
        const ssize_t got = retryOnEintr([&] { return ::read(m_fd, buffer, size_t(size)); });
        if (got >= 0)
            return got;
        if (errno != EAGAIN) {
            m_error = errno;
            return -1;
        }
    }
}

namespace {

bool pidAlive(long pid) {
    return pid > 0 && pid <= INT_MAX && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// When process pid started, in seconds since the epoch; 0 when it cannot be told.
qint64 processStart(long pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile system(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly) || !system.open(QIODevice::ReadOnly))
        return 0;
    // The fields after the command's name, which may hold anything but ends at the last ')':
    // the start (in clock ticks after boot) is the 20th of them.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    qint64 boot = 0;
    for (const QByteArray& entry : system.readAll().split('\n')) {
        if (entry.startsWith("btime "))
            boot = entry.mid(6).trimmed().toLongLong();
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (fields.size() < 20 || boot == 0 || ticks <= 0)
        return 0;
    return boot + fields[19].toLongLong() / ticks;
}

// The process id at the start of a lock file (ASCII, as the serial library and minicom write
// it) while that process is the one that wrote it; 0 when none. A lock file older than its
// process is another's left behind, whose id the system has given again (after a boot, where
// the lock folder is on a disk). Opened without waiting: a FIFO planted in the lock folder holds
// up nothing.
long lockFileHolder(const QByteArray& path) {
    const Fd fd(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    char bytes[64] = {};
    const ssize_t got = ::pread(fd.get(), bytes, sizeof bytes - 1, 0);
    const long pid = got > 0 ? std::strtol(bytes, nullptr, 10) : 0;
    // The boot time is in whole seconds: a margin of two.
    if (const qint64 started = pid > 0 ? processStart(pid) : 0; started > st.st_mtime + 2)
        return 0;
    return pid;
}

}  // namespace

bool diskFull(int error) {
    return error == ENOSPC || error == EDQUOT;
}

bool deviceInUse(const QString& device) {
    if (device.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(device);
    QByteArray below =
        path.startsWith("/dev/") ? path.mid(5) : QFileInfo(device).fileName().toLocal8Bit();
    below.replace('/', '_');
    const QByteArray names[] = {"LCK.." + below,
                                "LCK.." + QFile::encodeName(QFileInfo(device).fileName())};
    for (const QByteArray& dir :
         {QByteArray("/var/lock"), QByteArray("/run/lock"), QFile::encodeName(QDir::tempPath())}) {
        for (const QByteArray& name : names) {
            const long holder = lockFileHolder(dir + '/' + name);
            if (holder != ::getpid() && pidAlive(holder))
                return true;
        }
    }
    return false;
}
