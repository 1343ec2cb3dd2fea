#pragma once
#include <QObject>

#include <cstdint>
#include <map>
#include <optional>

#include "input/KeyEvent.h"
#include "input/KeyboardInputBridge.h"

class QKeyEvent;

namespace vestari {

// The keyboard bridge's monitor on Linux: one event filter on the application sees every key press and
// release before any widget does (a swallowed event goes no further), and the application's deactivation
// tells the bridge that key-ups may never come.
class QtKeyEventMonitor final : public QObject, public KeyEventMonitorHost {
public:
    explicit QtKeyEventMonitor(QObject* parent = nullptr);
    ~QtKeyEventMonitor() override;

    std::optional<std::uint64_t> addLocalMonitor(Handler handler, std::function<void()> onFocusLost) override;
    void removeMonitor(std::uint64_t token) override;

    // The bridge's view of a Qt key event: Control is the shortcut modifier, Alt is Option, Meta is Control;
    // modifier keys alone are modifier changes; letters and digits come from the key, not from the text a
    // held Control would turn into control characters.
    static KeyEvent translate(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void installIfNeeded();

    std::map<std::uint64_t, std::pair<Handler, std::function<void()>>> monitors_;
    std::uint64_t nextToken_ = 1;
    bool installed_ = false;
    // A key event the focus widget ignores is offered to its parents: the filter sees the same event again.
    // Delivery of one event is synchronous, so the memory is cleared on the next turn of the event loop.
    struct Delivery {
        const QEvent* event = nullptr;
        int type = 0, key = 0;
        std::uint32_t scanCode = 0;
        int modifiers = 0;
        bool operator==(const Delivery&) const = default;
    };
    std::optional<Delivery> lastDelivery_;
    bool lastSwallowed_ = false;
};

} // namespace vestari
