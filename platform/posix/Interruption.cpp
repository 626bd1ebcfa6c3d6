// The self-pipe: the handler only writes the signal's number; a socket notifier reads it in the
// event loop, where anything may be done.
#include "platform/Interruption.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <iterator>
#include <stdexcept>

namespace {

// A signal handler gets no context pointer, so the write end has to be global; a second Catcher
// alive at the same time would take it over.
int g_writeEnd = -1;

void onSignal(int number) {
    // The write may change errno, which the interrupted code may be about to check.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    (void)!::write(g_writeEnd, &byte, 1);
    errno = saved;
}

// The signals that end a run: a terminal's Ctrl-C, kill and service managers, a terminal or ssh
// session that went away.
constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

struct Interruption::Catcher {
    int fds[2] = {-1, -1};
    struct sigaction previous[std::size(kCaught)]{};
    struct sigaction previousPipe {};
    std::unique_ptr<QSocketNotifier> notifier;

    Catcher() {
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("cannot make the signal pipe");
        g_writeEnd = fds[1];
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        // A second signal of the same kind, if the run does not end, ends the process.
        action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
        for (std::size_t n = 0; n < std::size(kCaught); ++n) {
            ::sigaction(kCaught[n], nullptr, &previous[n]);
            // One the run was started ignoring (nohup, a script's background job) stays so.
            if (previous[n].sa_handler != SIG_IGN)
                ::sigaction(kCaught[n], &action, nullptr);
        }
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &previousPipe);
    }
    ~Catcher() {
        for (std::size_t n = 0; n < std::size(kCaught); ++n)
            ::sigaction(kCaught[n], &previous[n], nullptr);
        ::sigaction(SIGPIPE, &previousPipe, nullptr);
        notifier.reset();
        g_writeEnd = -1;
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

Interruption::Interruption(QObject* parent)
    : QObject(parent), m_catcher(std::make_unique<Catcher>()) {
    m_catcher->notifier =
        std::make_unique<QSocketNotifier>(m_catcher->fds[0], QSocketNotifier::Read);
    connect(m_catcher->notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(m_catcher->fds[0], &byte, 1) == 1) {
            // The first signal decides: SIGINT (2) gives 130, SIGTERM (15) gives 143; later bytes
            // are read and dropped.
            if (m_exitCode == 0) {
                m_exitCode = 128 + byte;
                emit interrupted();
            }
        }
    });
}

Interruption::~Interruption() = default;
