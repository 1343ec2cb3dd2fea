#pragma once
#include <memory>

namespace vestari::testing {

// An X server of the test's own (DISPLAY points at it while this lives) with openbox managing it, so that
// full-screen requests are answered. Kept apart from Qt's headers: Xlib's macros clash with them.
class OpenboxDisplay {
public:
    OpenboxDisplay(); // throws when Xvfb or openbox is missing (tools/install-deps)
    ~OpenboxDisplay();
    // True once openbox owns the window-manager selection.
    bool ready() const { return ready_; }

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    bool ready_ = false;
};

} // namespace vestari::testing
