/*
 * GoogleTest cases for the Bramblecast catalogue sheet, its model and the two game-screen widgets
 * that also show server text. The model tests fill a plain panel state and compare the derived
 * strings and ids, with no widget involved. The sheet tests share one state between the fixture,
 * the panel model and the sheet: a test changes it or loads it from the local test server, calls
 * refresh or show, then reads widgets and list roles. Network work runs on the fixture's loop and
 * painting on Qt's, so waiting for a picture means turning both. The display tests also grab the
 * screen and measure how much of a rectangle has the expected colour.
 */
#include <gtest/gtest.h>

#include <QCursor>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <thread>

#include "ServerPanelTestSupport.h"
#include "app/QtTestApplication.h"
#include "views/game-screen/GameErrorPanel.h"
#include "views/game-screen/LoadingOverlay.h"
#include "views/server-panel/BramblecastCatalogList.h"
#include "views/server-panel/BramblecastCatalogSheet.h"
#include "views/server-panel/BramblecastCatalogSheetModel.h"
#include "views/sidebar/CoverImageLoader.h"
#include "views/sidebar/LibraryViews.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

// Builds a decoded game from a small valid base, with the given fields laid over it. A test names
// just what it cares about: game({{"title", "Sonic"}}) still has id "1", platform "nes" and format
// "nes". Tests with several games must pass distinct ids, since the base id is the same each time.
BramblecastGame game(Json fields) {
    Json base{{"id", "1"}, {"title", "T"}, {"platform", "nes"}, {"format", "nes"}};
    for (auto& [key, value] : fields.items()) base[key] = value;
    return BramblecastGame::decode(base);
}

// Encodes a single-colour square as PNG in memory. A flat colour lets the screen tests recognise
// the cover by comparing pixels, whatever size it is drawn at.
Bytes onePNG(QColor colour, int side = 54) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(bytes.begin(), bytes.end());
}

// The sheet over the panel fixture: a real cover loader on the fixture's loop, and a pump that runs both loops.
class CatalogueSheet : public ServerPanelFixture {
protected:
    // The application is obtained in the first member initialiser, before the pixmap cache and the
    // sheet, because Qt needs a QApplication before widgets are made. needsDisplay is passed on by
    // the on-screen fixture.
    explicit CatalogueSheet(bool needsDisplay = false) : app(qt_application(needsDisplay)) {}
    QApplication& app;
    // Declared ahead of the cache, which keeps a pointer to it, so that it is built earlier and
    // destroyed later. The sheet comes last for the same reason.
    CoverImageLoader loader{loop, workers};
    CoverPixmapCache covers{&loader};
    int privacyOpened = 0;
    std::unique_ptr<BramblecastCatalogSheet> sheet;

    void SetUp() override {
        // The base set-up has to run first, because the next line dereferences the panel model.
        ServerPanelFixture::SetUp();
        sheet = std::make_unique<BramblecastCatalogSheet>(*model, &covers, [this] { ++privacyOpened; });
    }
    // The sheet goes while the model and the cover cache it was built on are still alive.
    void TearDown() override { sheet.reset(); }

