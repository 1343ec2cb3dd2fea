/*
 * Turns pointer events into one of two streams: relative deltas with both button states through
 * onMouseInput while capture is on, or left-button positions through onTouch while it is off.
 * Entering, leaving and switching capture together drive the cursor, which stays hidden only while
 * capture is on and the pointer is inside. The returned disposition tells the view whether an
 * event ends here; right-button events are passed on when capture is off.
 */
#include "views/game-screen/PointerInputModel.h"

#include <cmath>

namespace vestari {

PointerInputModel::~PointerInputModel() {
    if (isCursorHidden_) showCursor();
}

// The early return absorbs repeated calls: two entries in a row count one hide and call the hook
// once, which keeps hides and unhides paired.
void PointerInputModel::hideCursor() {
    if (isCursorHidden_) return;
    isCursorHidden_ = true;
    ++hides_;
    if (cursorHook) cursorHook(true);
}

void PointerInputModel::showCursor() {
    if (!isCursorHidden_) return;
    isCursorHidden_ = false;
    ++unhides_;
    if (cursorHook) cursorHook(false);
}

void PointerInputModel::setCapturesMouse(bool captures) {
    if (captures == capturesMouse_) return;
    capturesMouse_ = captures;
    // Turning capture off lifts the buttons first, so a press begun under capture does not stay
    // held. The release that follows then goes to onTouch instead.
    if (!captures) releaseMouseCapture();
    else if (isMouseInside_) hideCursor();
}

// Leaves capturesMouse_ as it is: when called directly, later moves are still sent and the next
// mouseEntered() hides the cursor again.
void PointerInputModel::releaseMouseCapture() {
    isLeftPressed_ = false;
    isRightPressed_ = false;
    if (onMouseInput) onMouseInput(0, 0, false, false);
    showCursor();
}

void PointerInputModel::sendRelativeMovement(double dx, double dy) {
    if (!onMouseInput) return;
    // A move that rounds to 0, 0 is still sent, because the report also carries the button states.
    onMouseInput(static_cast<std::int64_t>(std::llround(dx)), static_cast<std::int64_t>(std::llround(dy)),
                 isLeftPressed_, isRightPressed_);
}

void PointerInputModel::mouseEntered() {
    isMouseInside_ = true;
    if (capturesMouse_) hideCursor();
}

void PointerInputModel::mouseExited() {
    isMouseInside_ = false;
    showCursor();
}

PointerInputModel::Disposition PointerInputModel::mouseMoved(double dx, double dy) {
    if (capturesMouse_) sendRelativeMovement(dx, dy);
    return Disposition::consumed;
}

PointerInputModel::Disposition PointerInputModel::leftDown(double x, double y, double width, double height, double dx,
                                                           double dy) {
    if (capturesMouse_) {
        if (focusHook) focusHook();
        // Set before the send, so that the report of this event already shows the button down.
        isLeftPressed_ = true;
        sendRelativeMovement(dx, dy);
    } else if (onTouch) {
        onTouch(x, y, width, height, true);
    }
    return Disposition::consumed;
}

PointerInputModel::Disposition PointerInputModel::leftDragged(double x, double y, double width, double height,
                                                              double dx, double dy) {
    if (capturesMouse_) sendRelativeMovement(dx, dy);
    else if (onTouch) onTouch(x, y, width, height, true);
    return Disposition::consumed;
}

PointerInputModel::Disposition PointerInputModel::leftUp(double x, double y, double width, double height, double dx,
                                                         double dy) {
    if (capturesMouse_) {
        isLeftPressed_ = false;
        sendRelativeMovement(dx, dy);
    } else if (onTouch) {
        onTouch(x, y, width, height, false);
    }
    return Disposition::consumed;
}

PointerInputModel::Disposition PointerInputModel::rightDown(double dx, double dy) {
    if (!capturesMouse_) return Disposition::passOn;
    if (focusHook) focusHook();
    isRightPressed_ = true;
    sendRelativeMovement(dx, dy);
    return Disposition::consumed;
}

PointerInputModel::Disposition PointerInputModel::rightDragged(double dx, double dy) {
    if (!capturesMouse_) return Disposition::passOn;
    sendRelativeMovement(dx, dy);
    return Disposition::consumed;
}

PointerInputModel::Disposition PointerInputModel::rightUp(double dx, double dy) {
    if (!capturesMouse_) return Disposition::passOn;
    isRightPressed_ = false;
    sendRelativeMovement(dx, dy);
    return Disposition::consumed;
}

} // namespace vestari
