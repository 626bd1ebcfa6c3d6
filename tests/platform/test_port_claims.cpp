// Other programs' claims on the unit's device, the tool's own claim, the reason given for every
// failure to open or keep the port, and the line settings in force on the device. Holders are
// processes of their own on the simulated unit's pseudo-terminal; lock files are real ones.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryFile>

#include "platform/PortClaim.h"
#include "platform/cpdrv/CPDrv.h"
#include "platform/cpdrv/PortMap.h"
#include "platform/linux/LockFiles.h"
#include "tests/harness/Fixtures.h"
#include "tests/harness/ToolProcess.h"

namespace {

const QString kPortNotOpened = QStringLiteral("COMポートが開けません ...");
const QString kConnected = QStringLiteral("QM7 ユニット接続確認できました : ");
const std::vector<std::string> kCheckCommands = {"?", "U?", "V?", "F?", "D?"};

QString helper(const char* name) {
    return qEnvironmentVariable("QM7_BUILD_DIR") + "/tests/" + name;
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// What this process writes on stderr while it lives.
class StderrCapture {
public:
    StderrCapture() {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(2);
        ::dup2(m_file.handle(), 2);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }
    QString text() {
        std::fflush(stderr);
        return QString::fromLocal8Bit(contents(m_file.fileName()));
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

// True when a live program's lock file is at path. A dead one's (a crash test's on a
// pseudo-terminal number used again) is cleared first.
bool occupied(const QString& path) {
    const qint64 pid = lockFilePid(contents(path));
    if (QFile::exists(path) && pid != 0 && !processAlive(pid))
        QFile::remove(path);
    return QFile::exists(path);
}

// A process id that no longer exists.
qint64 deadPid() {
    QProcess gone;
    gone.start("true", {});
    gone.waitForStarted();
    const qint64 pid = gone.processId();
    gone.waitForFinished();
    return pid;
}

// Where a holder keeps its lock file.
enum class LockName { None, Library, BaseName, MajorMinor };

QString lockPath(LockName name, const QString& device) {
    struct stat st {};
    ::stat(QFile::encodeName(device).constData(), &st);
    switch (name) {
        case LockName::None:
            return {};
        case LockName::Library:
            return libraryLockFilePath(device);
        case LockName::BaseName:
            return QFileInfo(libraryLockFilePath(device)).path() + "/LCK.." +
                   QFileInfo(device).fileName();
        case LockName::MajorMinor:
            return QFileInfo(libraryLockFilePath(device)).path() +
                   QString::asprintf("/LCK.%03u.%03u", major(st.st_rdev), minor(st.st_rdev));
    }
    return {};
}

// The bytes a dead program's lock file holds, in each format.
QByteArray deadLock(const char* how, qint64 pid) {
    const std::string s = std::to_string(pid);
    if (std::string_view(how) == "lock-padded")
        return QString::asprintf("%10lld\n", pid).toLatin1();
    if (std::string_view(how) == "lock-bare")
        return QByteArray::fromStdString(s + "\n");
    if (std::string_view(how) == "lock-names")
        return QString::asprintf("%10lld minicom root\n", pid).toLatin1();
    if (std::string_view(how) == "lock-binary") {
        const qint32 binary = qint32(pid);
        return QByteArray(reinterpret_cast<const char*>(&binary), 4);
    }
    return QByteArray::fromStdString(s + "\nsomeprogram\n" +
                                     QSysInfo::machineHostName().toStdString() + "\n");
}

struct HolderCase {
    const char* name;
    const char* how;  // the holder's way, see port_holder.cpp
    LockName lock;
    bool live;        // false: the lock file of a process that no longer exists
    const char* why;  // what the reason says when refused; nullptr: the port opens
};

const HolderCase kHolders[] = {
    {"lockdev padded", "lock-padded", LockName::Library, true, "held by process"},
    {"bare ASCII", "lock-bare", LockName::Library, true, "held by process"},
    {"pid program user", "lock-names", LockName::Library, true, "held by process"},
    {"binary", "lock-binary", LockName::Library, true, "held by process"},
    {"Qt's QLockFile", "lock-qt", LockName::Library, true, "held by process"},
    {"base name", "lock-padded", LockName::BaseName, true, "held by process"},
    {"major.minor", "lock-padded", LockName::MajorMinor, true, "held by process"},
    {"flock", "flock", LockName::None, true, "(flock)"},
    {"TIOCEXCL", "exclusive", LockName::None, true, "in exclusive mode"},
    {"dead lockdev padded", "lock-padded", LockName::Library, false, nullptr},
    {"dead bare ASCII", "lock-bare", LockName::Library, false, nullptr},
    {"dead pid program user", "lock-names", LockName::Library, false, nullptr},
    {"dead binary", "lock-binary", LockName::Library, false, nullptr},
    {"dead Qt format", "lock-qt", LockName::Library, false, nullptr},
    {"dead base name", "lock-padded", LockName::BaseName, false, nullptr},
};

class Holders : public WindowFixture {
protected:
    void TearDown() override {
        stopProcess(m_holder);
        for (const QString& path : m_made)
            QFile::remove(path);
        WindowFixture::TearDown();
    }

    void check() {
        form->ComboBox1->setCurrentIndex(port - 1);
        click(form->CheckBtn);
    }

    QProcess m_holder;
    QStringList m_made;  // lock files this test put in place
};

TEST_F(Holders, ADeviceHeldByAnyConventionIsRefusedUntouchedADeadLockIsTakenOver) {
    if (::geteuid() != 0)
        std::cerr << "not root: the TIOCEXCL holder is refused by the kernel itself\n";
    for (const HolderCase& c : kHolders) {
        SCOPED_TRACE(c.name);
        restartSim({});
        form = std::make_unique<TFormMain>();
        form->show();
        const QString device = QString::fromStdString(sim->devicePath());
        const QString lock = lockPath(c.lock, device);
        if (!lock.isEmpty()) {
            ASSERT_FALSE(occupied(lock)) << lock.toStdString() << " is someone else's";
            m_made << lock;
        }
        if (c.live) {
            m_holder.start(helper("qm7-port-holder"), {device, c.how, lock});
            ASSERT_TRUE(m_holder.waitForReadyRead(10000)) << m_holder.readAllStandardError().data();
        } else {
            QFile file(lock);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(deadLock(c.how, deadPid()));
        }
        const QByteArray before = contents(lock);

        StderrCapture err;
        check();
        const QByteArray during = contents(lock);
        const QString printed = err.text();
        if (c.why) {
            EXPECT_EQ(form->EditStatus->text(), kPortNotOpened);
            EXPECT_EQ(controlSet(*form), "idle");
            EXPECT_TRUE(sim->commands().empty());
            EXPECT_EQ(during, before);
            EXPECT_TRUE(printed.contains(
                QStringLiteral("QM7_Cal: COM%1 (%2): cannot open: ").arg(port).arg(device)))
                << printed.toStdString();
            EXPECT_TRUE(printed.contains(c.why)) << printed.toStdString();
            if (c.lock != LockName::None) {
                EXPECT_TRUE(printed.contains(QStringLiteral("held by process %1 (lock file %2)")
                                                 .arg(m_holder.processId())
                                                 .arg(lock)))
                    << printed.toStdString();
            }
            EXPECT_EQ(m_holder.state(), QProcess::Running);
        } else {
            EXPECT_TRUE(form->EditStatus->text().startsWith(kConnected))
                << form->EditStatus->text().toStdString() << printed.toStdString();
            EXPECT_EQ(sim->commands(), kCheckCommands) << printed.toStdString();
            if (c.lock == LockName::Library) {
                // Taken over: our own lock, readable by the programs that use these files.
                EXPECT_EQ(lockFilePid(during), ::getpid()) << during.toStdString();
            } else {
                EXPECT_EQ(during, before) << "not ours to touch";
            }
        }
        form->session.CommPort_Close();
        if (c.lock == LockName::Library && !c.why) {
            EXPECT_FALSE(QFile::exists(lock)) << "our lock outlived the connection";
        }
        stopProcess(m_holder);
        for (const QString& path : m_made)
            QFile::remove(path);
        m_made.clear();
    }
}

// While connected the tool holds the same kinds of claim, so such programs find the unit taken;
// on a pseudo-terminal, which would keep the exclusive mode after a crash, the lock file and
// flock only.
TEST_F(Holders, WhileConnectedOtherProgramsFindTheUnitTakenByEveryConvention) {
    connectUnit();
    const QString device = QString::fromStdString(sim->devicePath());
    EXPECT_EQ(lockFilePid(contents(libraryLockFilePath(device))), ::getpid());
    {
        // A Qt program reads the lock file as this process's and cannot take it, flock included.
        QLockFile qt(libraryLockFilePath(device));
        qint64 pid = 0;
        QString host, program;
        EXPECT_TRUE(qt.getLockInfo(&pid, &host, &program));
        EXPECT_EQ(pid, ::getpid());
        EXPECT_EQ(host, QSysInfo::machineHostName());
        EXPECT_EQ(program, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        EXPECT_FALSE(qt.tryLock(0));
        const int lock = ::open(QFile::encodeName(libraryLockFilePath(device)).constData(),
                                O_RDONLY | O_CLOEXEC);
        EXPECT_NE(::flock(lock, LOCK_EX | LOCK_NB), 0);
        ::close(lock);
    }
    const int fd = ::open(sim->devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int exclusive = 1;
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    form->session.CommPort_Close();
    EXPECT_FALSE(QFile::exists(libraryLockFilePath(device)));
}

// A lock file that names no process may be one being written this moment: the port stays
// refused and the file untouched. A pipe there must not stall the window.
TEST_F(Holders, ALockFileNamingNoProcessRefusesThePortAndStaysAsItIs) {
    const QString device = QString::fromStdString(sim->devicePath());
    const QString lock = libraryLockFilePath(device);
    ASSERT_FALSE(occupied(lock)) << lock.toStdString() << " is someone else's";
    m_made << lock;
    const std::function<void()> makers[] = {
        [&] { QFile(lock).open(QIODevice::WriteOnly); },
        [&] {
            QFile file(lock);
            file.open(QIODevice::WriteOnly);
            file.write("garbage\n");
        },
        [&] { ::mkfifo(lock.toLocal8Bit().constData(), 0644); },
    };
    for (const auto& make : makers) {
        make();
        const QByteArray before = QFileInfo(lock).isFile() ? contents(lock) : "<pipe>";
        StderrCapture err;
        check();
        EXPECT_EQ(form->EditStatus->text(), kPortNotOpened);
        EXPECT_TRUE(sim->commands().empty());
        EXPECT_EQ(QFileInfo(lock).isFile() ? contents(lock) : "<pipe>", before);
        EXPECT_TRUE(err.text().contains(
            QStringLiteral("held by another program (lock file %1 names no process)").arg(lock)))
            << err.text().toStdString();
        QFile::remove(lock);
    }
}

TEST(LockFiles, EveryCommonFormatNamesItsProcess) {
    const struct {
        QByteArray bytes;
        qint64 pid;
    } cases[] = {
        {"      1234\n", 1234},
        {"1234\n", 1234},
        {"1234", 1234},
        {"  1234 minicom root\n", 1234},
        {"1234\nQM7_Cal\nhost\n", 1234},
        {QByteArray("\xd2\x04\x00\x00", 4), 1234},
        // Binary whose low bytes read as a digit and a blank, or as digits.
        {QByteArray("\x36\x09\x00\x00", 4), 2358},
        {QByteArray("\x31\x32\x00\x00", 4), 12849},
        {"", 0},
        {"\n", 0},
        {"garbage\n", 0},
        {"12x4\n", 0},
        {"-5\n", 0},
        {"99999999999\n", 0},
        {QByteArray("\x00\x00\x00\x00", 4), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(lockFilePid(c.bytes), c.pid);
    }
}

class Reasons : public SimFixture {
protected:
    std::unique_ptr<TCommPortDriver> make(int portNumber) {
        auto driver = std::make_unique<TCommPortDriver>(nullptr);
        driver->setPort(portNumber);
        driver->setBaudRate(TCommPortDriver::br38400);
        return driver;
    }
    QString link(int portNumber, const QString& target) {
        return QString::fromStdString(qm7sim::linkPort(configHome->path().toStdString(),
                                                       "COM" + std::to_string(portNumber),
                                                       target.toStdString()));
    }
};

TEST_F(Reasons, EachFailureToOpenSaysWhyOnStderrAndAsData) {
    QTemporaryFile plain;
    ASSERT_TRUE(plain.open());
    const QString pty = QString::fromStdString(sim->devicePath());
    const QString dangling = link(4, "/dev/qm7-no-such-device");
    link(5, plain.fileName());
    link(6, "/dev/null");
    auto holder = make(3);
    ASSERT_TRUE(holder->Connect());
    const struct {
        int port;
        QString device;
        QString reason;
    } cases[] = {
        {21, "/dev/ttyS20", "No such file or directory"},
        {4, "/dev/qm7-no-such-device",
         "dangling port-map link " + dangling + " -> /dev/qm7-no-such-device"},
        {5, plain.fileName(), "not a serial device"},
        {6, "/dev/null", "not a serial device"},
        {3, pty,
         QStringLiteral("held by process %1 (lock file %2)")
             .arg(::getpid())
             .arg(libraryLockFilePath(pty))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        StderrCapture err;
        auto driver = make(c.port);
        EXPECT_FALSE(driver->Connect());
        EXPECT_EQ(driver->lastReason(), c.reason);
        EXPECT_EQ(driver->devicePath(), c.device);
        EXPECT_EQ(err.text(), QStringLiteral("QM7_Cal: COM%1 (%2): cannot open: %3\n")
                                  .arg(c.port)
                                  .arg(c.device, c.reason));
    }
    holder->Disconnect();
    auto driver = make(3);
    EXPECT_TRUE(driver->Connect());
    EXPECT_EQ(driver->lastReason(), "");
}

// As a user who may not open the device: the system's reason and how to mend it.
TEST_F(Reasons, PermissionDeniedSaysWhichGroupToJoin) {
    if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "needs root and setpriv to run the check as the user nobody";
    // The port map must be readable by that user.
    ::chmod(configHome->path().toLocal8Bit().constData(), 0755);
    for (const char* dir : {"/QM7_Cal", "/QM7_Cal/ports"})
        ::chmod((configHome->path() + dir).toLocal8Bit().constData(), 0755);
    struct stat st {};
    ASSERT_EQ(::stat(sim->devicePath().c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 006, 0u) << "the pseudo-terminal is open to everybody";
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", configHome->path());
    p.setProcessEnvironment(env);
    p.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                        helper("qm7-port-open"), QString::number(port)});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
    // The device's group, dialout where it is root's.
    const group* owner = st.st_gid ? ::getgrgid(st.st_gid) : nullptr;
    const QString reason = QStringLiteral(
                               "Permission denied (add the user to the %1 group: sudo "
                               "usermod -aG %1 $USER, then log in again)")
                               .arg(owner ? owner->gr_name : "dialout");
    EXPECT_EQ(out, reason);
    EXPECT_TRUE(err.contains(QStringLiteral("QM7_Cal: COM%1 (%2): cannot open: %3\n")
                                 .arg(port)
                                 .arg(QString::fromStdString(sim->devicePath()), reason)))
        << err.toStdString();
}

TEST_F(Reasons, ALineLostBetweenExchangesIsReportedWhenItHappens) {
    auto driver = make(port);
    ASSERT_TRUE(driver->Connect());
    StderrCapture err;
    sim->hangUp();
    const QString prefix = QStringLiteral("QM7_Cal: COM%1 (%2): line lost: ")
                               .arg(port)
                               .arg(QString::fromStdString(sim->devicePath()));
    EXPECT_TRUE(waitUntil([&] { return err.text().startsWith(prefix); }, 5s))
        << err.text().toStdString();
    EXPECT_FALSE(driver->Connected());
    // Closing the master side removes a pseudo-terminal's device, as unplugging an adapter does.
    EXPECT_EQ(driver->lastReason(), "device removed");
    EXPECT_EQ(err.text(), prefix + "device removed\n");
}

// The unit's side reads back what the tool left on the line, over settings as unlike the
// unit's as a previous program could leave them.
TEST_F(Reasons, TheLineIsSetAsTheUnitSpeaksAndPassesEveryByte) {
    const int fd = ::open(sim->devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    cfsetspeed(&tio, B9600);
    tio.c_cflag = (tio.c_cflag & ~tcflag_t(CSIZE)) | CS7 | PARENB | CSTOPB | CRTSCTS;
    tio.c_iflag |= IGNPAR | IXON | IXOFF | ICRNL;
    tio.c_lflag |= ICANON | ECHO | ISIG;
    tio.c_oflag |= OPOST;
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &tio), 0);
    ::close(fd);
    const qm7sim::LineSettings before = sim->lineSettings();
    ASSERT_EQ(before.baud, 9600u);
    ASSERT_TRUE(before.ignoresBadBytes);

    auto driver = make(port);
    ASSERT_TRUE(driver->Connect());
    const qm7sim::LineSettings line = sim->lineSettings();
    EXPECT_EQ(line.baud, 38400u);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_EQ(line.parity, 'N');
    EXPECT_EQ(line.stopBits, 1);
    EXPECT_FALSE(line.rtsCts);
    EXPECT_FALSE(line.xonXoff);
    EXPECT_TRUE(line.raw);
    EXPECT_FALSE(line.ignoresBadBytes);
}

// The unit's device under the stable names udev gives an adapter: in /dev/serial/by-id and
// by-path where this user may create them (the names other programs really open), else in
// folders of the test's own that the tool is pointed at.
class StableNames {
public:
    explicit StableNames(const QString& device) {
        const QString stamp = QString::number(::getpid());
        const bool real = ::access("/dev", W_OK) == 0 &&
                          (QDir("/dev/serial").exists() || QDir().mkdir("/dev/serial"));
        const QString root = real ? QStringLiteral("/dev/serial") : m_tmp.path();
        for (const char* kind : {"by-id", "by-path"}) {
            const QString dir = root + '/' + kind;
            if (!QDir(dir).exists() && QDir().mkdir(dir))
                m_madeDirs.prepend(dir);
        }
        byId = root + "/by-id/usb-QM7_Test_Adapter_" + stamp + "-if00-port0";
        byPath = root + "/by-path/pci-0000:00:14.0-usb-0:" + stamp + ":1.0-port0";
        for (const QString& link : {byId, byPath})
            QFile::link(device, link);
        qputenv("QM7_CAL_SERIAL_BY_ID", QFile::encodeName(root + "/by-id"));
        qputenv("QM7_CAL_SERIAL_BY_PATH", QFile::encodeName(root + "/by-path"));
        realDev = real;
    }
    ~StableNames() {
        QFile::remove(byId);
        QFile::remove(byPath);
        for (const QString& dir : m_madeDirs)
            QDir().rmdir(dir);
        if (realDev)
            QDir().rmdir("/dev/serial");
        qunsetenv("QM7_CAL_SERIAL_BY_ID");
        qunsetenv("QM7_CAL_SERIAL_BY_PATH");
    }
    QString byId, byPath;
    bool realDev = false;

private:
    QTemporaryDir m_tmp;
    QStringList m_madeDirs;
};

// The lock file names the common terminal programs write for a device opened as path: minicom's
// (the path below /dev, '/' as '_') and cu's (the base name).
QString minicomLock(const QString& path) {
    QString name = path.startsWith("/dev/") ? path.mid(5) : path;
    return "LCK.." + name.replace('/', '_');
}
QString cuLock(const QString& path) {
    return "LCK.." + QFileInfo(path).fileName();
}

// A terminal program opened the unit by another name than the tool's: its lock file under that
// name, in each format, holds the port as much as one under the device's own name.
TEST_F(Reasons, ALockFileUnderAnyNameOfTheDeviceCountsInEveryFormat) {
    const QString pty = QString::fromStdString(sim->devicePath());
    StableNames stable(pty);
    if (stable.realDev) {
        EXPECT_TRUE(minicomLock(stable.byId).startsWith("LCK..serial_by-id_usb-QM7_Test_Adapter"));
    }
    const QString dir = QFileInfo(libraryLockFilePath(pty)).path();
    const QString mapLink = portLinkPath(port);
    const struct {
        const char* name;
        QString file;
    } names[] = {
        {"port-map link, minicom", minicomLock(mapLink)},
        {"port-map link, cu", cuLock(mapLink)},
        {"by-id, minicom", minicomLock(stable.byId)},
        {"by-id, cu", cuLock(stable.byId)},
        {"by-path, minicom", minicomLock(stable.byPath)},
        {"by-path, cu", cuLock(stable.byPath)},
        {"device, cu", cuLock(pty)},
    };
    for (const auto& name : names) {
        for (const char* how :
             {"lock-padded", "lock-bare", "lock-names", "lock-binary", "lock-qt"}) {
            SCOPED_TRACE(std::string(name.name) + ", " + how);
            const QString lock = dir + '/' + name.file;
            ASSERT_FALSE(occupied(lock)) << lock.toStdString() << " is someone else's";
            QProcess holder;
            holder.start(helper("qm7-port-holder"), {pty, how, lock});
            ASSERT_TRUE(holder.waitForReadyRead(10000)) << holder.readAllStandardError().data();
            const QByteArray before = contents(lock);
            StderrCapture err;
            auto driver = make(port);
            EXPECT_FALSE(driver->Connect());
            EXPECT_EQ(driver->lastReason(), QStringLiteral("held by process %1 (lock file %2)")
                                                .arg(holder.processId())
                                                .arg(lock));
            EXPECT_EQ(contents(lock), before);
            stopProcess(holder);
            QFile::remove(lock);
        }
    }
    // Gone, the names refuse nothing.
    EXPECT_TRUE(make(port)->Connect());
}

// A stable-name folder that is missing, or full of links that lead nowhere or elsewhere, adds no
// name and stops nothing.
TEST_F(Reasons, MissingOrDanglingStableNameFoldersChangeNothing) {
    const QString pty = QString::fromStdString(sim->devicePath());
    QTemporaryDir dir;
    const QString full = dir.path() + "/by-id";
    QDir().mkdir(full);
    for (int i = 0; i < 500; ++i)
        QFile::link("/dev/qm7-gone-" + QString::number(i),
                    full + "/usb-gone-" + QString::number(i));
    QFile::link("/dev/null", full + "/usb-null");
    QFile::link(full + "/loop", full + "/loop");
    QDir().mkdir(full + "/sub");
    for (const QString& byId : {dir.path() + "/missing", full}) {
        SCOPED_TRACE(byId.toStdString());
        qputenv("QM7_CAL_SERIAL_BY_ID", QFile::encodeName(byId));
        qputenv("QM7_CAL_SERIAL_BY_PATH", QFile::encodeName(dir.path() + "/missing"));
        EXPECT_EQ(deviceNames(pty, {portLinkPath(port)}), QStringList({portLinkPath(port), pty}));
        auto driver = make(port);
        EXPECT_TRUE(driver->Connect()) << driver->lastReason().toStdString();
    }
    qunsetenv("QM7_CAL_SERIAL_BY_ID");
    qunsetenv("QM7_CAL_SERIAL_BY_PATH");
}

int exclusiveMode(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int exclusive = -1;
    if (fd >= 0)
        ::ioctl(fd, TIOCGEXCL, &exclusive);
    ::close(fd);
    return exclusive;
}

// A pseudo-terminal keeps an exclusive mode while its other end lives, also after its holder
// died; the tool never sets one there, so killed while connected it locks nobody out.
TEST_F(Reasons, KilledWhileConnectedToAPseudoTerminalTheToolLeavesItOpenToTheNextStart) {
    QProcess tool;
    tool.start(helper("qm7-port-open"), {QString::number(port), "hold"});
    ASSERT_TRUE(waitUntil([&] { return tool.readAllStandardOutput().contains("connected"); }, 10s))
        << tool.readAllStandardError().data();
    EXPECT_EQ(exclusiveMode(sim->devicePath()), 0);
    ::kill(pid_t(tool.processId()), SIGKILL);
    tool.waitForFinished();
    EXPECT_EQ(exclusiveMode(sim->devicePath()), 0);
    auto driver = make(port);
    EXPECT_TRUE(driver->Connect()) << driver->lastReason().toStdString();
}

// An exclusive mode no living process stands behind is stale (only root can tell, seeing every
// process); while its holder lives, the reason names it.
TEST_F(Reasons, AnExclusiveModeWithNoLivingHolderIsStale) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root opens a device in exclusive mode to look at it";
    const QString pty = QString::fromStdString(sim->devicePath());
    QProcess holder;
    holder.start(helper("qm7-port-holder"), {pty, "exclusive"});
    ASSERT_TRUE(holder.waitForReadyRead(10000)) << holder.readAllStandardError().data();
    auto driver = make(port);
    EXPECT_FALSE(driver->Connect());
    EXPECT_EQ(
        driver->lastReason(),
        QStringLiteral("held by process %1 in exclusive mode (TIOCEXCL)").arg(holder.processId()));
    ::kill(pid_t(holder.processId()), SIGKILL);
    holder.waitForFinished();
    ASSERT_EQ(exclusiveMode(sim->devicePath()), 1) << "the pseudo-terminal forgot it by itself";
    EXPECT_TRUE(driver->Connect()) << driver->lastReason().toStdString();
    EXPECT_EQ(exclusiveMode(sim->devicePath()), 0);
    driver->Disconnect();
}

// In the sticky lock folder another user's dead lock file cannot be removed: the port is still
// held, by flock, and standard error says which file an administrator may remove.
TEST_F(Reasons, ADeadLockThisUserCannotRemoveLeavesThePortUsable) {
    if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "needs root and setpriv to run the tool as the user nobody";
    const QString pty = QString::fromStdString(sim->devicePath());
    const QString lock = libraryLockFilePath(pty);
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(lock).path()).constData(), &folder), 0);
    if (!(folder.st_mode & S_ISVTX) || (folder.st_mode & 0002) == 0)
        GTEST_SKIP() << "the lock folder is not sticky and open to everybody";
    ASSERT_FALSE(occupied(lock)) << lock.toStdString() << " is someone else's";
    const qint64 dead = deadPid();
    {
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(deadLock("lock-padded", dead));
    }
    const QByteArray before = contents(lock);
    ::chmod(sim->devicePath().c_str(), 0666);
    ::chmod(configHome->path().toLocal8Bit().constData(), 0755);
    for (const char* dir : {"/QM7_Cal", "/QM7_Cal/ports"})
        ::chmod((configHome->path() + dir).toLocal8Bit().constData(), 0755);

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", configHome->path());
    tool.setProcessEnvironment(env);
    tool.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                           helper("qm7-port-open"), QString::number(port), "hold"});
    QByteArray out;
    const bool connected = waitUntil(
        [&] {
            out += tool.readAllStandardOutput();
            return out.contains("connected") || tool.state() == QProcess::NotRunning;
        },
        20s);
    const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
    EXPECT_TRUE(connected && out.contains("connected")) << out.data() << err.toStdString();
    EXPECT_EQ(err, QStringLiteral("QM7_Cal: COM%1 (%2): note: stale lock file %3 (process %4, "
                                  "gone) could not be replaced: Operation not permitted; an "
                                  "administrator may remove it; the port is held by flock "
                                  "meanwhile\n")
                       .arg(port)
                       .arg(pty, lock)
                       .arg(dead));
    EXPECT_EQ(contents(lock), before);
    const int fd = ::open(sim->devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the port is not held";
    ::close(fd);
    tool.closeWriteChannel();
    EXPECT_TRUE(tool.waitForFinished(20000));
    EXPECT_EQ(tool.exitCode(), 0);
    QFile::remove(lock);
}

// Between the tool's reading of a dead lock and its taking over, another program replaces the
// dead lock with its own live one (a tracer stretches that moment): the live one stays, and
// the tool refuses the port.
TEST_F(Reasons, TakingOverADeadLockNeverRemovesALiveOneWrittenMeanwhile) {
    if (QStandardPaths::findExecutable("strace").isEmpty())
        GTEST_SKIP() << "strace is missing; scripts/install-deps test installs it";
    const QString pty = QString::fromStdString(sim->devicePath());
    const QString lock = libraryLockFilePath(pty);
    ASSERT_FALSE(occupied(lock)) << lock.toStdString() << " is someone else's";
    {
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(deadLock("lock-padded", deadPid()));
    }
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(lock).constData(), IN_CLOSE_NOWRITE), 0);
    // Every step that changes the lock file's name waits half a second before it happens.
    const QString calls = "rename,renameat,renameat2,unlink,unlinkat";
    QProcess tool;
    // The leak checker cannot work under a tracer.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    tool.setProcessEnvironment(env);
    tool.start("strace", {"-f", "-qq", "-o", "/dev/null", "-P", lock, "-e", "trace=" + calls, "-e",
                          "inject=" + calls + ":delay_enter=500000", "--", helper("qm7-port-open"),
                          QString::number(port)});
    // The tool has read the dead lock: another program takes it over first.
    pollfd read{watch, POLLIN, 0};
    ASSERT_EQ(::poll(&read, 1, 20000), 1) << "the tool never read the lock file";
    QFile::remove(lock);
    const QByteArray live = QString::asprintf("%10d\n", int(::getpid())).toLatin1();
    {
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::NewOnly));
        file.write(live);
    }
    ::close(watch);
    ASSERT_TRUE(tool.waitForFinished(20000));
    const QByteArray err = tool.readAllStandardError();
    EXPECT_EQ(tool.exitCode(), 1) << err.data();
    EXPECT_EQ(QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed(),
              QStringLiteral("held by process %1 (lock file %2)").arg(::getpid()).arg(lock))
        << err.data();
    EXPECT_EQ(contents(lock), live);
    QFile::remove(lock);
}

// Names on standard error come from the user's links and the system: a control character in
// them reaches the terminal escaped, and every line stays one line.
TEST_F(Reasons, ControlCharactersReachStandardErrorEscaped) {
    const QString target = "/dev/qm7\x1b[31m\a\nx";
    const QString dangling = link(7, target);
    StderrCapture err;
    auto driver = make(7);
    EXPECT_FALSE(driver->Connect());
    const QString shown = "/dev/qm7\\x1B[31m\\x07\\x0Ax";
    EXPECT_EQ(err.text(),
              QStringLiteral("QM7_Cal: COM7 (%1): cannot open: dangling port-map link %2 -> %1\n")
                  .arg(shown, dangling));
    // As data, the reason keeps the name as it is.
    EXPECT_TRUE(driver->lastReason().endsWith(target));
}

}  // namespace
