// Loaded into a Halcyra under test (LD_PRELOAD): stops the process, with a report on stderr, the moment Qt's
// accessibility layer is handed an object that is already destroyed, or is used from a thread other than the
// window's. Either ends in a crash only when the freed memory has been reused, and reads from another thread
// race only now and then; here each is caught at its first occurrence, however the memory and the threads fell.
#include <QAccessible>
#include <QObject>

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

// Qt's own object hooks (qhooks_p.h): slot 3 is called by every QObject's constructor, slot 4 by its destructor.
extern quintptr qtHookData[];

namespace {

constexpr int addObjectHook = 3;
constexpr int removeObjectHook = 4;

std::mutex mutex;
std::unordered_set<const QObject*>* destroyed = nullptr; // addresses of objects gone, until reused by a QObject
pthread_t windowThread;
void (*nextAdd)(QObject*) = nullptr;
void (*nextRemove)(QObject*) = nullptr;

void objectAdded(QObject* object) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        destroyed->erase(object);
    }
    if (nextAdd) nextAdd(object);
}

void objectRemoved(QObject* object) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        destroyed->insert(object);
    }
    if (nextRemove) nextRemove(object);
}

bool isDestroyed(const QObject* object) {
    if (!object) return false;
    std::lock_guard<std::mutex> guard(mutex);
    return destroyed->count(object) != 0;
}

[[noreturn]] void stop(const char* what, const void* object) {
    char line[200];
    const int length = std::snprintf(line, sizeof line, "Accessibility guard: %s (object %p, thread %ld)\n", what,
                                     object, static_cast<long>(gettid()));
    if (length > 0) (void)!write(STDERR_FILENO, line, static_cast<std::size_t>(length));
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    std::abort();
}

void check(const QObject* object, const char* offThread, const char* gone) {
    // One line at the first call: the test knows the guard sits between the widgets and Qt's accessibility.
    static const bool announced = [] {
        static const char line[] = "Accessibility guard: watching\n";
        (void)!write(STDERR_FILENO, line, sizeof line - 1);
        return true;
    }();
    (void)announced;
    if (!pthread_equal(pthread_self(), windowThread)) stop(offThread, object);
    if (isDestroyed(object)) stop(gone, object);
}

void* guiLibrary() {
    static void* handle = dlopen("libQt6Gui.so.6", RTLD_NOW | RTLD_NOLOAD);
    return handle;
}

template <class Function>
Function qtFunction(const char* name) {
    void* symbol = guiLibrary() ? dlvsym(guiLibrary(), name, "Qt_6") : nullptr;
    if (!symbol) stop("Qt's accessibility functions were not found", nullptr);
    return reinterpret_cast<Function>(symbol);
}

__attribute__((constructor)) void install() {
    // The loader runs this before main, on the thread that will make the application and its window.
    windowThread = pthread_self();
    destroyed = new std::unordered_set<const QObject*>;
    nextAdd = reinterpret_cast<void (*)(QObject*)>(qtHookData[addObjectHook]);
    nextRemove = reinterpret_cast<void (*)(QObject*)>(qtHookData[removeObjectHook]);
    qtHookData[addObjectHook] = reinterpret_cast<quintptr>(&objectAdded);
    qtHookData[removeObjectHook] = reinterpret_cast<quintptr>(&objectRemoved);
}

} // namespace

// Qt's widgets tell the accessibility layer of each change through these two; this library's definitions come
// first, check the object, then go on to Qt's.
void QAccessible::updateAccessibility(QAccessibleEvent* event) {
    using Update = void (*)(QAccessibleEvent*);
    static const Update update = qtFunction<Update>("_ZN11QAccessible19updateAccessibilityEP16QAccessibleEvent");
    check(event->object(), "an accessibility event was sent from a thread other than the window's",
          "an accessibility event names an object that was destroyed");
    update(event);
}

QAccessibleInterface* QAccessible::queryAccessibleInterface(QObject* object) {
    using Query = QAccessibleInterface* (*)(QObject*);
    static const Query query = qtFunction<Query>("_ZN11QAccessible24queryAccessibleInterfaceEP7QObject");
    check(object, "the accessibility layer was asked about an object from a thread other than the window's",
          "the accessibility layer was asked about an object that was destroyed");
    return query(object);
}
