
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
};

} // namespace

// While a game plays and nothing else changes, each frame repaints the frame view alone: the game screen's
// shell, the workspace and the window stay as they were painted.
class HalcyraPlayRepaint : public PlayingCountingCartridge {};

TEST_F(HalcyraPlayRepaint, OnlyTheFrameViewRepaintsWhileAGamePlays) {
    EmulatorAppView& view = this->view();
    EmulationSession& session = this->session();
    ASSERT_NE(view.frameView(), nullptr);
    // Let the switch to the game screen settle: its first paints are expected.
    QTest::qWait(500);

    int frames = 0;
    auto counting = session.videoOutput().frameChanged.connect([&](const auto&) { ++frames; });
    PaintCounter paints;
    const std::uint64_t presentsBefore = view.frameView()->presentCount();
    qApp->installEventFilter(&paints);
    ASSERT_TRUE(spin_until([&] { return frames >= 120; })) << frames << " frames";
    qApp->removeEventFilter(&paints);

    EXPECT_TRUE(session.status()->isRunning());
    // Each new picture is swapped to the frame view's surface.
    EXPECT_GE(view.frameView()->presentCount(), presentsBefore + 10);
    EXPECT_EQ(paints.framePaints, 0);
    std::string others;
    for (const auto& [widget, count] : paints.otherPaints) others += widget + " " + std::to_string(count) + "\n";
    EXPECT_TRUE(paints.otherPaints.empty()) << "over " << frames << " frames:\n" << others;
}
