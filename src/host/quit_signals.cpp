#include "host/quit_signals.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lt {

namespace {

// The write end of the pipe. A signal handler can reach nothing else, so this
// one descriptor is process-wide; only one QuitSignals is active at a time.
volatile sig_atomic_t g_write_fd = -1;
struct sigaction g_old_term, g_old_int;

extern "C" void on_signal(int) {
    const int fd = g_write_fd;
    if (fd >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
    }
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> on_quit) : on_quit_(std::move(on_quit)) {
    if (g_write_fd >= 0) return;  // another one is active
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) return;
    g_write_fd = fds_[1];
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, &g_old_term);
    sigaction(SIGINT, &sa, &g_old_int);
    notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char buf[16];
        while (::read(fds_[0], buf, sizeof buf) > 0) {
        }
        if (on_quit_) on_quit_();
    });
}

QuitSignals::~QuitSignals() {
    if (!notifier_) return;
    sigaction(SIGTERM, &g_old_term, nullptr);
    sigaction(SIGINT, &g_old_int, nullptr);
    g_write_fd = -1;
    delete notifier_;
    ::close(fds_[0]);
    ::close(fds_[1]);
}

}  // namespace lt
