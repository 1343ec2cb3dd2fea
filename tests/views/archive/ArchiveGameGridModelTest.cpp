#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cctype>
#include <cmath>

#include "views/archive/ArchiveTestSupport.h"
#include "views/archive/ArchiveGameGridModel.h"
#include "views/archive/ArchiveGameListModel.h"

using namespace vestari;
using namespace vestari::testing;
using Grid = ArchiveGameGridModel;

TEST(ArchiveGameGrid, ColumnsFitTheWidthAtLeast150WideWith20BetweenAndAtMost190) {
    struct Case {
        double width;
        int columns;
        double columnWidth;
    };
    const Case cases[] = {
        {100, 1, 150},             // narrower than one column: one, at its minimum
        {150, 1, 150},
        {319, 1, 190},             // one column cannot take all: 190 at most, the rest stays empty
        {320, 2, 150},             // two of 150 with 20 between fit exactly
        {400, 2, 190},
        {500, 3, (500 - 40) / 3.0},
        {700, 4, 160},
        {1000, 6, 150},
        {1019, 6, (1019 - 100) / 6.0},
        {1020, 6, (1020 - 100) / 6.0},
        {1190, 7, (1190 - 120) / 7.0},
        {1169, 6, (1169 - 100) / 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(Grid::columnCount(c.width), c.columns);
        EXPECT_DOUBLE_EQ(Grid::columnWidth(c.width), c.columnWidth);
        // Whatever the count, the columns and their spacing never overflow a width that holds one column.
        if (c.width >= 150) {
            EXPECT_LE(c.columns * Grid::columnWidth(c.width) + (c.columns - 1) * 20, c.width + 1e-9);
        }
    }
}

TEST(ArchiveGameGrid, TheCardStacksACoverOfThreeToFourTheRingThreeOutsideAndTheBadgeSevenIn) {
    const ArchiveTextMetrics metrics{16, 13};
    const ArchiveCardLayout card = Grid::card(180, metrics);
    EXPECT_EQ(card.cover, (ArchiveRect{0, 0, 180, 240}));
    EXPECT_EQ(card.ring, (ArchiveRect{-3, -3, 186, 246}));
    // The symbol keeps 7 from the cover's bottom and trailing edges.
    EXPECT_DOUBLE_EQ(card.cover.right() - card.badge.right(), 7);
    EXPECT_DOUBLE_EQ(card.cover.bottom() - card.badge.bottom(), 7);
    // Title (two lines) 9 under the cover, the platform line 9 under the title.
    EXPECT_DOUBLE_EQ(card.title.y, 249);
    EXPECT_DOUBLE_EQ(card.title.height, 32);
    EXPECT_DOUBLE_EQ(card.detail.y, 290);
    EXPECT_DOUBLE_EQ(card.card.height, 303);
}

TEST(ArchiveGameGrid, CellsCarryTheSpacingAfterThemAndRoomBeforeThemForTheRing) {
    const ArchiveTextMetrics metrics{16, 13};
    const double content = 700; // four columns of 160
    EXPECT_DOUBLE_EQ(Grid::gridCellWidth(content), 180);
    EXPECT_DOUBLE_EQ(Grid::gridCellHeight(content, metrics), std::ceil(Grid::card(160, metrics).card.height) + 24);
    // The cells of a row fill the viewport the view is given for that content width exactly.
    EXPECT_DOUBLE_EQ(Grid::columnCount(content) * Grid::gridCellWidth(content), Grid::viewportWidth(content));
    // The ring's outer edge (3 out, half of the 2-point stroke) and the hover growth of a card stay inside the
    // room before the card and inside the spacing after it.
    const ArchiveCardLayout card = Grid::card(160, metrics);
    const double growth = (ArchiveHoverScale::hoverScale - 1) * card.card.height / 2;
    EXPECT_LE(Grid::ringOutset + Grid::ringWidth / 2 + growth, Grid::cellInset);
    EXPECT_LE(Grid::ringOutset + Grid::ringWidth / 2 + growth, Grid::columnSpacing - Grid::cellInset);
}

TEST(ArchiveGameGrid, TheRowIsPaddedEightWithACoverOf54AndTheTextsFourteenAfterIt) {
    const ArchiveTextMetrics metrics{16, 13};
    const ArchiveRowLayout row = Grid::row(600, metrics);
    EXPECT_EQ(row.cover, (ArchiveRect{8, 8, 54, 72}));
    EXPECT_DOUBLE_EQ(row.row.height, 88);
    EXPECT_DOUBLE_EQ(row.title.x, 8 + 54 + 14);
    EXPECT_DOUBLE_EQ(row.subtitle.y - row.title.bottom(), 4);
    // Title and subtitle are centred beside the cover.
    EXPECT_DOUBLE_EQ(row.title.y - 8, 80 - row.subtitle.bottom());
    EXPECT_DOUBLE_EQ(row.tagRight, 592);
    EXPECT_DOUBLE_EQ(Grid::listCellHeight(metrics), 89); // the divider under it
}

TEST(ArchiveGameGrid, TheVisibleBandNamesTheEntriesOfTheRowsItMeets) {
    struct Case {
        double top, bottom;
        std::size_t count;
        int columns;
        Grid::Range range;
    };
    const Case cases[] = {
        {0, 100, 50, 4, {0, 4}},      // inside the first row
        {0, 101, 50, 4, {0, 8}},      // one point of the second
        {150, 450, 50, 4, {4, 20}},   // rows 1 to 4
        {1250, 1400, 50, 4, {48, 50}}, // the last row holds two
        {6000, 7000, 50, 4, {}},       // past the end
        {-300, -10, 50, 4, {}},        // above the view
        {-50, 50, 50, 4, {0, 4}},
        {0, 300, 0, 4, {}},            // nothing listed
        {100, 100, 50, 4, {}},         // an empty band
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.top) + ".." + std::to_string(c.bottom));
        EXPECT_EQ(Grid::visibleRange(c.top, c.bottom, c.count, c.columns, 100), c.range);
    }
    EXPECT_DOUBLE_EQ(Grid::contentHeight(50, 4, 100), 1300);
    EXPECT_DOUBLE_EQ(Grid::contentHeight(0, 4, 100), 0);
}

