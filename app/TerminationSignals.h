#pragma once
#include <QObject>

class QSocketNotifier;

namespace vestari {

// Ends the Qt event loop when the process is asked to stop (SIGTERM, SIGINT, SIGHUP), so the window closes and
// the game's session ends as on a normal quit. A signal the process was started ignoring stays ignored; a
// second request while the quit is under way ends the process at once. One per process, on the main thread.
class TerminationSignals final : public QObject {
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override; // the signals go back to their earlier handling

private:
    void requested();
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace vestari
