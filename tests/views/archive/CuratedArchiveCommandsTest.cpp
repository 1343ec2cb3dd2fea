/*
 * Checks the library menu from the press to its effect. Triggering an action or typing its
 * shortcut posts a named notification on the fixture's own centre, where an observer records it.
 * The last test lets a browser model listen on the same centre and shows that it reacts once it
 * has appeared and not before. That test runs the model's main loop after triggering and before it
 * reads the state.
 */
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMenuBar>
#include <QTest>

#include <map>

#include "app/QtTestApplication.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "views/archive/CuratedArchiveCommands.h"
#include "views/archive/CuratedArchiveModel.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// A window with the library menu in its menu bar, posting on a centre of its own.
class LibraryMenu : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come first: a QMainWindow cannot be built before the QApplication exists.
        qt_application();
        window = std::make_unique<QMainWindow>();
        commands = std::make_unique<CuratedArchiveCommands>(center);
        menu = commands->makeMenu(window.get());
        window->menuBar()->addMenu(menu);
        // Name and object go into two lists in step, so index i of both belongs to the same post.
        observer = center.addObserver("", nullptr, [this](const Notification& n) {
            posted.push_back(n.name);
            objects.push_back(n.object);
        });
    }
    // The observer captures the fixture, so it is taken off before the members it writes to are
    // destroyed.
    void TearDown() override { center.removeObserver(observer); }

    // Declared before the commands built on it, and therefore destroyed after them.
    NotificationCenter center;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<CuratedArchiveCommands> commands;
    QMenu* menu = nullptr;
    NotificationCenter::ObserverID observer = 0;
    std::vector<std::string> posted;
    std::vector<const void*> objects;
};

} // namespace

TEST_F(LibraryMenu, HoldsItsThreeItemsWithTheirShortcutsAndSettingsLast) {
    EXPECT_EQ(menu->title().toStdString(), "游戏库");
    std::vector<std::string> titles;
    for (QAction* action : menu->actions()) titles.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"搜索游戏库", "显示检查器", "-", "设置..."}));
    EXPECT_EQ(commands->searchAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
    EXPECT_EQ(commands->inspectorAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));
    EXPECT_EQ(commands->settingsAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(commands->settingsAction()->menuRole(), QAction::PreferencesRole);
    for (QAction* action : {commands->searchAction(), commands->inspectorAction(), commands->settingsAction()})
        EXPECT_TRUE(action->isEnabled());
}

TEST_F(LibraryMenu, EachItemAndEachKeySequencePostsItsNameOnceWithNoObject) {
    window->show();
    window->activateWindow();
    // Qt delivers a window shortcut to the active window, so the key clicks below would do nothing
    // without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), window_wait_ms));
    struct Case {
        QAction* action;
        Qt::Key key;
        std::string_view name;
    };
    const std::vector<Case> cases = {
        {commands->searchAction(), Qt::Key_F, application_notifications::focusLibrarySearch},
        {commands->inspectorAction(), Qt::Key_I, application_notifications::toggleLibraryInspector},
        {commands->settingsAction(), Qt::Key_Comma, application_notifications::showLibrarySettings},
    };
    for (const auto& c : cases) {
        posted.clear();
        objects.clear();
        c.action->trigger();
        EXPECT_EQ(posted, (std::vector<std::string>{std::string(c.name)})) << "menu item";
        QTest::keyClick(window.get(), c.key, Qt::ControlModifier);
        EXPECT_EQ(posted, (std::vector<std::string>{std::string(c.name), std::string(c.name)})) << "key sequence";
        EXPECT_EQ(objects, (std::vector<const void*>{nullptr, nullptr}));
        // One post from the trigger and one from the key. Each name belongs to one case, so
        // earlier rows add nothing to its count.
        EXPECT_EQ(center.postCount(c.name), 2u);
    }
}

TEST_F(LibraryMenu, TheCommandsReachOnlyABrowserThatIsShown) {
    TempDir dir;
    UserDefaults defaults(dir.path() / "defaults.json");
    ManualClock clock;
    ManualMainLoop loop(clock);
    CuratedArchiveModel browser({}, {}, {}, defaults, loop, center);
    // Away from the library, each of the three commands would alter the state if it got through.
    browser.selectSection(ArchiveSection::downloads);
    const auto before = browser.state();
    for (QAction* action : {commands->searchAction(), commands->inspectorAction(), commands->settingsAction()})
        action->trigger();
    loop.runPending();
    EXPECT_EQ(browser.state(), before);

    browser.appear();
    loop.runPending();
    commands->settingsAction()->trigger();
    loop.runPending();
    EXPECT_EQ(browser.state().selectedSection, ArchiveSection::settings);
    commands->searchAction()->trigger();
    loop.runPending();
    EXPECT_EQ(browser.state().selectedSection, ArchiveSection::library);
    EXPECT_TRUE(browser.state().isSearchFocused);
    commands->inspectorAction()->trigger();
    loop.runPending();
    // The browser is already in the library with its inspector showing, so the command hides it
    // instead of jumping.
    EXPECT_FALSE(browser.state().isInspectorPresented);
}
