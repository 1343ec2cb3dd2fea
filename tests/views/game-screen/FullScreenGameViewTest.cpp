/*
 * Drives the full-screen player view with plain values and checks which controls it shows, what
 * they report and where it puts the picture. Values go in through present, and user actions come
 * out through callbacks that append to a record the tests compare. Most tests present several
 * value sets to one view, so they also check that a control shown for one set goes away for the
 * next. The record is captured by reference and has to outlive the view.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "app/QtTestApplication.h"
#include "views/game-screen/FullScreenGameView.h"

using namespace vestari;

namespace {

// Lists keep both the order and the number of writes, so comparing a whole list also catches a
// control that reports twice.
struct Written {
    std::vector<GameFullScreenDisplayMode> modes;
    std::vector<std::pair<ConsoleKind, PCFXDisplayStyle>> styles;
    std::vector<Model2OutputResolution> outputs;
    std::vector<bool> captures;
    int exits = 0, libraries = 0;
};

// The returned callbacks hold a reference to the record, not a copy. The three display-style
// callbacks share one list and tag each entry with their console, which shows whether a pick went
// to the wrong platform's setting.
FullScreenGameActions recording(Written& w) {
    FullScreenGameActions a;
    a.setMode = [&w](GameFullScreenDisplayMode m) { w.modes.push_back(m); };
    a.setPCFXDisplayStyle = [&w](PCFXDisplayStyle s) { w.styles.push_back({ConsoleKind::pcfx, s}); };
    a.setN64DisplayStyle = [&w](PCFXDisplayStyle s) { w.styles.push_back({ConsoleKind::n64, s}); };
    a.setModel2DisplayStyle = [&w](PCFXDisplayStyle s) { w.styles.push_back({ConsoleKind::model2, s}); };
    a.setModel2OutputResolution = [&w](Model2OutputResolution r) { w.outputs.push_back(r); };
    a.onMouseCaptureChange = [&w](bool on) { w.captures.push_back(on); };
    a.onExit = [&w] { ++w.exits; };
    a.onLibrary = [&w] { ++w.libraries; };
    return a;
}

// A shown player that records what it is asked to do.
struct Player {
    // Members are initialised in declaration order, so this one creates the Qt application before
    // the view, as a QWidget needs one. The comma expression drops the call's result and stores
    // true.
    bool app = (vestari::testing::qt_application(), true);
    // Declared before the view so that it exists when the callbacks bind to it and is destroyed
    // after the view.
    Written written;
    FullScreenGameView view{recording(written)};
    Player(int width, int height) {
        view.resize(width, height);
        view.show();
    }
};

// isVisibleTo asks whether the widget would be visible if its window were, so the answer does not
// depend on the window having reached the screen.
bool shown(QWidget* w) { return w->isVisibleTo(w->window()); }

} // namespace

TEST(FullScreenGameView, PickersShownPerPlatform) {
    struct Case {
        std::optional<ConsoleKind> console;
        Model2OutputResolution output;
        bool filter, outputRow, testing, mouse;
        const char* filterTitle;
    };
    // The testing label needs both Model 2 and ultraHD: the md and n64 rows also carry ultraHD but
    // expect no label, and Model 2 at quadHD expects none either.
    const Case cases[] = {
        {ConsoleKind::md, Model2OutputResolution::ultraHD, false, false, false, false, ""},
        {std::nullopt, Model2OutputResolution::fullHD, false, false, false, false, ""},
        {ConsoleKind::pc98, Model2OutputResolution::fullHD, false, false, false, true, ""},
        {ConsoleKind::pcfx, Model2OutputResolution::fullHD, true, false, false, false, "PC-FX display"},
        {ConsoleKind::n64, Model2OutputResolution::ultraHD, true, false, false, false, "N64 display"},
        {ConsoleKind::model2, Model2OutputResolution::quadHD, true, true, false, false, "Model 2 display"},
        {ConsoleKind::model2, Model2OutputResolution::ultraHD, true, true, true, false, "Model 2 display"},
    };
    // One view serves all the cases, so the order matters: the pc98 row turns the mouse picker on
    // and the pcfx row after it must turn it off.
    Player player(1280, 800);
    FullScreenGameView& view = player.view;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.console ? std::string(console_kind::rawValue(*c.console)) : "none");
        FullScreenGameValues values;
        values.console = c.console;
        values.model2OutputResolution = c.output;
        view.present(values);
        EXPECT_TRUE(shown(view.modePicker()));
        EXPECT_EQ(shown(view.filterPicker()), c.filter);
        EXPECT_EQ(shown(view.outputPicker()), c.outputRow);
        EXPECT_EQ(shown(view.testingLabel()), c.testing);
        EXPECT_EQ(shown(view.mousePicker()), c.mouse);
        if (c.filter) {
            EXPECT_EQ(view.filterPicker()->toolTip(), QString(c.filterTitle));
        }
        EXPECT_TRUE(shown(view.exitButton()));
        EXPECT_TRUE(shown(view.libraryButton()));
        EXPECT_EQ(view.preferredDrawableHeight().has_value(), c.console == ConsoleKind::model2);
    }
    // The last case left Model 2 at ultraHD in the view, which is where 2160 comes from.
    // Reordering the cases would change this value and the label checked below.
    EXPECT_EQ(view.preferredDrawableHeight(), 2160);
    EXPECT_EQ(view.testingLabel()->text(), QString::fromUtf8("测试"));
}

TEST(FullScreenGameView, PickersWriteTheirSettingsAndButtonsCallBack) {
    Player player(1280, 800);
    Written& written = player.written;
    FullScreenGameView& view = player.view;
    FullScreenGameValues values;
    values.console = ConsoleKind::model2;
    view.present(values);
    // Segments count from zero: the fourth mode is integer, the third filter is crt and the third
    // output is ultraHD, as the recorded values below confirm.
    QTest::mouseClick(view.modePicker()->segment(3), Qt::LeftButton);
    QTest::mouseClick(view.filterPicker()->segment(2), Qt::LeftButton);
    QTest::mouseClick(view.outputPicker()->segment(2), Qt::LeftButton);
    EXPECT_EQ(written.modes, (std::vector{GameFullScreenDisplayMode::integer}));
    EXPECT_EQ(written.outputs, (std::vector{Model2OutputResolution::ultraHD}));
    // No present follows the click, so the height has to be right from the pick alone.
    EXPECT_EQ(view.preferredDrawableHeight(), 2160);
    // Each platform's filter picker writes its own setting.
    for (ConsoleKind console : {ConsoleKind::pcfx, ConsoleKind::n64}) {
        values.console = console;
        view.present(values);
        QTest::mouseClick(view.filterPicker()->segment(1), Qt::LeftButton);
    }
    using S = PCFXDisplayStyle;
    // The entries follow click order: Model 2's third segment from above, then the second segment
    // for PC-FX and for N64.
    EXPECT_EQ(written.styles, (std::vector<std::pair<ConsoleKind, S>>{
                                  {ConsoleKind::model2, S::crt}, {ConsoleKind::pcfx, S::smoothHD}, {ConsoleKind::n64, S::smoothHD}}));
    values.console = ConsoleKind::pc98;
    view.present(values);
    QTest::mouseClick(view.mousePicker()->gameButton(), Qt::LeftButton);
    EXPECT_EQ(written.captures, (std::vector{true}));
    QTest::mouseClick(view.exitButton(), Qt::LeftButton);
    QTest::mouseClick(view.libraryButton(), Qt::LeftButton);
    EXPECT_EQ(written.exits, 1);
    EXPECT_EQ(written.libraries, 1);
}

TEST(FullScreenGameView, EscapeExitsWithoutControlsAndAFailedGameShowsTheErrorPanel) {
    Player player(1600, 900);
    Written& written = player.written;
    FullScreenGameView& view = player.view;
    FullScreenGameValues values;
    values.console = ConsoleKind::nes;
    values.showsControls = false;
    values.status = EmulatorStatus::failed("The core stopped");
    view.present(values);
    EXPECT_FALSE(shown(view.controlsBar()));
    ASSERT_TRUE(shown(view.errorPanel()));
    EXPECT_EQ(view.errorPanel()->message(), "The core stopped");
    EXPECT_LE(view.errorPanel()->width(), FullScreenGameView::errorPanelMaximumWidth);
    // A child's geometry is relative to its parent, so the panel's origin is mapped into the view
    // before the centres are compared. One pixel of slack covers integer halving.
    const QRect panel(view.errorPanel()->mapTo(&view, QPoint(0, 0)), view.errorPanel()->size());
    EXPECT_NEAR(panel.center().x(), view.rect().center().x(), 1);
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(written.exits, 1);
    // A failed status without a message and a running game show no panel.
    for (const EmulatorStatus& status : {EmulatorStatus::failed(""), EmulatorStatus::running(ConsoleKind::nes)}) {
        // The panel is still up from the first failure, so each of these statuses must hide it or
        // keep it hidden.
        values.status = status;
        view.present(values);
        EXPECT_FALSE(shown(view.errorPanel()));
    }
}

TEST(FullScreenGameView, ModeLaysThePictureOutInTheView) {
    vestari::testing::qt_application();
    Written written;
    FullScreenGameView view(recording(written));
    // The view is never shown here: the picture's rectangle is computed from its size alone.
    view.resize(1920, 1080);
    const EmulatorFrame snes(256, 224, Bytes(256 * 224 * 4, 0));
    struct Case {
        GameFullScreenDisplayMode mode;
        QRect rect;
    };
    using M = GameFullScreenDisplayMode;
    FullScreenGameValues values;
    values.console = ConsoleKind::snes;
    // At 4:3, fit uses the full height: 1080 * 4 / 3 = 1440, leaving 240 on each side. Integer
    // takes 4 whole steps of 224 lines, 896 high and 1194.67 wide, rounded to 1195. Fill uses the
    // full width, so its height of 1440 overhangs by 180 at top and bottom.
    for (const Case& c : {Case{M::stretch, QRect(0, 0, 1920, 1080)}, Case{M::fit, QRect(240, 0, 1440, 1080)},
                          Case{M::integer, QRect(363, 92, 1195, 896)}, Case{M::fill, QRect(0, -180, 1920, 1440)}}) {
        values.mode = c.mode;
        view.present(values);
        EXPECT_EQ(view.pictureRect(snes), c.rect) << rawValue(c.mode);
    }
}
