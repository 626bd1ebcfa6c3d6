// Holds a serial device as another program would, until it is stopped: the device open, and
// one claim on it (a lock file in one of the common formats, flock or the exclusive mode).
// Prints "ready" once it holds the device.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLockFile>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool writeLock(const char* path, const std::string& bytes) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ::close(fd);
    return written;
}

std::string format(const char* pattern, long pid, const char* user = "") {
    char text[128];
    std::snprintf(text, sizeof text, pattern, pid, user);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DEVICE HOW [LOCKFILE]\n", argv[0]);
        return 2;
    }
    const std::string how = argv[2];
    const char* lockPath = argc > 3 ? argv[3] : "";
    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const long pid = long(::getpid());
    const passwd* user = ::getpwuid(::getuid());
    bool held = false;
    std::unique_ptr<QLockFile> qtLock;
    if (how == "flock") {
        held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    } else if (how == "exclusive") {
        held = ::ioctl(fd, TIOCEXCL) == 0;
    } else if (how == "lock-padded") {  // lockdev, uucp
        held = writeLock(lockPath, format("%10ld\n", pid));
    } else if (how == "lock-bare") {
        held = writeLock(lockPath, format("%ld\n", pid));
    } else if (how == "lock-names") {  // "pid program user", as some terminal programs write it
        held = writeLock(lockPath, format("%10ld minicom %s\n", pid, user ? user->pw_name : "?"));
    } else if (how == "lock-binary") {  // the old 4-byte form
        const qint32 binary = qint32(pid);
        held = writeLock(lockPath, std::string(reinterpret_cast<const char*>(&binary), 4));
    } else if (how == "lock-qt") {
        QCoreApplication app(argc, argv);
        qtLock = std::make_unique<QLockFile>(QString::fromLocal8Bit(lockPath));
        held = qtLock->tryLock(0);
    }
    if (!held) {
        std::fprintf(stderr, "%s: cannot hold %s as %s: %s\n", argv[0], argv[1], how.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    // Until stopped; the test removes what it asked to be written.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
