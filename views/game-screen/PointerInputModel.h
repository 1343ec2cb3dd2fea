#pragma once
#include <cstdint>
#include <functional>

namespace vestari {

// The game picture's mouse: relative movement while capture is on, touch emulation with the left button while
// it is off. Plain state machine; the view feeds it events and carries out the cursor hook. Every hide of the
// cursor is paired with exactly one unhide. Main thread only.
class PointerInputModel {
public:
    using TouchHandler = std::function<void(double x, double y, double width, double height, bool pressed)>;
    using MouseInputHandler = std::function<void(std::int64_t dx, std::int64_t dy, bool left, bool right)>;

    // What the view does with the event afterwards.
    enum class Disposition {
        consumed,  // handled here
        passOn,    // hand it to the base class (e.g. a context menu on right click)
    };

    PointerInputModel() = default;
    ~PointerInputModel(); // a hidden cursor is shown again
    PointerInputModel(const PointerInputModel&) = delete;
    PointerInputModel& operator=(const PointerInputModel&) = delete;

    TouchHandler onTouch;
    MouseInputHandler onMouseInput;
    // true: hide the system cursor over the view; false: show it again.
    std::function<void(bool hidden)> cursorHook;
    // Makes the view the window's focus owner (first responder).
    std::function<void()> focusHook;

    void setCapturesMouse(bool captures);
    bool capturesMouse() const { return capturesMouse_; }
    void releaseMouseCapture();

    void mouseEntered();
    void mouseExited();
    // Deltas are in view points; they are rounded to whole pixels, half away from zero.
    Disposition mouseMoved(double dx, double dy);
    // x, y in the view's own coordinates (top-left origin, like the frame's rows); width, height its size.
    Disposition leftDown(double x, double y, double width, double height, double dx = 0, double dy = 0);
    Disposition leftDragged(double x, double y, double width, double height, double dx, double dy);
    Disposition leftUp(double x, double y, double width, double height, double dx = 0, double dy = 0);
    Disposition rightDown(double dx = 0, double dy = 0);
    Disposition rightDragged(double dx, double dy);
    Disposition rightUp(double dx = 0, double dy = 0);

    bool isMouseInside() const { return isMouseInside_; }
    bool isCursorHidden() const { return isCursorHidden_; }
    bool isLeftPressed() const { return isLeftPressed_; }
    bool isRightPressed() const { return isRightPressed_; }
    std::uint64_t hideCount() const { return hides_; }
    std::uint64_t unhideCount() const { return unhides_; }

private:
    void sendRelativeMovement(double dx, double dy);
    void hideCursor();
    void showCursor();

    bool capturesMouse_ = false;
    bool isMouseInside_ = false;
    bool isCursorHidden_ = false;
    bool isLeftPressed_ = false;
    bool isRightPressed_ = false;
    std::uint64_t hides_ = 0;
    std::uint64_t unhides_ = 0;
};

} // namespace vestari
