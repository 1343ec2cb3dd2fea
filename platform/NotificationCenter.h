#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vestari {

class MainLoop;

// One posted notification: its name and, optionally, the object it is about (compared by address only).
struct Notification {
    std::string name;
    const void* object = nullptr;
};

// A small process-wide notification centre. post() is synchronous for observers registered without a queue
// and posts to the observer's main loop for the others (the "main operation queue" case). Thread-safe;
// an observer removed before a queued delivery runs is not called.
class NotificationCenter {
public:
    using ObserverID = std::uint64_t; // 0 is never a valid id
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // name empty: every notification. queue null: called on the posting thread.
    ObserverID addObserver(std::string name, MainLoop* queue, Handler handler);
    void removeObserver(ObserverID id);
    void post(std::string_view name, const void* object = nullptr);

    std::size_t observerCount() const;
    // How often a name was posted on this centre (diagnostics and tests).
    std::uint64_t postCount(std::string_view name) const;

private:
    struct Entry {
        std::string name;
        MainLoop* queue = nullptr;
        std::shared_ptr<Handler> handler;
    };
    mutable std::mutex mutex_;
    std::map<ObserverID, Entry> observers_;
    std::map<std::string, std::uint64_t, std::less<>> postCounts_;
    ObserverID nextID_ = 1;
};

// Whether game-controller input is routed to the game yet. Set on the main thread by the application shell
// the first time it wraps a window's content; the controller bridge reads it (and otherwise waits for
// didBecomeReady). Never set back.
struct GameControllerEventRouting {
    static constexpr std::string_view didBecomeReady = "Halcyra.MacGameControllerEventRoutingDidBecomeReady";
    static bool isReady();
    // Sets the flag; true when it was not set before (the caller then posts didBecomeReady).
    static bool markReady();
    static void resetForTesting();
};

// The other notifications the application posts.
namespace application_notifications {
constexpr std::string_view focusLibrarySearch = "Halcyra.FocusLibrarySearch";
constexpr std::string_view toggleLibraryInspector = "Halcyra.ToggleLibraryInspector";
constexpr std::string_view showLibrarySettings = "Halcyra.ShowLibrarySettings";
} // namespace application_notifications

} // namespace vestari