TEST(ArchiveGameGrid, HoverScalesTo1012InAnEaseOutOf012SecondsFromTheCurrentScale) {
    ArchiveHoverScale hover;
    EXPECT_DOUBLE_EQ(hover.scale(0), 1.0);
    hover.setHovering(true, 10.0);
    EXPECT_DOUBLE_EQ(hover.scale(10.0), 1.0);
    // Ease-out: more than half the way at half the time; there at the end, and no further.
    EXPECT_GT(hover.scale(10.06), 1.006);
    EXPECT_LT(hover.scale(10.06), 1.012);
    EXPECT_DOUBLE_EQ(hover.scale(10.12), 1.012);
    EXPECT_DOUBLE_EQ(hover.scale(11.0), 1.012);
    EXPECT_FALSE(hover.isAnimating(10.2));

    // Leaving half-way starts back from where the card is, without a jump, and takes the full time.
    ArchiveHoverScale quick;
    quick.setHovering(true, 0);
    const double reached = quick.scale(0.05);
    quick.setHovering(false, 0.05);
    EXPECT_DOUBLE_EQ(quick.scale(0.05), reached);
    EXPECT_LT(quick.scale(0.10), reached);
    EXPECT_GT(quick.scale(0.10), 1.0);
    EXPECT_TRUE(quick.isAnimating(0.16));
    EXPECT_DOUBLE_EQ(quick.scale(0.17), 1.0);

    // The same state again changes nothing.
    ArchiveHoverScale steady;
    steady.setHovering(true, 0);
    steady.setHovering(true, 0.1);
    EXPECT_DOUBLE_EQ(steady.scale(0.12), 1.012);
}

TEST(ArchiveGameGrid, EaseOutRisesFromZeroToOneAndDeceleratesAsTheStandardCurve) {
    EXPECT_DOUBLE_EQ(ArchiveHoverScale::easeOut(0), 0);
    EXPECT_DOUBLE_EQ(ArchiveHoverScale::easeOut(1), 1);
    double before = 0;
    for (int i = 1; i <= 20; ++i) {
        const double now = ArchiveHoverScale::easeOut(i / 20.0);
        EXPECT_GT(now, before);
        before = now;
    }
    // The curve (0, 0, 0.58, 1) at half time is at 0.68 of the way.
    EXPECT_NEAR(ArchiveHoverScale::easeOut(0.5), 0.6847, 0.001);
}

