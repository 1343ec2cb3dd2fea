#pragma once
#include <QObject>

#include <chrono>
#include <functional>
#include <thread>

class QSocketNotifier;

namespace vestari {

// Ends the Qt event loop when the process is asked to stop (SIGTERM, SIGINT, SIGHUP), so the window closes and
// the game's session ends as on a normal quit. A signal the process was started ignoring stays ignored.
// Requests that come while the quit runs (a terminal's two hang-ups, a second SIGTERM) are the same quit. When the
// event loop has not taken a request within `unansweredBound` (the window's thread hangs), `unanswered` runs on a
// thread of ours and the process ends with the status it returns; from then on a further request ends the
// process at once. One per process, on the main thread.
class TerminationSignals final : public QObject {
public:
    static constexpr std::chrono::seconds unansweredBound{3};

    explicit TerminationSignals(std::function<int()> unanswered = {}, QObject* parent = nullptr);
    // The signals go back to their earlier handling; after a request they are ignored, as the process is ending.
    ~TerminationSignals() override;

    // Whether the event loop took a request: the quit under way is a signal's.
    bool wasRequested() const { return taken_; }

private:
    void requested();
    void watch();

    QSocketNotifier* notifier_ = nullptr;
    std::function<int()> unanswered_;
    std::thread watchdog_;
    bool taken_ = false;
};

} // namespace vestari
