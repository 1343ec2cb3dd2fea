/*
 * Sends each line to the log first and then to one replaceable observer.
 */
#include "server/BramblecastLog.h"

#include <mutex>

#include "platform/Log.h"
#include "server/BramblecastBuildInfo.h"

namespace vestari::bramblecast_log {

namespace {
std::mutex& observerMutex() {
    static std::mutex m;
    return m;
}
std::function<void(Level, const std::string&)>& observer() {
    static std::function<void(Level, const std::string&)> o;
    return o;
}
} // namespace

void write(Level level, std::string_view message) {
    log_line(bramblecast_build::bundleIdentifier, "BramblecastClient", message);
    std::function<void(Level, const std::string&)> copy;
    {
        std::lock_guard<std::mutex> lock(observerMutex());
        // The observer is copied under the lock but called after it is released, so it may itself
        // call write() or setObserver() without a deadlock. A copy taken earlier can still run
        // after a replacement.
        copy = observer();
    }
    if (copy) copy(level, std::string(message));
}

void setObserver(std::function<void(Level, const std::string&)> o) {
    std::lock_guard<std::mutex> lock(observerMutex());
    observer() = std::move(o);
}

} // namespace vestari::bramblecast_log
