#include "app/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <utility>

namespace vestari {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// To the event loop, and to the watchdog thread (a 0 byte there tells it to stop).
int wakeFds[2] = {-1, -1};
int watchFds[2] = {-1, -1};
struct sigaction earlier[3];
bool installed[3] = {};
std::atomic<bool> pastBound{false};
std::atomic<bool> taken{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

void restoreEarlierHandling() {
    for (int i = 0; i < 3; ++i)
        if (std::exchange(installed[i], false)) ::sigaction(kSignals[i], &earlier[i], nullptr);
}

void closePair(int (&fds)[2]) {
    for (int& fd : fds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

// Only writes are safe here: the event loop and the watchdog do the rest.
void onSignal(int number) {
    const int saved = errno;
    if (pastBound.load()) {
        // The quit had its time: this request ends the process, by the signal's default action once the handler
        // returns (the signal is blocked until then).
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(number, &action, nullptr);
        ::raise(number);
        errno = saved;
        return;
    }
    const char byte = static_cast<char>(number);
    [[maybe_unused]] ssize_t written = ::write(wakeFds[1], &byte, 1);
    written = ::write(watchFds[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<int()> unanswered, QObject* parent)
    : QObject(parent), unanswered_(std::move(unanswered)) {
    if (wakeFds[0] >= 0 || ::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (::pipe2(watchFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        closePair(wakeFds);
        return;
    }
    pastBound = false;
    taken = false;
    notifier_ = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::requested);
    watchdog_ = std::thread([this] { watch(); });
    for (int i = 0; i < 3; ++i) {
        struct sigaction current {};
        if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        installed[i] = ::sigaction(kSignals[i], &action, &earlier[i]) == 0;
    }
}

TerminationSignals::~TerminationSignals() {
    if (taken) {
        // The process ends after this quit: a request that comes meanwhile is still the same quit.
        for (int i = 0; i < 3; ++i)
            if (std::exchange(installed[i], false)) ::signal(kSignals[i], SIG_IGN);
    }
    restoreEarlierHandling();
    if (watchdog_.joinable()) {
        const char stop = 0;
        while (::write(watchFds[1], &stop, 1) < 0 && errno == EINTR) {
        }
        watchdog_.join();
    }
    delete notifier_;
    closePair(wakeFds);
    closePair(watchFds);
}

void TerminationSignals::requested() {
    char bytes[16];
    while (::read(wakeFds[0], bytes, sizeof bytes) > 0) {
    }
    // Later requests are this same quit; the handlers stay, so they cannot end the process before its save.
    taken_ = true;
    taken = true;
    // Not quit(): that asks the windows to close first, and a window may keep itself open (to ask about a failed
    // save). A stop request ends the loop; finishQuit() writes the save and tells a failure on stderr.
    QCoreApplication::exit(0);
}

// Off the main thread: waits for the first request, then for the bound.
void TerminationSignals::watch() {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    for (;;) {
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) break;
            timeout = static_cast<int>(left);
        }
        pollfd wake{watchFds[0], POLLIN, 0};
        if (::poll(&wake, 1, timeout) <= 0) continue;
        char bytes[16];
        const ssize_t count = ::read(watchFds[0], bytes, sizeof bytes);
        for (ssize_t i = 0; i < count; ++i) {
            if (bytes[i] == 0) return;
            if (!deadline) deadline = Clock::now() + unansweredBound;
        }
    }
    pastBound = true;
    // The event loop has it: the quit runs on the main thread (and a further request now ends it at once).
    if (taken) return;
    ::_exit(unanswered_ ? unanswered_() : 1);
}

} // namespace vestari
