// Loaded into a Halcyra under test (LD_PRELOAD): once the file that VESTARI_TEST_HOLD_WINDOW_THREAD names exists,
// the window's thread stops at its next wait for events and never comes back, as a window whose thread hangs (a
// library's bug, a nested loop gone wrong) does. Signal handlers still run on it. It says so on stderr first.
// Nothing of this is in Halcyra itself.
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace {

pthread_t windowThread;
const char* holdFile = nullptr;

void holdIfAsked() {
    if (!holdFile || !pthread_equal(pthread_self(), windowThread) || ::access(holdFile, F_OK) != 0) return;
    static const char line[] = "Window thread held\n";
    (void)!::write(STDERR_FILENO, line, sizeof line - 1);
    for (;;) ::pause();
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void install() {
    // The loader runs this before main, on the thread that will make the application and its window.
    windowThread = pthread_self();
    holdFile = std::getenv("VESTARI_TEST_HOLD_WINDOW_THREAD");
}

} // namespace

// Qt's event loop waits in one of these (glib's through poll, its own through ppoll).
extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout) {
    holdIfAsked();
    static const auto real = next<int (*)(struct pollfd*, nfds_t, int)>("poll");
    return real(fds, count, timeout);
}

extern "C" int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
    holdIfAsked();
    static const auto real = next<int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*)>("ppoll");
    return real(fds, count, timeout, mask);
}
