/*
 * Drives the archive browser widget over a live model and checks both what a user would see and
 * which callbacks come out. A test adjusts the fixture's inputs if it needs to, then builds the
 * model and view together with shown(), and acts through the mouse, the keyboard, the model or a
 * posted notification. Results travel over two queues, the fixture's manual loop and Qt's own, so
 * settle() usually has to run between an action and its checks. Outcomes are read from the
 * widgets, from the model's state and from the list of recorded calls.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>

#include <algorithm>

#include "app/QtTestApplication.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "views/archive/ArchiveTestSupport.h"
#include "views/archive/ArchiveDownloadsContent.h"
#include "views/archive/ArchiveInspector.h"
#include "views/archive/ArchiveSidebar.h"
#include "views/archive/ArchiveToolbar.h"
#include "views/archive/CuratedArchiveModel.h"
#include "views/archive/CuratedArchiveView.h"
#include "views/archive/LaunchCheckSheet.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// The browser in a window of its own over a model on a manual loop; the view's own refreshes run on Qt's loop.
class ArchiveView : public ::testing::Test, public QtFirst, protected ArchiveModelWorld {
protected:
    ArchiveCallRecorder recorder;
    // An alias into the recorder, so it has to be declared after it. Clearing it also resets what
    // recorder.count() reports, which the refresh button test relies on.
    std::vector<std::string>& calls = recorder.calls;
    // The model is given the addresses of this and of the search text, so both must outlive it;
    // being declared before the model, they are also destroyed after it.
    std::optional<std::string> platform;
    std::string search;
    // The starting data for the next shown(). Changing it afterwards does not touch a running
    // model; tests then pass a modified copy to setInputs().
    CuratedArchiveInputs inputs;
    std::unique_ptr<CuratedArchiveModel> model;
    std::unique_ptr<CuratedArchiveView> view;

    // One game with a local copy and one known only from the catalogue, so that tests can pick
    // either kind. The catalogue is deliberately not empty: an empty one makes the start-up task
    // call refresh, which would add to the recorded calls.
    void SetUp() override {
        inputs.localItems = {library_item("Local One", ConsoleKind::nes, std::nullopt, 100)};
        inputs.catalogGames = {catalog_game("7", "Served Seven")};
    }
    // The view was built over a reference to the model, so it goes first.
    void TearDown() override {
        view.reset();
        model.reset();
    }

    // Shown: the model's showing has begun and its start-up task has run.
    CuratedArchiveView& shown() {
        // A test may call shown() several times, and assigning the new model destroys the old one.
        // The old view has to be gone by then, as it still refers to that model.
        view.reset();
        model = std::make_unique<CuratedArchiveModel>(inputs, CuratedArchiveBindings{&platform, &search},
                                                         recorder.callbacks(), defaults, loop, center);
        view = std::make_unique<CuratedArchiveView>(*model, loop);
        view->resize(1280, 820);
        view->show();
        settle();
        return *view;
    }
    // Runs both queues twice, because work on the manual loop can queue a view refresh on Qt's
    // loop, and handling that can queue more work on the manual loop. A chain longer than these
    // two rounds would need another call.
    void settle() {
        loop.runPending();
        QCoreApplication::processEvents();
        loop.runPending();
        QCoreApplication::processEvents();
    }
    void post(std::string_view name) {
        center.post(name);
        settle();
    }
    ArchiveToolbar& toolbar() { return *view->toolbar(); }
    // Asks about visibility relative to the view, so a widget hidden itself, or inside a hidden
    // parent below the view, counts as not shown, whatever the state of the window around it.
    bool shows(QWidget* widget) { return widget->isVisibleTo(view.get()); }
};

} // namespace

// Walks through all five sections in one showing and collects the names of the visible controls.
// The comparison is of whole lists, so a control too many fails just as a missing one does.
TEST_F(ArchiveView, OutsideTheGameSectionsTheToolbarHoldsOnlySearchRefreshAndConnection) {
    shown();
    const std::vector<std::string> all = {"inspector", "search", "layout", "sort", "refresh", "connection"};
    const std::vector<std::string> bare = {"search", "refresh", "connection"};
    const std::pair<ArchiveSection, std::vector<std::string>> cases[] = {
        {ArchiveSection::library, all},       {ArchiveSection::continuePlaying, all},
        {ArchiveSection::downloads, bare},    {ArchiveSection::runtimes, bare},
        {ArchiveSection::settings, bare},
    };
    for (const auto& [section, expected] : cases) {
        model->selectSection(section);
        settle();
        std::vector<std::string> visible;
        // The names are collected in this order, so the expected lists above must keep it too.
        const std::pair<const char*, QWidget*> controls[] = {
            {"inspector", toolbar().inspectorToggle()}, {"search", toolbar().searchField()},
            {"layout", toolbar().layoutPicker()},       {"sort", toolbar().sortButton()},
            {"refresh", toolbar().refreshButton()},     {"connection", toolbar().connectionButton()}};
        for (const auto& [name, control] : controls)
            if (shows(control)) visible.push_back(name);
        EXPECT_EQ(visible, expected) << archive_section::rawValue(section);
    }
    // The loop has ended on the settings section, so the layout picker is hidden while its width
    // is read; the search field is visible there and has been laid out.
    EXPECT_EQ(toolbar().layoutPicker()->width(), 78);
    EXPECT_EQ(toolbar().searchField()->placeholderText(), "搜索游戏、平台或 ROM 集...");
    EXPECT_GE(toolbar().searchField()->width(), 280);
    EXPECT_LE(toolbar().searchField()->width(), 460);
}

// The wish for an inspector and the section decide together: 1100 wide only where a game section
// is selected and the inspector is wanted, 800 otherwise. For example, downloads with the wish
// still on gives 800 and no column, yet the model goes on holding the wish as true.
TEST_F(ArchiveView, TheMinimumSizeAndTheInspectorColumnFollowTheSectionAndTheUsersWish) {
    struct Case {
        ArchiveSection section;
        bool wanted;
        int minimumWidth;
        bool inspector;
    };
    const Case cases[] = {
        {ArchiveSection::library, true, 1100, true},         {ArchiveSection::library, false, 800, false},
        {ArchiveSection::continuePlaying, true, 1100, true}, {ArchiveSection::continuePlaying, false, 800, false},
        {ArchiveSection::downloads, true, 800, false},       {ArchiveSection::downloads, false, 800, false},
        {ArchiveSection::runtimes, true, 800, false},        {ArchiveSection::runtimes, false, 800, false},
        {ArchiveSection::settings, true, 800, false},        {ArchiveSection::settings, false, 800, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(archive_section::rawValue(c.section)) + (c.wanted ? " wanted" : " closed"));
        // A fresh model for each case has to start with the inspector wanted, since the click
        // below flips the wish and is made only for the cases that want it closed.
        shown();
        QSize announced;
        // Connected after shown(), so only changes made by this case are caught; without a signal
        // the size stays invalid.
        QObject::connect(view.get(), &CuratedArchiveView::minimumSizeChanged, [&](QSize s) { announced = s; });
        if (!c.wanted) QTest::mouseClick(toolbar().inspectorToggle(), Qt::LeftButton);
        model->selectSection(c.section);
        settle();
        EXPECT_EQ(view->designMinimumSize(), QSize(c.minimumWidth, 720));
        // A case that ends at 1100 has not changed the minimum since the view was shown, so no
        // announcement is demanded of it.
        if (c.minimumWidth != 1100) {
            EXPECT_EQ(announced, QSize(c.minimumWidth, 720));
        }
        EXPECT_EQ(shows(view->inspector()), c.inspector);
        EXPECT_EQ(view->detail()->currentWidget(), view->scrollArea(c.section));
        EXPECT_TRUE(view->scrollArea(c.section)->isAncestorOf(view->pane(c.section)));
        // Leaving a section keeps the wish.
        EXPECT_EQ(model->state().isInspectorPresented, c.wanted);
    }
}

// Return must reload exactly once for an empty, a blank and an ordinary text, which also means
// that typing alone reloads nothing. The text must reach the binding untrimmed: three spaces stay
// three spaces.
TEST_F(ArchiveView, ReturnInTheSearchFieldReloadsTheCatalogueWhateverItHolds) {
    for (const char* typed : {"", "   ", "mario"}) {
        calls.clear();
        // The bound text survives from one round to the next; left alone, the new field could
        // begin with the previous round's characters.
        search.clear();
        shown();
        // Taken after the start-up task has run, so that a reload of its own would not be counted
        // as the key's.
        const std::size_t before = recorder.count("refresh");
        QTest::keyClicks(toolbar().searchField(), typed);
        QTest::keyClick(toolbar().searchField(), Qt::Key_Return);
        settle();
        EXPECT_EQ(recorder.count("refresh") - before, 1u) << "'" << typed << "'";
        EXPECT_EQ(search, typed);
    }
}

// Either flag alone is enough to switch the button off. The click is made in every case, because a
// disabled button must also swallow it and leave the count at 0.
TEST_F(ArchiveView, TheRefreshButtonIsOffWhileLoadingOrSyncing) {
    shown();
    const std::pair<const char*, std::pair<bool, bool>> cases[] = {
        {"idle", {false, false}}, {"loading", {true, false}}, {"syncing", {false, true}}};
    for (const auto& [name, flags] : cases) {
        CuratedArchiveInputs changed = inputs;
        changed.isLoadingCatalog = flags.first;
        changed.isSyncing = flags.second;
        model->setInputs(changed);
        settle();
        // Cleared after the inputs have settled, so the count covers the click alone.
        calls.clear();
        QTest::mouseClick(toolbar().refreshButton(), Qt::LeftButton);
        const bool idle = !flags.first && !flags.second;
        EXPECT_EQ(toolbar().refreshButton()->isEnabled(), idle) << name;
        EXPECT_EQ(recorder.count("refresh"), idle ? 1u : 0u) << name;
        EXPECT_EQ(toolbar().refreshButton()->toolTip(), "刷新 Bramblecast 游戏库");
    }
}

// With a server set, the tooltip keeps the host and port and drops the scheme and the trailing
// slash. An address of one space counts as none configured.
TEST_F(ArchiveView, TheConnectionButtonReadsTheStateNamesTheServerAndOpensTheConnection) {
    inputs.isConnected = true;
    inputs.serverURL = "https://games.example:8443/";
    shown();
    EXPECT_EQ(toolbar().connectionButton()->text(), "已连接");
    EXPECT_EQ(toolbar().connectionButton()->toolTip(), "games.example:8443");
    CuratedArchiveInputs lost = inputs;
    lost.isConnected = false;
    lost.serverURL = " ";
    model->setInputs(lost);
    settle();
    EXPECT_EQ(toolbar().connectionButton()->text(), "连接");
    EXPECT_EQ(toolbar().connectionButton()->toolTip(), "未配置");
    QTest::mouseClick(toolbar().connectionButton(), Qt::LeftButton);
    // The whole list is compared, so neither the start-up task nor the change of inputs may have
    // made a call.
    EXPECT_EQ(calls, std::vector<std::string>{"connection"});
}

TEST_F(ArchiveView, TheLayoutSegmentAndTheSortMenuSetTheModelsOrder) {
    shown();
    QTest::mouseClick(toolbar().layoutButton(ArchiveLayout::list), Qt::LeftButton);
    // Read without settling: the click has to reach the model at once. The sort button's text
    // further down is a view refresh and does need the loops to run.
    EXPECT_EQ(model->state().layout, ArchiveLayout::list);
    const auto actions = toolbar().sortMenu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "最近添加");
    EXPECT_EQ(actions[1]->text(), "名称");
    EXPECT_EQ(actions[2]->text(), "最近游玩");
    actions[1]->trigger();
    settle();
    EXPECT_EQ(model->state().sortOrder, ArchiveSortOrder::title);
    EXPECT_EQ(toolbar().sortButton()->text(), "名称");
    EXPECT_TRUE(actions[1]->isChecked());
    EXPECT_FALSE(actions[0]->isChecked());
}

// Runs the alert for three combinations of entry and button, each on a new model. Only the pair of
// a local copy and the delete button may produce a call; in the third case the button is pressed
// for a game without a local copy, so the alert closes and nothing is deleted.
TEST_F(ArchiveView, TheDeleteAlertNamesTheGameAndOnlyDeleteCallsTheDeletion) {
    // A title with markup in it is shown as written.
    inputs.localItems = {library_item("<b>Zelda</b>", ConsoleKind::nes, std::nullopt, 100)};
    struct Case {
        bool local; // the entry has a local copy; else it is the catalogue's "Served Seven"
        const char* button;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {true, "取消", {}}, {true, "删除", {"delete:<b>Zelda</b>"}}, {false, "删除", {}}};
    for (const auto& [local, button, expected] : cases) {
        calls.clear();
        shown();
        // A copy of the list, which keeps the iterator found in it valid while the model changes.
        const auto games = model->archiveGames();
        const auto entry = std::find_if(games.begin(), games.end(), [&](auto& g) { return bool(g.localItem) == local; });
        ASSERT_NE(entry, games.end());
        model->requestDelete(*entry);
        settle();
        QMessageBox* alert = view->deleteAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_TRUE(alert->isVisible());
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        EXPECT_EQ(alert->text(), "删除本地副本？");
        EXPECT_EQ(alert->textFormat(), Qt::PlainText);
        EXPECT_EQ(alert->informativeText().toStdString(),
                  "将从这台电脑删除“" + entry->title() + "”的游戏文件和封面缓存。Bramblecast 服务器上的文件不会改变。");
        // Qt puts the informative text in a separate label under this object name. The title
        // appears in that label, so it must be plain text as well, or the markup in the title
        // would be rendered.
        auto* informative = alert->findChild<QLabel*>("qt_msgbox_informativelabel");
        ASSERT_NE(informative, nullptr);
        EXPECT_EQ(informative->textFormat(), Qt::PlainText);
        QAbstractButton* chosen = nullptr;
        // Buttons are matched by their text because their order depends on the platform's style.
        for (QAbstractButton* b : alert->buttons()) {
            if (b->text() == "删除") {
                EXPECT_EQ(alert->buttonRole(b), QMessageBox::DestructiveRole);
            }
            if (b->text() == "取消") {
                EXPECT_EQ(alert->buttonRole(b), QMessageBox::RejectRole);
            }
            if (b->text() == button) chosen = b;
        }
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(alert->buttons().size(), 2);
        QTest::mouseClick(chosen, Qt::LeftButton);
        settle();
        EXPECT_EQ(calls, expected) << button;
        EXPECT_FALSE(model->state().pendingDeleteGame) << button;
        EXPECT_EQ(view->deleteAlert(), nullptr) << button;
    }
}

// Escape presses the button with the reject role, so it must end like a cancel: the pending game
// is cleared and no call is made.
TEST_F(ArchiveView, EscapeOnTheDeleteAlertCancels) {
    shown();
    model->requestDelete(model->archiveGames().front());
    settle();
    ASSERT_NE(view->deleteAlert(), nullptr);
    QTest::keyClick(view->deleteAlert(), Qt::Key_Escape);
    settle();
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(model->state().pendingDeleteGame);
}

// Goes through three ways for the sheet to close, in one showing: the user rejects it, the model
// launches, or the model turns to the runtime help. In each the sheet follows the model's
// candidate, so the view must have dropped it once the loops have run.
TEST_F(ArchiveView, TheLaunchCheckSheetShowsWhileThereIsACandidateAndClosingItLaunchesNothing) {
    shown();
    // Copied, so it can be requested again after the model has changed. The assertion below guards
    // the assumption that the last entry is the one with a local copy.
    const ArchiveGame local = model->archiveGames().back();
    ASSERT_TRUE(local.localItem);
    model->requestLaunch(local);
    settle();
    LaunchCheckSheet* sheet = view->launchCheckSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->reject();
    settle();
    EXPECT_FALSE(model->state().launchCandidate);
    EXPECT_EQ(view->launchCheckSheet(), nullptr);
    EXPECT_TRUE(calls.empty());

    // The model clearing its candidate (its launch) closes the sheet.
    model->requestLaunch(local);
    settle();
    ASSERT_NE(view->launchCheckSheet(), nullptr);
    model->launchCheckLaunch();
    settle();
    EXPECT_EQ(view->launchCheckSheet(), nullptr);
    EXPECT_EQ(calls, std::vector<std::string>{"loadLocal:Local One"});

    // Its runtime help closes it and shows the runtimes, where there is no inspector.
    model->requestLaunch(model->archiveGames().front());
    settle();
    ASSERT_NE(view->launchCheckSheet(), nullptr);
    model->launchCheckShowRuntimeHelp();
    settle();
    EXPECT_EQ(view->launchCheckSheet(), nullptr);
    EXPECT_EQ(view->detail()->currentWidget(), view->scrollArea(ArchiveSection::runtimes));
    EXPECT_FALSE(shows(view->inspector()));
    // Still only the load from the second part: asking for help launches nothing.
    EXPECT_EQ(calls.size(), 1u);
}

// Smaller than its toolbar and columns can be (a screen smaller than any the window is made for), the browser
// scrolls them, and a control the keyboard's focus reaches comes into view.
TEST_F(ArchiveView, AViewSmallerThanItsFrameScrollsItAndTheFocusedControlComesIntoView) {
    shown();
    view->resize(420, 260);
    view->activateWindow();
    // Qt gives a widget keyboard focus only in the active window, so the focus step below depends
    // on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), window_wait_ms));
    settle();
    QScrollArea* outer = view->frameScroll();
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->geometry(), view->rect());
    EXPECT_TRUE(outer->horizontalScrollBar()->isVisible()) << "the toolbar is wider than 420";
    QWidget* connection = toolbar().connectionButton();
    // Translates the button into the viewport's coordinates and asks for the whole rectangle, so a
    // button cut off at the edge counts as out of view.
    const auto inView = [&] {
        const QRect there(connection->mapTo(outer->viewport(), QPoint(0, 0)), connection->size());
        return outer->viewport()->rect().contains(there);
    };
    ASSERT_FALSE(inView()) << "the last control of the toolbar starts out of view";
    // Given the reason that the Tab key would give, to stand for a user moving through the
    // controls by keyboard.
    connection->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_TRUE(inView());
    // Back at its design size nothing scrolls.
    view->resize(1280, 820);
    settle();
    EXPECT_FALSE(outer->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(outer->verticalScrollBar()->isVisible());
}

// The command is more than a toggle. Outside the game sections it goes to the library and opens
// the inspector, even though the wish was off; within the library it switches between open and
// closed.
TEST_F(ArchiveView, TheInspectorMenuCommandFromRuntimesShowsTheLibraryWithItsInspector) {
    shown();
    QTest::mouseClick(toolbar().inspectorToggle(), Qt::LeftButton); // closed in the library
    model->selectSection(ArchiveSection::runtimes);
    settle();
    ASSERT_FALSE(shows(view->inspector()));
    post(application_notifications::toggleLibraryInspector);
    EXPECT_EQ(model->state().selectedSection, ArchiveSection::library);
    EXPECT_EQ(view->detail()->currentWidget(), view->scrollArea(ArchiveSection::library));
    EXPECT_TRUE(shows(view->inspector()));
    EXPECT_EQ(view->designMinimumSize(), QSize(1100, 720));
    EXPECT_EQ(toolbar().inspectorToggle()->toolTip(), "隐藏检查器");
    // Again, in the library: it hides.
    post(application_notifications::toggleLibraryInspector);
    EXPECT_FALSE(shows(view->inspector()));
    EXPECT_EQ(toolbar().inspectorToggle()->toolTip(), "显示检查器");
}

TEST_F(ArchiveView, TheSearchMenuCommandFromDownloadsFocusesTheSearchField) {
    shown();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), window_wait_ms));
    model->selectSection(ArchiveSection::downloads);
    // Puts the focus elsewhere first, so that finding it in the search field afterwards can only
    // be the command's doing.
    view->sidebar()->sectionList()->setFocus();
    settle();
    ASSERT_FALSE(toolbar().searchField()->hasFocus());
    post(application_notifications::focusLibrarySearch);
    EXPECT_EQ(view->detail()->currentWidget(), view->scrollArea(ArchiveSection::library));
    EXPECT_TRUE(toolbar().searchField()->hasFocus());
    // Focus leaving the field is the model's too.
    view->sidebar()->sectionList()->setFocus();
    // The field tells the model when it loses focus; otherwise the model would go on believing
    // that the search is focused.
    settle();
    EXPECT_FALSE(model->state().isSearchFocused);
}

// A drag changes only the splitter, so the view has to turn the collapsed column into the model's
// wish. The minimum width then falls from 1100 to 800, as it does after a click on the toggle.
TEST_F(ArchiveView, DraggingTheInspectorShutStoresThatItIsClosed) {
    shown();
    QSplitter* splitter = view->splitter();
    // A splitter's handle stands before the widget of the same index, so handle 2 is the one
    // between the detail and the inspector, which is widget 2.
    QSplitterHandle* handle = splitter->handle(2);
    ASSERT_TRUE(shows(view->inspector()));
    const QPoint start = handle->rect().center();
    const QPoint end = start + QPoint(splitter->width(), 0); // past the window's right edge
    QMouseEvent press(QEvent::MouseButtonPress, start, handle->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(handle, &press);
    // In a move no button has changed, hence NoButton first, but the left one is still held. The
    // release below is the reverse: the left button changed and none remains held.
    QMouseEvent move(QEvent::MouseMove, end, handle->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(handle, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, end, handle->mapToGlobal(end), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(handle, &release);
    settle();
    EXPECT_FALSE(model->state().isInspectorPresented);
    EXPECT_FALSE(shows(view->inspector()));
    EXPECT_EQ(view->designMinimumSize(), QSize(800, 720));

    // The toggle brings it back at a usable width.
    QTest::mouseClick(toolbar().inspectorToggle(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(shows(view->inspector()));
    // The collapse left this column at width 0, so reopening has to assign a width rather than
    // restore the last one. An index that does not exist would read as 0 and fail here too.
    EXPECT_GE(splitter->sizes().value(2), 300);
}

TEST_F(ArchiveView, TheSidebarListsTheSectionsAndChoosingOneShowsItsPane) {
    shown();
    QListWidget* list = view->sidebar()->sectionList();
    std::vector<std::string> titles;
    for (int row = 0; row < list->count(); ++row) titles.push_back(list->item(row)->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"游戏库", "继续游玩", "下载", "运行环境", "设置"}));
    // Item rectangles are in the viewport's coordinates, so the click goes to the viewport. Row 4,
    // the fifth, is the settings section.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(4)).center());
    settle();
    EXPECT_EQ(model->state().selectedSection, ArchiveSection::settings);
    EXPECT_EQ(view->detail()->currentWidget(), view->scrollArea(ArchiveSection::settings));
    EXPECT_EQ(view->sidebar()->countLabel()->text(), "本地 1 个 · 游戏库 1 个");
    EXPECT_TRUE(view->sidebar()->cacheLabel()->text().startsWith("缓存 "));
}

// The recorder does not fill the catalogue, so it is still empty at the second showing and the
// start-up task reloads again, taking the count from 1 to 2. The section, too, goes back to the
// library.
TEST_F(ArchiveView, EachShowingStartsAfreshAndHidingEndsTheShowing) {
    inputs.catalogGames.clear();
    inputs.serverURL = "http://server.test";
    shown();
    EXPECT_TRUE(model->isShown());
    EXPECT_EQ(recorder.count("refresh"), 1u) << "the start-up task reloads an empty catalogue";
    EXPECT_TRUE(model->state().selectedGameID);
    model->selectSection(ArchiveSection::settings);
    settle();
    view->hide();
    settle();
    EXPECT_FALSE(model->isShown());
    post(application_notifications::focusLibrarySearch);
    EXPECT_EQ(model->state().selectedSection, ArchiveSection::settings) << "no showing, no menu commands";
    view->show();
    settle();
    EXPECT_TRUE(model->isShown());
    EXPECT_EQ(model->state().selectedSection, ArchiveSection::library);
    EXPECT_EQ(view->detail()->currentWidget(), view->scrollArea(ArchiveSection::library));
    EXPECT_EQ(recorder.count("refresh"), 2u);
}

// Under a light palette the detail area has a colour of its own, not the palette's grey of 236;
// under a dark one it takes the palette's window colour unchanged. The second palette is set while
// the view is on screen, so it must also react to the change.
TEST_F(ArchiveView, TheDetailBackgroundFollowsTheApplicationsAppearance) {
    QPalette light = QApplication::palette();
    light.setColor(QPalette::Window, QColor(236, 236, 236));
    light.setColor(QPalette::WindowText, Qt::black);
    QApplication::setPalette(light);
    shown();
    // In the window the browser is a child, as here.
    QWidget host;
    view->setParent(&host);
    host.resize(1280, 820);
    host.show();
    // Changing a widget's parent hides it, so it has to be shown again after its host.
    view->show();
    settle();
    ASSERT_TRUE(view->isVisible());
    auto detailColour = [&] { return view->scrollArea(ArchiveSection::library)->viewport()->palette().color(QPalette::Window); };
    EXPECT_EQ(detailColour(), QColor::fromRgbF(0.984f, 0.98f, 0.969f));

    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(30, 30, 32));
    dark.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(dark);
    settle();
    EXPECT_EQ(detailColour(), QColor(30, 30, 32));
    EXPECT_EQ(view->palette().color(QPalette::Window), QColor(30, 30, 32));
    // A parent deletes its children, but the fixture's pointer owns the view. Taking it out before
    // the host goes out of scope prevents it from being deleted twice.
    view->setParent(nullptr);
}

// A long download list builds its rows as the user scrolls towards them; scrolling to the end reaches every
// item, in the list's order.
TEST_F(ArchiveView, TheDownloadsListBuildsItsRowsAsTheyAreScrolledTo) {
    // Two full batches and part of a third, so that one batch cannot cover the list and the last
    // one is incomplete.
    const std::size_t count = ArchiveDownloadsContent::rowBatch * 2 + 30;
    inputs.localItems.clear();
    // The dates rise with the index while the list shows the newest first, so the rows come out
    // reversed: the first is the item numbered count - 1 and the last is "Server 0".
    for (std::size_t i = 0; i < count; ++i)
        inputs.localItems.push_back(library_item("Server " + std::to_string(i), ConsoleKind::nes,
                                                 static_cast<std::int64_t>(1000 + i), static_cast<double>(i)));
    auto& v = shown();
    model->selectSection(ArchiveSection::downloads);
    settle();
    auto* pane = dynamic_cast<ArchiveDownloadsContent*>(v.pane(ArchiveSection::downloads));
    ASSERT_NE(pane, nullptr);
    // Reads the rows from the layout, in its order. Entries that are not widgets, or have another
    // object name, are passed over, so only finished rows are counted.
    const auto titles = [&] {
        std::vector<std::string> shown;
        QLayout* rows = pane->list()->layout();
        for (int i = 0; i < rows->count(); ++i)
            if (QWidget* row = rows->itemAt(i)->widget(); row && row->objectName() == "DownloadRow")
                shown.push_back(row->findChild<QLabel*>("DownloadTitle")->text().toStdString());
        return shown;
    };
    const std::size_t first = titles().size();
    EXPECT_GE(first, ArchiveDownloadsContent::rowBatch);
    EXPECT_LT(first, count) << "rows far below the screen wait";

    QScrollBar* bar = v.scrollArea(ArchiveSection::downloads)->verticalScrollBar();
    // New rows make the content taller, so the maximum is read anew each time. The limit of 20
    // rounds lets a list that stops growing fail the size check below instead of looping forever.
    for (int i = 0; i < 20 && titles().size() < count; ++i) {
        bar->setValue(bar->maximum());
        settle();
    }
    const auto all = titles();
    ASSERT_EQ(all.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(all[i], "Server " + std::to_string(count - 1 - i)) << i;
}
