/*
 * Drives PointerInputModel directly, without a window: a test attaches a Recorder to its
 * callbacks, calls the pointer methods and checks what was recorded. With capture on, movement and
 * buttons come out as relative mouse input; with it off, the left button becomes a touch and the
 * right one is passed on. The cursor is hidden while capture is on and the pointer is inside, and
 * hides and unhides must balance.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "views/game-screen/PointerInputModel.h"

using namespace vestari;

namespace {

struct Recorder {
    std::vector<std::tuple<std::int64_t, std::int64_t, bool, bool>> mouse;
    std::vector<std::tuple<double, double, double, double, bool>> touches;
    int hidden = 0; // hides minus unhides: never below 0 or above 1
    int maxHidden = 0;
    // The callbacks keep this, so the Recorder must stay in place for as long as the model may
    // call them.
    void attach(PointerInputModel& m) {
        m.onMouseInput = [this](std::int64_t dx, std::int64_t dy, bool l, bool r) { mouse.emplace_back(dx, dy, l, r); };
        m.onTouch = [this](double x, double y, double w, double h, bool p) { touches.emplace_back(x, y, w, h, p); };
        m.cursorHook = [this](bool hide) {
            hidden += hide ? 1 : -1;
            maxHidden = std::max(maxHidden, hidden);
            // Checked inside the hook, so an unhide without a hide fails at once, even if a later
            // hide would even out the total.
            EXPECT_GE(hidden, 0);
        };
    }
};

} // namespace

TEST(PointerInputModel, CaptureOffWhileTheLeftButtonIsHeldReleasesOnceAndShowsTheCursor) {
    PointerInputModel model;
    Recorder r;
    r.attach(model);
    model.mouseEntered();
    model.setCapturesMouse(true);
    EXPECT_TRUE(model.isCursorHidden());
    model.leftDown(10, 10, 100, 100);
    ASSERT_TRUE(model.isLeftPressed());
    // Drops the press itself, leaving just the release to count.
    r.mouse.clear();
    model.setCapturesMouse(false);
    ASSERT_EQ(r.mouse.size(), 1u);
    EXPECT_EQ(r.mouse[0], std::make_tuple(0, 0, false, false));
    EXPECT_FALSE(model.isLeftPressed());
    EXPECT_FALSE(model.isCursorHidden());
    EXPECT_EQ(r.hidden, 0);
    model.setCapturesMouse(false); // no change: nothing more
    EXPECT_EQ(r.mouse.size(), 1u);
}

TEST(PointerInputModel, MovementRoundsToWholePixelsWithTheButtonsHeld) {
    PointerInputModel model;
    Recorder r;
    r.attach(model);
    model.setCapturesMouse(true);
    // Movements are rounded one by one with no remainder carried over. Carrying the 0.4 left from
    // -1.6 would turn the next -0.5 into -0.1, reported as 0 and not as -1.
    model.mouseMoved(0.4, -1.6);
    model.rightDown(0.5, -0.5);
    model.mouseMoved(2.49, 3.5);
    model.rightUp();
    ASSERT_EQ(r.mouse.size(), 4u);
    EXPECT_EQ(r.mouse[0], std::make_tuple(0, -2, false, false));
    EXPECT_EQ(r.mouse[1], std::make_tuple(1, -1, false, true)) << "halves round away from zero";
    EXPECT_EQ(r.mouse[2], std::make_tuple(2, 4, false, true));
    EXPECT_EQ(r.mouse[3], std::make_tuple(0, 0, false, false));
}

TEST(PointerInputModel, LeavingShowsTheCursorAndEnteringHidesItOnlyOnce) {
    PointerInputModel model;
    Recorder r;
    r.attach(model);
    model.setCapturesMouse(true);
    EXPECT_FALSE(model.isCursorHidden()) << "the pointer is not inside yet";
    for (int i = 0; i < 3; ++i) {
        model.mouseEntered();
        // The second enter is deliberate: a hide for each call would take maxHidden to 2.
        model.mouseEntered();
        EXPECT_TRUE(model.isCursorHidden());
        model.mouseExited();
        EXPECT_FALSE(model.isCursorHidden());
    }
    EXPECT_EQ(r.maxHidden, 1);
    EXPECT_EQ(model.hideCount(), model.unhideCount());
}

TEST(PointerInputModel, DestructionShowsAHiddenCursor) {
    // Declared outside the block to outlive the model, whose destructor still calls cursorHook.
    Recorder r;
    {
        PointerInputModel model;
        r.attach(model);
        model.mouseEntered();
        model.setCapturesMouse(true);
        EXPECT_EQ(r.hidden, 1);
    }
    EXPECT_EQ(r.hidden, 0);
}

TEST(PointerInputModel, WithoutCaptureTheLeftButtonTouchesAndTheRightButtonPassesOn) {
    PointerInputModel model;
    Recorder r;
    r.attach(model);
    using D = PointerInputModel::Disposition;
    EXPECT_EQ(model.leftDown(12, 30, 200, 100), D::consumed);
    // The drag also passes its movement, 2 and 1, which does not appear in the touch.
    EXPECT_EQ(model.leftDragged(14, 31, 200, 100, 2, 1), D::consumed);
    EXPECT_EQ(model.leftUp(14, 31, 200, 100), D::consumed);
    ASSERT_EQ(r.touches.size(), 3u);
    // View coordinates as given: top-left origin, not flipped.
    EXPECT_EQ(r.touches[0], std::make_tuple(12.0, 30.0, 200.0, 100.0, true));
    EXPECT_EQ(r.touches[1], std::make_tuple(14.0, 31.0, 200.0, 100.0, true));
    EXPECT_EQ(r.touches[2], std::make_tuple(14.0, 31.0, 200.0, 100.0, false));
    EXPECT_EQ(model.rightDown(), D::passOn);
    EXPECT_EQ(model.rightDragged(1, 1), D::passOn);
    EXPECT_EQ(model.rightUp(), D::passOn);
    EXPECT_EQ(model.mouseMoved(5, 5), D::consumed) << "moves without capture are dropped, not passed on";
    EXPECT_TRUE(r.mouse.empty());

    model.onTouch = nullptr;
    EXPECT_EQ(model.leftDown(1, 1, 2, 2), D::consumed) << "no touch handler: dropped";
}