    // Turns both loops until done() holds or the time is up. The condition is first tested after
    // one round of pending work, and once more after the deadline, so a result that arrives in the
    // last sleep still counts. With a condition that is constantly false it serves as a fixed wait
    // during which both loops keep running; the tests use that to show that nothing happens.
    template <class P>
    bool pump(P done, int milliseconds = 30000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < deadline) {
            loop.runPending();
            QApplication::processEvents();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    // Answers the games address with one complete page: total equals the number of items and
    // hasMore is false, so one load costs one request and the tests can count loads by counting
    // requests. An element may be a JSON object or a string holding JSON text, which is parsed
    // first.
    void serveCatalogue(const std::vector<Json>& games) {
        Json items = Json::array();
        for (const auto& g : games) items.push_back(g.is_string() ? json_parse(g.get<std::string>()) : g);
        server.route("/api/client/games",
                     Response::json(Json{{"items", items}, {"total", games.size()}, {"hasMore", false}}.dump()));
    }
    std::size_t catalogueRequests() const { return server.requestsFor("/api/client/games").size(); }
    // Looks the row up by game id, so tests do not depend on the sort order. An id that is not
    // listed gives an invalid QVariant, which reads as false or as an empty string.
    QVariant rowData(const std::string& id, int role) const {
        const int row = sheet->listModel().rowOf(id);
        return row < 0 ? QVariant() : sheet->listModel().index(row).data(role);
    }
    // A play button works when the row allows it and the list widget itself is enabled, so both
    // are checked. An id that is not listed counts as disabled.
    bool playEnabled(const std::string& id) const {
        return rowData(id, BramblecastCatalogListModel::playEnabledRole).toBool() && sheet->list()->isEnabled();
    }
    // The row painted alone on white; the columns of the title area that hold ink.
    int titleInkWidth(const std::string& id) const {
        // Drives the row delegate directly, without a window. The state has just the enabled flag,
        // so no selection or hover colouring can be taken for ink.
        QImage image(640, BramblecastCatalogRowDelegate::rowHeight, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        option.font = sheet->list()->font();
        option.palette = sheet->list()->palette();
        option.state = QStyle::State_Enabled;
        const QModelIndex index = sheet->listModel().index(sheet->listModel().rowOf(id));
        sheet->list()->itemDelegate()->paint(&painter, option, index);
        painter.end();
        // The scan starts two pixels past the cover's right edge, stays in the upper half of the
        // row and stops 120 pixels before the right end, at column 520 of 640.
        const int left = BramblecastCatalogRowDelegate::coverRect(option.rect).right() + 2;
        const int top = 4, bottom = option.rect.height() / 2;
        int first = -1, last = -1;
        for (int x = left; x < image.width() - 120; ++x)
            for (int y = top; y < bottom; ++y)
                if (qGray(image.pixel(x, y)) < 128) {
                    // The columns run from left to right, so the first hit fixes the left edge and
                    // each later one moves the right edge.
                    if (first < 0) first = x;
                    last = x;
                }
        // The width spans from the first to the last dark column, gaps included: ink in columns 70
        // to 99 gives 30. A row without ink gives 0.
        return first < 0 ? 0 : last - first + 1;
    }
    std::vector<QLabel*> labelsShowing(const QString& text) const {
        std::vector<QLabel*> out;
        for (QLabel* label : sheet->findChildren<QLabel*>())
            if (label->text().contains(text, Qt::CaseInsensitive)) out.push_back(label);
        return out;
    }
};

} // namespace

// ---- What the sheet derives from the panel state ----

TEST(BramblecastCatalogSheetModel, TheEmptyTextIsTheFirstRuleThatApplies) {
    // Each case leaves a later rule applicable too where it can, which pins the order: without an
    // address the chosen platform "md" is not mentioned, although it has no games either.
    struct Case {
        const char* name;
        bool hasAddress;
        bool hasGames;
        std::optional<std::string> platform;
        std::string search;
        const char* expected;
    };
    const Case cases[] = {
        {"no address, even with a platform", false, false, "md", "", "Enter your Bramblecast server URL, then refresh the catalog."},
        {"a platform without games", true, false, "md", "", "No games found for MD."},
        {"games hidden by the search", true, true, "md", "zzz", "No games match the current search."},
        {"nothing loaded", true, false, std::nullopt, "", "Refresh the Bramblecast catalog."},
    };
    for (const auto& c : cases) {
        BramblecastPanelState state;
        // One game is enough to tell "nothing loaded" from "everything filtered out"; its title
        // "Sonic" does not contain "zzz".
        if (c.hasGames) state.bramblecastGames = {game({{"title", "Sonic"}})};
        state.selectedBramblecastPlatform = c.platform;
        state.bramblecastSearchText = c.search;
        EXPECT_EQ(BramblecastCatalogSheetModel(state, c.hasAddress).bramblecastEmptyCatalogDescription(), c.expected) << c.name;
    }
}

TEST(BramblecastCatalogSheetModel, TheSubtitleJoinsPlatformFormatSizeAndAnUnusualInputProfile) {
    struct Case {
        Json fields;
        const char* expected;
    };
    // Sizes use decimal units: 40976 bytes is 41 KB, where division by 1024 would give 40. The
    // profile is added as it stands unless it is "standard" or absent. An empty format keeps its
    // place between the slashes, hence the double space in the last case.
    const Case cases[] = {
        {{{"platform", "naomi"}, {"format", "zip"}, {"size", 1234567}, {"inputProfile", "operatorArcade"}},
         "NAOMI / ZIP / 1.2 MB / operatorArcade"},
        {{{"platform", "naomi"}, {"format", "zip"}, {"size", 1234567}, {"inputProfile", "standard"}}, "NAOMI / ZIP / 1.2 MB"},
        {{{"platform", "naomi"}, {"format", "zip"}, {"size", 1234567}}, "NAOMI / ZIP / 1.2 MB"},
        {{{"platform", "nes"}, {"format", ""}, {"size", 40976}}, "NES /  / 41 KB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BramblecastCatalogSheetModel::bramblecastGameSubtitle(game(c.fields)), c.expected) << c.fields.dump();
}

TEST(BramblecastCatalogSheetModel, TheSearchLooksAtTitlePlatformFormatAndSetNameButNeverShowsCompanions) {
    BramblecastPanelState state;
    state.bramblecastGames = {
        game({{"id", "a"}, {"title", "Crazy Taxi"}, {"platform", "NAOMI"}, {"romSetName", "crzytaxi"}}),
        game({{"id", "b"}, {"title", "Virtua Tennis"}, {"platform", "dreamcast"}, {"format", "GDI"}}),
        game({{"id", "c"}, {"title", "Companion"}, {"platform", "naomi"}, {"format", "chd"}}),
    };
    // Builds a new model for each search over the same three games and returns the ids in the
    // order the model gives them.
    auto ids = [&](const std::string& search) {
        state.bramblecastSearchText = search;
        std::vector<std::string> out;
        for (const auto& g : BramblecastCatalogSheetModel(state, true).filteredBramblecastGames()) out.push_back(g.id);
        return out;
    };
    // A search of white space alone filters nothing, yet game "c", a NAOMI game in chd format, is
    // still left out. The next search shows that matching its platform does not bring it back.
    EXPECT_EQ(ids("  \n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ids("naomi"), (std::vector<std::string>{"a"})) << "the platform, in capitals on the server";
    EXPECT_EQ(ids("CRZY"), (std::vector<std::string>{"a"})) << "the set name, typed in capitals";
    EXPECT_EQ(ids("gdi"), (std::vector<std::string>{"b"}));
    EXPECT_EQ(ids(" tennis "), (std::vector<std::string>{"b"}));
}

TEST(BramblecastCatalogSheetModel, TheLoadingCountIsCappedAtTheTotal) {
    struct Case {
        std::int64_t loaded;
        std::optional<std::int64_t> total;
        std::optional<double> fraction;
        std::optional<std::string> text;
    };
    // With 800 loaded of 731 both the text and the fraction stop at the total. A total of 0 is
    // treated like an unknown one, which avoids a division by zero and leaves the count without a
    // fraction. Nothing loaded and no total gives no progress at all.
    const Case cases[] = {
        {200, 731, 200.0 / 731.0, "Loaded 200 / 731 games"},
        {800, 731, 1.0, "Loaded 731 / 731 games"},
        {200, std::nullopt, std::nullopt, "Loaded 200 games"},
        {200, 0, std::nullopt, "Loaded 200 games"},
        {0, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        BramblecastPanelState state;
        state.bramblecastCatalogLoadedCount = c.loaded;
        state.bramblecastCatalogTotalCount = c.total;
        const auto progress = BramblecastCatalogSheetModel(state, true).loadingProgress();
        // Presence is compared before the values are read: an unexpected empty result ends the
        // test here instead of being dereferenced below.
        ASSERT_EQ(progress.has_value(), c.text.has_value()) << c.loaded;
        if (!progress) continue;
        EXPECT_EQ(progress->text, *c.text);
        ASSERT_EQ(progress->fraction.has_value(), c.fraction.has_value());
        if (c.fraction) {
            EXPECT_NEAR(*progress->fraction, *c.fraction, 1e-12);
        }
    }
}

// ---- The sheet ----

TEST_F(CatalogueSheet, TheFirstLoadShowsItsCountAndBarUntilGamesArrive) {
    // The loading state is written directly, without a request, so the sheet stays in the middle
    // of a load for as long as the test needs.
    state.isLoadingBramblecastCatalog = true;
    state.bramblecastCatalogLoadedCount = 200;
    state.bramblecastCatalogTotalCount = 731;
    sheet->refresh();
    EXPECT_EQ(sheet->catalogueArea()->currentWidget(), sheet->loadingPage());
    EXPECT_EQ(sheet->loadingCountLabel()->text(), "Loaded 200 / 731 games");
    EXPECT_FALSE(sheet->loadingBar()->isHidden());
    // Compares a percentage, so the bar may use whatever maximum it likes: 200 / 731 is 27.36
    // percent, cut to 27.
    EXPECT_EQ(static_cast<int>(100.0 * sheet->loadingBar()->value() / sheet->loadingBar()->maximum()), 27);

    // A reload of a non-empty catalogue keeps the old list, its play buttons disabled; Load Selected stays on.
    state.bramblecastGames = {game({{"id", "1"}, {"title", "Counter"}})};
    state.selectedBramblecastGameIDs = {"1"};
    sheet->refresh();
    EXPECT_EQ(sheet->catalogueArea()->currentWidget(), sheet->list());
    // Loading is still on from the first half of the test; having a game is what brings the list
    // back in place of the loading page.
    EXPECT_FALSE(playEnabled("1"));
    EXPECT_TRUE(sheet->loadSelectedButton()->isEnabled());
    EXPECT_FALSE(sheet->refreshButton()->isEnabled());
    EXPECT_FALSE(sheet->searchField()->isEnabled());
}

TEST_F(CatalogueSheet, AnUnsupportedGameIsLabelledAndCannotBePlayedButCanBeSelected) {
    state.bramblecastGames = {game({{"id", "1"}, {"title", "Counter"}}), game({{"id", "2"}, {"title", "Vector"}, {"platform", "vectrex-9000"}, {"format", "vec"}})};
    sheet->refresh();
    EXPECT_EQ(rowData("2", BramblecastCatalogListModel::platformLabelRole).toString(), "Unsupported");
    EXPECT_TRUE(rowData("2", BramblecastCatalogListModel::unsupportedRole).toBool());
    EXPECT_FALSE(playEnabled("2"));
    EXPECT_EQ(rowData("1", BramblecastCatalogListModel::platformLabelRole).toString(), "NES");
    EXPECT_TRUE(playEnabled("1"));
    EXPECT_STREQ(BramblecastCatalogRowDelegate::playHelp, "Load this game");
    // Row 1 is game "2", the unsupported one. Selecting it through the view's selection model, as
    // a click would, must write its id back into the shared state.
    sheet->list()->selectionModel()->select(sheet->listModel().index(1), QItemSelectionModel::Select);
    EXPECT_EQ(state.selectedBramblecastGameIDs, (std::set<std::string>{"2"}));
    EXPECT_TRUE(sheet->loadSelectedButton()->isEnabled());
}

TEST_F(CatalogueSheet, TheRecoveryRowNeedsItsFlagAndEditingTheTokenHidesTheErrorWithoutReloading) {
    state.bramblecastCatalogError = "Halcyra cannot reach the local Bramblecast server at 192.168.1.4.";
    // isVisible() is true only when the parents are shown as well, so the sheet has to be open for
    // these checks. The tests that use isHidden() can do without.
    sheet->show();
    sheet->refresh();
    EXPECT_TRUE(sheet->errorBox()->isVisible());
    EXPECT_FALSE(sheet->recoveryRow()->isVisible());

    // The error text stays the same; the flag alone makes the recovery row appear.
    state.bramblecastNeedsLocalNetworkRecovery = true;
    sheet->refresh();
    EXPECT_TRUE(sheet->recoveryRow()->isVisible());
    sheet->privacySettingsButton()->click();
    EXPECT_EQ(privacyOpened, 1);

    // Counted before the key press, so that any request caused by typing shows up as a difference.
    const auto requests = server.requests().size();
    EXPECT_EQ(sheet->tokenField()->echoMode(), QLineEdit::Password);
    QTest::keyClicks(sheet->tokenField(), "x");
    EXPECT_FALSE(sheet->errorBox()->isVisible());
    EXPECT_FALSE(state.bramblecastNeedsLocalNetworkRecovery);
    // The typed character is appended to the token already in the field and reaches the model at
    // once.
    EXPECT_EQ(model->bramblecastToken(), "tokx");
    // Gives a reload queued by the edit the chance to start; without this the comparison below
    // could pass too early.
    loop.runPending();
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_FALSE(state.isLoadingBramblecastCatalog);
}

TEST_F(CatalogueSheet, ThePickerReloadsOnlyWhenTheUserChangesIt) {
    serveCatalogue({gameJSONText("1", "Counter", rom)});
    server.route("/api/client/games/facets", Response::json(R"({"platforms":{"nes":1,"md":2}})"));
    model->loadBramblecastCatalog();
    settle();
    ASSERT_TRUE(state.bramblecastFacets);
    // The first load is the baseline; the later checks compare against it.
    const auto loads = catalogueRequests();
    sheet->refresh();
    ASSERT_FALSE(sheet->platformPicker()->isHidden());
    EXPECT_EQ(sheet->platformPicker()->itemText(0), "All Platforms");
    // The two platforms from the facets plus the "All Platforms" entry in front.
    EXPECT_EQ(sheet->platformPicker()->count(), 3);
    sheet->refresh(); // filling the picker again changes nothing
    loop.runPending();
    EXPECT_EQ(catalogueRequests(), loads);

    state.selectedBramblecastGameIDs = {"1"};
    // QComboBox emits activated for a choice by the user and not when code changes the index,
    // which is how refilling the picker is told apart from a choice. Emitting it by hand stands
    // for the user picking entry 1.
    Q_EMIT sheet->platformPicker()->activated(1);
    EXPECT_TRUE(state.isLoadingBramblecastCatalog);
    EXPECT_TRUE(state.selectedBramblecastGameIDs.empty());
    settle();
    EXPECT_EQ(catalogueRequests(), loads + 1);
    // Entry 0 means all platforms, so entry 1 corresponds to platforms[0]. Reading the name from
    // the facets keeps the test independent of their order.
    EXPECT_EQ(state.selectedBramblecastPlatform, state.bramblecastFacets->platforms[0].platform);
}

TEST_F(CatalogueSheet, OpeningLoadsOnlyAnEmptyCatalogue) {
    serveCatalogue({gameJSONText("1", "Counter", rom)});
    sheet->show();
    // Opening starts the load by itself. Waiting for the loading flag as well as the games makes
    // sure the load has ended before requests are counted.
    ASSERT_TRUE(pump([&] { return !state.bramblecastGames.empty() && !state.isLoadingBramblecastCatalog; }))
        << state.bramblecastCatalogError.value_or("no error") << " loading " << state.isLoadingBramblecastCatalog;
    EXPECT_EQ(catalogueRequests(), 1u);
    sheet->hide();
    sheet->show();
    // Lets 200 ms pass with both loops running, so a second load caused by reopening would be
    // counted.
    pump([] { return false; }, 200);
    EXPECT_EQ(catalogueRequests(), 1u);
    EXPECT_EQ(sheet->catalogueArea()->currentWidget(), sheet->list());

    // Without an address nothing is asked and the empty text says what to do.
    sheet.reset();
    model->setBramblecastBaseURL("");
    state.bramblecastGames.clear();
    // A new sheet has to be made to test opening with no address and no games. The count staying
    // at 1 shows that the empty catalogue alone does not cause a request.
    sheet = std::make_unique<BramblecastCatalogSheet>(*model, &covers, [] {});
    sheet->show();
    pump([] { return false; }, 200);
    EXPECT_EQ(catalogueRequests(), 1u);
    EXPECT_EQ(sheet->catalogueArea()->currentWidget(), sheet->emptyPage());
    EXPECT_EQ(sheet->emptyDescription()->text(), "Enter your Bramblecast server URL, then refresh the catalog.");
    EXPECT_FALSE(sheet->refreshButton()->isEnabled());
    EXPECT_FALSE(sheet->loadSelectedButton()->isEnabled());
}

TEST_F(CatalogueSheet, TypingNarrowsTheListAtOnceAndReturnAsksTheServer) {
    serveCatalogue({gameJSONText("1", "Counter", rom), gameJSONText("2", "Racer", rom)});
    model->loadBramblecastCatalog();
    settle();
    sheet->show();
    QTest::keyClicks(sheet->searchField(), "rac");
    // The list follows each key from the games already in memory: "rac" leaves "Racer", and the
    // request count stays at the one initial load.
    EXPECT_EQ(sheet->shownGameIDs(), (std::vector<std::string>{"2"}));
    EXPECT_EQ(catalogueRequests(), 1u);
    QTest::keyClicks(sheet->searchField(), "zz");
    EXPECT_EQ(sheet->catalogueArea()->currentWidget(), sheet->emptyPage());
    EXPECT_EQ(sheet->emptyDescription()->text(), "No games match the current search.");
    QTest::keyClick(sheet->searchField(), Qt::Key_Return);
    EXPECT_TRUE(state.isLoadingBramblecastCatalog);
    settle();
    EXPECT_EQ(catalogueRequests(), 2u);
    // Index 1 is the request sent by Return, after the initial load at index 0. Its last query
    // item holds the whole field, both typed parts together.
    EXPECT_EQ(server.requestsFor("/api/client/games")[1].queryItems().back(), (std::pair<std::string, std::string>{"q", "raczz"}));
}

TEST_F(CatalogueSheet, ServerTextIsNeverReadAsMarkup) {
    // Every text the server supplies for a row carries tags here, while the second game has a bare
    // "x" as the measure for the first one's width.
    state.bramblecastGames = {game({{"id", "1"}, {"title", "<b>x</b>"}, {"platform", "<i>nes</i>"},
                                    {"format", "<img src=\"/etc/passwd\">"}}),
                              game({{"id", "2"}, {"title", "x"}})};
    state.bramblecastCatalogError = "<a href=\"http://elsewhere\">Retry here</a>";
    sheet->refresh();
    // The row draws the brackets: a title read as markup would leave one bold x.
    EXPECT_EQ(rowData("1", Qt::DisplayRole).toString(), "<b>x</b>");
    // Eight characters drawn as written are far wider than a single x. The factor of 4 leaves room
    // for differences between fonts.
    EXPECT_GT(titleInkWidth("1"), 4 * titleInkWidth("2"));
    // Without this, a title that was not painted at all would have width 0 and the comparison
    // above would prove nothing.
    EXPECT_GT(titleInkWidth("2"), 0);
    for (const QString& marked : {QString("<a href")}) {
        const auto labels = labelsShowing(marked);
        // An empty result would skip the loop below and pass without checking anything.
        EXPECT_FALSE(labels.empty()) << marked.toStdString();
        for (QLabel* label : labels) {
            // QLabel's default format guesses whether a text is rich text, so plain text has to be
            // set explicitly for tags to stay visible.
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            EXPECT_FALSE(label->openExternalLinks());
        }
    }
}

// ---- On the X display ----

namespace {
class CatalogueSheetOnScreen : public CatalogueSheet {
protected:
    // Asks for an application with a real display, as grabbing the screen needs one.
    CatalogueSheetOnScreen() : CatalogueSheet(true) {}
};
} // namespace

TEST_F(CatalogueSheetOnScreen, ThreeGamesWithCoversAndAnUnsupportedOneAreDrawn) {
    // A missing display fails the test rather than skipping it.
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    const QColor coverColour(30, 160, 220);
    Response cover;
    cover.headers = {{"Content-Type", "image/png"}};
    cover.body = onePNG(coverColour);
    server.route("/covers/cover.png", cover);
    // Works on its own copy of the game. A platform other than "nes" also gets the format "vec",
    // making game 2 the unsupported one.
    auto withCover = [](Json g) {
        g["coverUrl"] = "/covers/cover.png";
        if (g["platform"] != "nes") g["format"] = "vec";
        return g;
    };
    serveCatalogue({withCover(json_parse(gameJSONText("1", "Counter", rom))),
                    withCover(json_parse(gameJSONText("2", "Vector", rom, "vectrex-9000"))),
                    withCover(json_parse(gameJSONText("3", "\u8BA1\u6570\u5668", rom)))});
    model->loadBramblecastCatalog();
    settle();
    ASSERT_EQ(state.bramblecastGames.size(), 3u);
    sheet->refresh();
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get(), window_wait_ms));
    const std::vector<std::string> ids = {"1", "2", "3"};
    ASSERT_EQ(sheet->shownGameIDs(), ids);
    // The pictures come through the loader on the fixture's loop, so Qt's own wait functions would
    // not bring them in; pump turns both loops.
    ASSERT_TRUE(pump([&] {
        return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return sheet->showsCoverPicture(id); });
    })) << "the covers did not arrive";
    EXPECT_EQ(server.requestsFor("/covers/cover.png").size(), 1u) << "one fetch serves every row with the address";

    const fs::path saved = fs::path(VESTARI_BINARY_DIR) / "Testing" / "bramblecast-catalogue-sheet.png";
    fs::create_directories(saved.parent_path());
    // The X server repaints on its own time: read the screen again until the covers are on it.
    auto share = [](const QImage& image, auto test) {
        // Returns the fraction of pixels that pass the test, from 0 to 1.
        int hits = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) hits += test(QColor(image.pixel(x, y)));
        // A null image gives 0 instead of a division by zero.
        return image.isNull() ? 0.0 : static_cast<double>(hits) / (image.width() * image.height());
    };
    // Each channel may differ by up to 23, which allows for scaling and colour conversion: red
    // from 7 to 53 is accepted for a cover with red 30.
    auto isCover = [&](const QColor& c) {
        return std::abs(c.red() - coverColour.red()) < 24 && std::abs(c.green() - coverColour.green()) < 24 &&
               std::abs(c.blue() - coverColour.blue()) < 24;
    };
    auto isRed = [](const QColor& c) { return c.red() > 180 && c.green() < 110 && c.blue() < 110; };
    std::vector<double> coverShares;
    double red = 0;
    // Up to 40 readings with 100 ms between them, so about four seconds plus the time for the
    // grabs. The loop ends early once all shares are high enough; otherwise the checks below
    // report the last reading.
    for (int attempt = 0; attempt < 40; ++attempt) {
        QTest::qWait(100);
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        // Each attempt overwrites the picture, so the saved file is the one the final numbers were
        // measured on.
        shot.save(QString::fromStdString(saved.string()));
        // Turns a rectangle of the list's viewport into screen coordinates and cuts it from the
        // shot. It is clipped to the shot because QImage::copy would pad a part outside with blank
        // pixels and lower the share.
        auto cut = [&](const QRect& inViewport) {
            const QRect area(sheet->list()->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size());
            return shot.copy(area.intersected(shot.rect()));
        };
        // Cleared for each attempt, so that the three values belong to one screenshot.
        coverShares.clear();
        // The cover cells without their rounded corners.
        for (const auto& id : ids) coverShares.push_back(share(cut(sheet->coverRect(id).adjusted(4, 4, -4, -4)), isCover));
        red = share(cut(sheet->platformLabelRect("2")), isRed);
        if (std::all_of(coverShares.begin(), coverShares.end(), [](double s) { return s > 0.6; }) && red > 0.02) break;
    }
    ASSERT_EQ(coverShares.size(), 3u);
    for (double s : coverShares) EXPECT_GT(s, 0.6) << "screenshot: " << saved;
    EXPECT_GT(red, 0.02) << "the Unsupported label has no red; screenshot: " << saved;
    EXPECT_EQ(rowData("2", BramblecastCatalogListModel::platformLabelRole).toString(), "Unsupported");
}

// A cover that arrives after the rows were painted is drawn at once: no pointer passes over its row.
TEST_F(CatalogueSheetOnScreen, ACoverThatArrivesLateIsDrawnWithoutAHover) {
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    // The two colours are 190 apart in red and 200 in blue, far beyond the tolerance of 23, so one
    // cover cannot be counted as the other.
    const QColor fastColour(30, 160, 220), slowColour(220, 140, 20);
    Response fast;
    fast.headers = {{"Content-Type", "image/png"}};
    fast.body = onePNG(fastColour);
    server.route("/covers/fast.png", fast);
    const Bytes slowPicture = onePNG(slowColour);
    // The handler holds its own copy of the encoded picture and uses nothing else of the test
    // while it waits.
    server.route("/covers/slow.png", [slowPicture](const TestHTTPServer::Request&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // long after the first paint
        Response late;
        late.headers = {{"Content-Type", "image/png"}};
        late.body = slowPicture;
        return late;
    });
    auto withCover = [](Json g, const char* cover) {
        g["coverUrl"] = cover;
        return g;
    };
    serveCatalogue({withCover(json_parse(gameJSONText("1", "Fast", rom)), "/covers/fast.png"),
                    withCover(json_parse(gameJSONText("2", "Slow", rom)), "/covers/slow.png")});
    model->loadBramblecastCatalog();
    settle();
    sheet->refresh();
    // The pointer goes to the corner and the window away from it. A pointer over a row could cause
    // a repaint that hides a missing update.
    QCursor::setPos(0, 0);
    sheet->move(200, 200);
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get(), window_wait_ms));
    // Takes a new screenshot at each call and returns the share of the row's cover cell, less four
    // pixels on each side, that has the given colour.
    auto shareOn = [&](const std::string& id, const QColor& colour) {
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        const QRect inViewport = sheet->coverRect(id).adjusted(4, 4, -4, -4);
        const QImage cut =
            shot.copy(QRect(sheet->list()->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size()).intersected(shot.rect()));
        int hits = 0;
        for (int y = 0; y < cut.height(); ++y)
            for (int x = 0; x < cut.width(); ++x) {
                const QColor c(cut.pixel(x, y));
                hits += std::abs(c.red() - colour.red()) < 24 && std::abs(c.green() - colour.green()) < 24 &&
                        std::abs(c.blue() - colour.blue()) < 24;
            }
        return cut.isNull() ? 0.0 : static_cast<double>(hits) / (cut.width() * cut.height());
    };
    // The order of these steps matters. The fast cover on screen proves that the rows have been
    // painted, and the check after it that the slow one was still absent then. Next the picture
    // must arrive, and last it must reach the screen with no input in between.
    ASSERT_TRUE(pump([&] { return shareOn("1", fastColour) > 0.6; }, 10000)) << "the first cover is not on screen";
    EXPECT_LT(shareOn("2", slowColour), 0.1) << "the slow cover was not yet there";
    ASSERT_TRUE(pump([&] { return sheet->showsCoverPicture("2"); }, 10000)) << "the slow cover did not arrive";
    EXPECT_TRUE(pump([&] { return shareOn("2", slowColour) > 0.6; }, 3000)) << "the late cover is not drawn until a hover";
}

// Titles and errors of server games reach the loading overlay and the failure card too.
TEST(BramblecastServerTextElsewhere, TheLoadingOverlayAndTheFailureCardShowMarkupAsWritten) {
    // Called for its effect: the application must exist before the two widgets below are built.
    qt_application();
    LoadingOverlay loading(LoadingIndicatorState{"Repairing <b>x</b>", "Downloading <i>x</i>", 0.2, Date::now()}, [] {});
    GameErrorPanel failure("Unsupported Bramblecast game: <a href=\"http://elsewhere\">x</a>", std::nullopt);
    struct Case {
        QWidget* widget;
        QString marked;
    };
    // The overlay is checked twice because its title and its detail line are separate texts, each
    // with its own tag.
    for (const Case& c : {Case{&loading, "<b>"}, Case{&loading, "<i>"}, Case{&failure, "<a href"}}) {
        bool found = false;
        for (QLabel* label : c.widget->findChildren<QLabel*>()) {
            if (!label->text().contains(c.marked)) continue;
            found = true;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
        // At least one label must hold the text with its tag; otherwise the format check would
        // have run on nothing.
        EXPECT_TRUE(found) << c.marked.toStdString();
    }
}
