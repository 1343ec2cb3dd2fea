/*
 * Checks the archive widgets by building real Qt widgets and reading back what they hold, lay out
 * and paint. The layout tests show a widget at a fixed size and let pending events run before they
 * compare geometries. The status tag tests do without showing: they give the tag its own size
 * hint, render it onto a white image and read pixels. The fill test waits for the window to be
 * exposed and then grabs the button. The fixture supplies the Qt application that widgets need.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <optional>
#include <string>

#include "app/QtTestApplication.h"
#include "views/archive/ArchiveWidgets.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

class ArchiveWidgetsTest : public ::testing::Test {
protected:
    // Bound while the fixture is constructed, so the QApplication exists before a test body builds
    // its first widget; Qt aborts when a QWidget is created without one.
    QApplication& app = qt_application();
};

TEST_F(ArchiveWidgetsTest, TheEmptyStateShowsItsButtonOnlyWithBothTitleAndAction) {
    struct Case {
        std::optional<std::string> actionTitle;
        bool hasAction;
        bool showsButton;
    };
    const Case cases[] = {
        {"导入 ROM", true, true},
        {"导入 ROM", false, false},
        {std::nullopt, true, false},
        {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        int pressed = 0;
        std::function<void()> action;
        // Left empty when the case has no action: an empty std::function is how the widget is told
        // that there is nothing to run, even if a title is given.
        if (c.hasAction) action = [&] { ++pressed; };
        ArchiveEmptyState state("rectangle.stack", "选择一个游戏", "游戏状态和启动操作会显示在这里。", c.actionTitle,
                                   action);
        state.resize(500, 400);
        state.show();
        EXPECT_EQ(state.hasButton(), c.showsButton);
        // Counts the real child buttons too, so a button that was built and merely hidden would
        // fail the cases that expect none.
        EXPECT_EQ(state.findChildren<QPushButton*>().size(), c.showsButton ? 1 : 0);
        // Without a button the lines below have nothing to press, and actionTitle may be nullopt,
        // which must not be dereferenced.
        if (!c.showsButton) continue;
        EXPECT_EQ(state.button()->text(), QString::fromStdString(*c.actionTitle));
        QTest::mouseClick(state.button(), Qt::LeftButton);
        EXPECT_EQ(pressed, 1);
    }
}

TEST_F(ArchiveWidgetsTest, ALongDetailWrapsWithin360PointsCentred) {
    std::string words;
    for (int i = 0; i < 30; ++i) words += "本地游戏库没有内容 ";
    ArchiveEmptyState state("tray", "没有游戏", words);
    state.resize(900, 600);
    state.show();
    QApplication::processEvents();
    QLabel* label = state.detailLabel();
    EXPECT_LE(label->width(), ArchiveEmptyState::detailWidth);
    // More than two line heights shows that the text really wrapped, so the width limit was not
    // met by a short text alone.
    EXPECT_GT(label->height(), 2 * label->fontMetrics().height());
    // Every line shows: nothing of the text is cut off below.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    EXPECT_TRUE(label->alignment() & Qt::AlignHCenter);
    // The column is centred in the pane.
    EXPECT_NEAR(label->geometry().center().x(), state.rect().center().x(), 2);
    EXPECT_NEAR(state.titleLabel()->geometry().center().x(), state.rect().center().x(), 2);
}

TEST_F(ArchiveWidgetsTest, TheSettingsSectionPutsItsContentTwelveBelowTheLabel) {
    auto* content = new QWidget;
    content->setFixedSize(200, 50);
    ArchiveSettingsSection section("显示", "display", content);
    section.resize(600, 200);
    section.show();
    QApplication::processEvents();
    QLabel* label = section.titleLabel();
    EXPECT_EQ(label->text(), QStringLiteral("显示"));
    auto* symbol = section.findChild<ArchiveSymbol*>();
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->name(), "display");
    // Leading-aligned: the symbol starts the row and the content its own, at the left edge.
    EXPECT_EQ(symbol->x(), 0);
    EXPECT_LT(symbol->geometry().right(), label->x());
    EXPECT_EQ(content->x(), 0);
    EXPECT_EQ(content->width(), 200);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 below. A heading 20 high
    // at y 0 has its bottom at 19, so content at y 32 gives 32 - 20 = 12. Whichever of symbol and
    // text reaches lower counts.
    const int headingBottom = std::max(label->geometry().bottom(), symbol->geometry().bottom());
    EXPECT_EQ(content->y() - (headingBottom + 1), 12);
    // The hint ends four pixels under the content, whatever spare height the 200-high section has
    // been given.
    EXPECT_EQ(section.sizeHint().height(), content->geometry().bottom() + 1 + 4);
}

TEST_F(ArchiveWidgetsTest, AStatusTagIsPaddedAndTintedWithItsOwnColourAtTenPercent) {
    for (const QColor& colour : {QColor(255, 59, 48), QColor(0, 122, 255), QColor(40, 205, 65)}) {
        ArchiveStatusTag tag("测试", colour);
        const QFontMetrics metrics(tag.font());
        EXPECT_EQ(tag.sizeHint(), QSize(metrics.horizontalAdvance(QStringLiteral("测试")) + 14, metrics.height() + 6));
        tag.resize(tag.sizeHint());
        QImage image(tag.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        // DrawChildren without DrawWindowBackground leaves the white fill as the backdrop, so the
        // faint tint is blended with a known colour.
        tag.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Inside the padding, away from the text and the rounded corners.
        const QColor background = image.pixelColor(3, tag.height() / 2);
        // Ten percent of the colour over white: a channel of 59 gives 229.5 + 5.9, cut to 235. The
        // tolerance of 2 absorbs rounding in the painter.
        auto blended = [](int channel) { return static_cast<int>(255 * 0.9 + channel * 0.1); };
        EXPECT_NEAR(background.red(), blended(colour.red()), 2) << colour.name().toStdString();
        EXPECT_NEAR(background.green(), blended(colour.green()), 2) << colour.name().toStdString();
        EXPECT_NEAR(background.blue(), blended(colour.blue()), 2) << colour.name().toStdString();
        // The corner is cut round.
        EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
    }
}

// The empty state's action is the pane's prominent button: filled with the accent colour.
TEST_F(ArchiveWidgetsTest, TheEmptyStatesButtonIsFilledWithTheAccentColour) {
    ArchiveEmptyState state("clock.arrow.circlepath", "还没有最近游玩的游戏", "游戏成功启动后会出现在这里。",
                            std::string("浏览游戏库"), [] {});
    state.resize(500, 400);
    state.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&state, window_wait_ms));
    QPushButton* button = state.button();
    ASSERT_NE(button, nullptr);
    const QImage image = button->grab().toImage();
    const QColor accent = archive_style::color(ArchiveColor::accent, button);
    // Beside the title, inside the padding.
    const QColor fill = image.pixelColor(image.width() / 12 + 2, image.height() / 2);
    EXPECT_NEAR(fill.red(), accent.red(), 3) << fill.name().toStdString();
    EXPECT_NEAR(fill.green(), accent.green(), 3) << fill.name().toStdString();
    EXPECT_NEAR(fill.blue(), accent.blue(), 3) << fill.name().toStdString();
}

// As a marker the tag is the coloured word alone: caption size, semibold, no fill and no padding.
TEST_F(ArchiveWidgetsTest, AStatusTagAsAMarkerIsTheColouredWordAlone) {
    const QColor red(255, 59, 48);
    ArchiveStatusTag tag("测试", red, nullptr, ArchiveStatusTag::Look::text);
    const QFontMetrics metrics(tag.font());
    EXPECT_EQ(tag.font().weight(), QFont::DemiBold);
    EXPECT_EQ(tag.font().pointSizeF(), archive_style::font(ArchiveTextStyle::caption).pointSizeF());
    EXPECT_EQ(tag.sizeHint(), QSize(metrics.horizontalAdvance(QStringLiteral("测试")), metrics.height()));
    tag.resize(tag.sizeHint());
    QImage image(tag.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    tag.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // The word's own pixels are red, blended at their edges; around it the white stays white (a capsule's
    // faint fill would tint the whole first row and column).
    int strong = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            // The bool adds 0 or 1. The full colour (255, 59, 48) counts, while a half-blended
            // edge pixel of about (255, 157, 151) does not.
            strong += p.red() > 200 && p.green() < 120 && p.blue() < 120;
        }
    EXPECT_GT(strong, 0) << "the word is drawn in its colour";
    for (int x = 0; x < image.width(); ++x) EXPECT_EQ(image.pixelColor(x, 0), QColor(Qt::white)) << x;
}

} // namespace
