/*
 * Delivers named notifications to registered handlers, either directly on the posting thread or
 * through an observer's main loop. A post copies the matching entries under the mutex and delivers
 * after releasing it. Each entry shares its handler slot with the deliveries queued for it, so
 * clearing the slot on removal reaches them too. A separate atomic flag records whether controller
 * events are routed.
 */
#include "platform/NotificationCenter.h"

#include <atomic>
#include <memory>
#include <vector>

#include "platform/MainLoop.h"

namespace vestari {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter(); // never destroyed: observers may outlive main
    return *center;
}

NotificationCenter::ObserverID NotificationCenter::addObserver(std::string name, MainLoop* queue, Handler handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    const ObserverID id = nextID_++;
    observers_.emplace(id, Entry{std::move(name), queue, std::make_shared<Handler>(std::move(handler))});
    return id;
}

void NotificationCenter::removeObserver(ObserverID id) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = observers_.find(id);
    if (it == observers_.end()) return;
    *it->second.handler = nullptr; // stops deliveries already queued
    observers_.erase(it);
}

void NotificationCenter::post(std::string_view name, const void* object) {
    std::vector<Entry> targets;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto count = postCounts_.find(name);
        if (count == postCounts_.end()) postCounts_.emplace(std::string(name), 1);
        else ++count->second;
        // The map is ordered by id and ids only grow, so targets are gathered in order of
        // registration.
        for (const auto& [id, entry] : observers_) {
            if (entry.name.empty() || entry.name == name) targets.push_back(entry);
        }
    }
    const Notification notification{std::string(name), object};
    for (auto& entry : targets) {
        auto handler = entry.handler;
        if (entry.queue) {
            // The closure keeps the handler slot alive after the entry is erased, but holds only a
            // plain pointer to the centre, which must outlive its queued deliveries.
            entry.queue->post([this, handler, notification] {
                Handler call;
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    call = *handler;
                }
                if (call) call(notification);
            });
        } else {
            // The handler is copied under the lock and called without it, so it may add or remove
            // observers or post again without deadlocking on the non-recursive mutex.
            Handler call;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                call = *handler;
            }
            if (call) call(notification);
        }
    }
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return observers_.size();
}

std::uint64_t NotificationCenter::postCount(std::string_view name) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = postCounts_.find(name);
    return it == postCounts_.end() ? 0 : it->second;
}

namespace {
std::atomic<bool> routingReady{false};
}

bool GameControllerEventRouting::isReady() { return routingReady.load(); }
// The exchange is atomic, so of several concurrent callers just one gets true.
bool GameControllerEventRouting::markReady() { return !routingReady.exchange(true); }
void GameControllerEventRouting::resetForTesting() { routingReady.store(false); }

} // namespace vestari