TEST(ArchiveGameGrid, CardsAndRowsTellTheirTextsAndMarksFromTheEntry) {
    using Text = ArchiveGameCellText;
    ROMItem favorite = library_item("Local", ConsoleKind::nes, 7, 5);
    favorite.isFavorite = true;
    favorite.fileSize = 2'500'000;
    BramblecastGame sized = catalog_game("7", "Server", "nes");
    sized.size = 4'000'000;
    BramblecastGame unsized = catalog_game("8", "Bare", "nes");
    unsized.size = 0;

    struct Case {
        const char* name;
        ArchiveGame game;
        std::string value, badge, tag, tagSymbol;
        ArchiveColor badgeColor, tagColor;
        bool favorite;
        std::int64_t size;
    };
    const Case cases[] = {
        {"server only", ArchiveGame{unsized, std::nullopt, 0, std::nullopt}, "需要下载", "icloud.and.arrow.down", "远程",
         "icloud", ArchiveColor::accent, ArchiveColor::secondary, false, 0},
        {"server with local copy", ArchiveGame{sized, favorite, 0, std::nullopt}, "本地内容已就绪", "checkmark.circle.fill",
         "就绪", "checkmark.circle.fill", ArchiveColor::green, ArchiveColor::green, true, 4'000'000},
        {"server size 0 with local copy", ArchiveGame{unsized, favorite, 0, std::nullopt}, "本地内容已就绪",
         "checkmark.circle.fill", "就绪", "checkmark.circle.fill", ArchiveColor::green, ArchiveColor::green, true, 2'500'000},
        {"local only", ArchiveGame::local(favorite), "本地内容已就绪", "checkmark.circle.fill", "就绪",
         "checkmark.circle.fill", ArchiveColor::green, ArchiveColor::green, true, 2'500'000},
        {"neither", ArchiveGame{}, "需要下载", "icloud.and.arrow.down", "远程", "icloud", ArchiveColor::accent,
         ArchiveColor::secondary, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Text::accessibleLabel(c.game), c.game.title() + ", " + c.game.platformTitle());
        EXPECT_EQ(Text::accessibleValue(c.game), c.value);
        EXPECT_EQ(Text::badgeSymbol(c.game), c.badge);
        EXPECT_EQ(Text::badgeColor(c.game), c.badgeColor);
        EXPECT_EQ(Text::tagText(c.game), c.tag);
        EXPECT_EQ(Text::tagSymbol(c.game), c.tagSymbol);
        EXPECT_EQ(Text::tagColor(c.game), c.tagColor);
        EXPECT_EQ(Text::isFavorite(c.game), c.favorite);
        EXPECT_EQ(Text::rowSize(c.game), c.size);
    }
    EXPECT_EQ(Text::accessibleLabel(ArchiveGame{}), "未命名游戏, 未知平台");
    // Platform, format and size joined by " · " (U+00B7); a size of 0 shows the formatter's zero.
    vestari::testing::ScopedEnv cLocale("LC_ALL", "C"); // the window's language
    EXPECT_EQ(Text::rowSubtitle(ArchiveGame{unsized, std::nullopt, 0, std::nullopt}), "NES · NES · 零 KB");
    EXPECT_EQ(Text::rowSubtitle(ArchiveGame{unsized, favorite, 0, std::nullopt}), "NES · NES · 2.5 MB");
}

// ---- The list model's entries -----------------------------------------------------------------------------

namespace {

std::string lowercased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

ArchiveGame remote_entry(const BramblecastGame& game, std::optional<ROMItem> item = std::nullopt) {
    ArchiveGame entry;
    entry.remoteGame = game;
    if (item) entry.localItem = *item;
    entry.sourceIndex = 0;
    return entry;
}

} // namespace

TEST(ArchiveGameList, FindsARowByEachFormOfIdAndNoneForAnIdTheListDoesNotGive) {
    const ROMItem first = library_item("First");
    const ROMItem downloaded = library_item("Downloaded", ConsoleKind::nes, 42);
    const ROMItem last = library_item("Last");
    ArchiveGameListModel list;
    list.setGames({ArchiveGame::local(first), remote_entry(catalog_game("42", "Server"), downloaded),
                   ArchiveGame::local(last), ArchiveGame{}});
    for (int row = 0; row < list.rowCount(); ++row) EXPECT_EQ(list.id(row), list.game(row).id()) << row;
    struct Case {
        std::string id;
        std::optional<int> row;
    };
    const Case cases[] = {
        {"local:" + first.id.text(), 0},
        {"remote:42", 1},
        {"local:" + last.id.text(), 2},
        {"local:missing", 3},
        {"remote:4", std::nullopt},
        {"remote:", std::nullopt},
        {"local:" + downloaded.id.text(), std::nullopt}, // filed under its catalogue entry
        {"local:" + lowercased(last.id.text()), std::nullopt},
        {"local:", std::nullopt},
        {last.id.text(), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list.rowOf(c.id), c.row) << c.id;
        list.setSelectedID(c.id);
        EXPECT_EQ(list.selectedRow(), c.row.value_or(-1)) << c.id;
    }
}

TEST(ArchiveGameList, ResetsOnlyForOtherIdsAndRepaintsOnlyTheChangedRecords) {
    const ROMItem a = library_item("A"), b = library_item("B"), c = library_item("C");
    const std::vector<ArchiveGame> games = {ArchiveGame::local(a), ArchiveGame::local(b), ArchiveGame::local(c)};
    ArchiveGameListModel list;
    list.setGames(games);
    list.setSelectedID("local:" + c.id.text());
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&list, &QAbstractItemModel::dataChanged);

    list.setGames(games); // the same shared records
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(changes.count(), 0);

    ROMItem favourite = b;
    favourite.isFavorite = true;
    list.setGames({ArchiveGame::local(a), ArchiveGame::local(b), ArchiveGame::local(c)}); // equal copies
    EXPECT_EQ(changes.count(), 0);
    list.setGames({games[0], ArchiveGame::local(favourite), games[2]});
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.front().at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(changes.front().at(1).value<QModelIndex>().row(), 1);
    EXPECT_TRUE(list.game(1).localItem->isFavorite);

    list.setGames({games[2], games[0]});
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(list.selectedRow(), 0) << "the selection follows its entry";
    EXPECT_EQ(list.id(1), "local:" + a.id.text());
}
