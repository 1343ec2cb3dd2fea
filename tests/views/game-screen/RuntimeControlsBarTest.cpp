#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QTest>

#include "app/QtTestApplication.h"
#include "views/game-screen/RuntimeControlsBar.h"

using namespace vestari;
using namespace vestari::testing;

// A save-state file name longer than the status row has room for ends in an ellipsis: the label takes no more
// than its room and draws no letter cut through at its edge.
TEST(RuntimeControlsBar, ALongSaveStateNameIsElidedWithAnEllipsis) {
    qt_application();
    RuntimeControlsBar bar(RuntimeControlsActions{});
    RuntimeControlsBarModel model;
    model.lastSaveStateFileName = "Super Long Game Title With Many Words (USA, Europe) (Rev 1)-slot-4.state";
    bar.present(RuntimeControlGridModel{}, model, {});
    bar.resize(260, bar.sizeHint().height());
    bar.show();
    QLabel* label = bar.lastSaveStateLabel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label->isVisible() && label->width() > 0; }));
    QCoreApplication::processEvents();
    const int needed = label->fontMetrics().horizontalAdvance(label->text());
    ASSERT_LT(label->width(), needed) << "the label keeps to the row, narrower than its whole name";
    EXPECT_LE(label->geometry().right(), bar.width());
    // A cut name runs into the label's edge; an elided one ends with "…" before it.
    const QImage drawn = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = drawn.pixel(0, 0);
    int inkAtEdge = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = drawn.width() - 2; x < drawn.width(); ++x) inkAtEdge += drawn.pixel(x, y) != background;
    EXPECT_EQ(inkAtEdge, 0);
}
