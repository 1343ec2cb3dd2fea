
#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <map>
#include <string>

#include "app/EmulatorAppView.h"
#include "app/QtTestApplication.h"
#include "app/WindowTestSupport.h"
#include "session/EmulationSession.h"
#include "views/game-screen/FrameView.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

// Paint events the application delivers, by kind of receiver.
class PaintCounter final : public QObject {
public:
    int framePaints = 0; // the frame view as a widget: it draws through its own native window instead
    std::map<std::string, int> otherPaints; // "class name/object name"

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            if (qobject_cast<FrameView*>(watched)) ++framePaints;
            else ++otherPaints[std::string(watched->metaObject()->className()) + "/" + watched->objectName().toStdString()];
        }
        return false;
    }
    int total() const {
        int count = framePaints;
        for (const auto& [widget, paints] : otherPaints) count += paints;
        return count;
    }
};

} // namespace

// While a game plays and nothing else changes, each frame repaints the frame view alone: the game screen's
// shell, the workspace and the window stay as they were painted.
class HalcyraPlayRepaint : public PlayingCountingCartridge {};

TEST_F(HalcyraPlayRepaint, OnlyTheFrameViewRepaintsWhileAGamePlays) {
    EmulatorAppView& view = this->view();
    EmulationSession& session = this->session();
    ASSERT_NE(view.frameView(), nullptr);
    int frames = 0;
    auto counting = session.videoOutput().frameChanged.connect([&](const auto&) { ++frames; });
    // Let the switch to the game screen settle, however long that takes: its first paints are expected. It has
    // settled once 30 frames went by without a paint; where every frame paints, it never does.
    {
        PaintCounter settling;
        qApp->installEventFilter(&settling);
        int painted = 0, quietSince = 0;
        spin_until([&] {
            const int now = settling.total();
            if (now != painted) {
                painted = now;
                quietSince = frames;
            }
            return frames - quietSince >= 30;
        });
        qApp->removeEventFilter(&settling);
    }

    PaintCounter paints;
    const std::uint64_t presentsBefore = view.frameView()->presentCount();
    const int framesBefore = frames;
    qApp->installEventFilter(&paints);
    ASSERT_TRUE(spin_until([&] { return frames >= framesBefore + 120; })) << frames - framesBefore << " frames";
    qApp->removeEventFilter(&paints);

    EXPECT_TRUE(session.status()->isRunning());
    // Each new picture is swapped to the frame view's surface.
    EXPECT_GE(view.frameView()->presentCount(), presentsBefore + 10);
    EXPECT_EQ(paints.framePaints, 0);
    std::string others;
    for (const auto& [widget, count] : paints.otherPaints) others += widget + " " + std::to_string(count) + "\n";
    EXPECT_TRUE(paints.otherPaints.empty()) << "over " << frames - framesBefore << " frames:\n" << others;
}
