// The window on screens of several sizes, each its own X server under openbox: a window process of this test
// (the real application and window) opens there, at its first start and again over the size a larger screen
// left in its settings; the window with its frame must lie on the screen, and every shown button, field and list
// item of the library must come wholly into sight and take a real click. And a maximised window stays maximised
// from the workspace to the library and back to a game.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/OpenboxDisplay.h"
#include "app/ScreenPixels.h"
#include "app/WindowTestSupport.h"
#include "platform/Json.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "server/BramblecastCredentialStore.h"
#include "views/archive/ArchiveGameListView.h"
#include "views/archive/ArchiveSidebar.h"
#include "views/archive/CuratedArchiveModel.h"
#include "views/archive/LaunchCheckSheet.h"
#include "views/game-screen/FullScreenGameView.h"

extern char** environ;

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* windowRole = "VESTARI_TEST_SCREEN_WINDOW"; // the folder of a window process
constexpr const char* frameKey = VestariMainWindow::frameKey;

const fs::path counter = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "counter.nes";

// The window process: this test again, alone, on the display of the screen it is to open on.
std::unique_ptr<ChildProcess> startWindowProcess(const fs::path& folder) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (const auto equals = text.find('='); equals != std::string::npos)
            env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // What an earlier test of this process left in its environment is none of this window's.
    std::erase_if(env, [](const auto& entry) { return entry.first.rfind("VESTARI_", 0) == 0; });
    env[windowRole] = folder.string();
    env["HOME"] = folder.string();
    env["XDG_DATA_HOME"] = (folder / "data").string();
    env["XDG_CONFIG_HOME"] = (folder / "config").string();
    env["XDG_CACHE_HOME"] = (folder / "cache").string();
    env["VESTARI_APP_SUPPORT_DIRECTORY"] = (folder / "library").string();
    env["SDL_AUDIODRIVER"] = "dummy";
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (folder / "no-bus").string();
    env.erase("VESTARI_AUTORUN_ROM_PATH");
    env.erase("QT_QPA_PLATFORM");
    ProcessOptions options;
    options.executable = fs::read_symlink("/proc/self/exe");
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    options.arguments = {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
    options.environment = env;
    options.stdoutPath = folder / "log";
    options.stderrPath = folder / "log";
    return ChildProcess::spawn(options);
}

// Runs a window process to its end; its status and its log.
std::pair<std::optional<int>, std::string> runWindowProcess(const fs::path& folder) {
    auto child = startWindowProcess(folder);
    const bool ended = spin_until([&] { return !child->isRunning(); }, 240000);
    if (!ended) child->terminate();
    child->wait();
    return {ended ? child->exitStatus() : std::nullopt, read_text(folder / "log")};
}

QRect onScreen(QWidget* widget, QRect part) { return {widget->mapToGlobal(part.topLeft()), part.size()}; }

// The part of the widget's rectangle that every widget around it leaves in sight, on the screen.
QRect inSight(QWidget* widget, QRect part) {
    QRect seen = onScreen(widget, part);
    for (QWidget* around = widget; around; around = around->parentWidget()) seen &= onScreen(around, around->rect());
    return seen;
}

// A control of the library: a widget, or one item of a list (its rectangle in the list's viewport).
struct Control {
    QPointer<QWidget> widget;
    QRect part;
    std::string name;
    QPointer<QAbstractItemView> list;
    QPersistentModelIndex item;
};

std::string describe(QWidget* widget) {
    QString text;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    if (text.isEmpty()) text = widget->accessibleName();
    if (text.isEmpty()) text = widget->toolTip();
    return (QString(widget->metaObject()->className()) + " " + widget->objectName() + " \"" + text + "\"").toStdString();
}

// An item as its list draws it: a card or a row of the games (the row's divider and the viewport's spare pixel
// past the edge left out), else the item's rectangle.
QRect itemRect(QAbstractItemView* list, const QModelIndex& index) {
    if (auto* games = dynamic_cast<ArchiveGameListView*>(list)) return games->entryRect(index).toAlignedRect() & games->rect();
    return list->visualRect(index);
}

// Every button, field, picker and list item the library shows now.
std::vector<Control> shownControls(QWidget* browser) {
    std::vector<Control> controls;
    for (QWidget* child : browser->findChildren<QWidget*>()) {
        if (!child->isVisible()) continue;
        // A field's own clear button shows only over typed text; a scroll bar's arrows are no control of ours.
        if (qobject_cast<QLineEdit*>(child->parentWidget())) continue;
        if (auto* list = qobject_cast<QAbstractItemView*>(child)) {
            QAbstractItemModel* model = list->model();
            for (int row = 0; model && row < model->rowCount(); ++row) {
                const QModelIndex index = model->index(row, 0);
                const QRect rect = itemRect(list, index);
                if (rect.isEmpty()) continue;
                controls.push_back({list->viewport(), rect,
                                    describe(list) + " item " + index.data().toString().toStdString(), list, index});
            }
            continue;
        }
        const bool control = qobject_cast<QAbstractButton*>(child) || qobject_cast<QLineEdit*>(child) ||
                             qobject_cast<QComboBox*>(child) || qobject_cast<QAbstractSpinBox*>(child);
        // A picker's or a spin box's own field is a part of it.
        const bool part = qobject_cast<QComboBox*>(child->parentWidget()) || qobject_cast<QAbstractSpinBox*>(child->parentWidget());
        if (control && !part) controls.push_back({child, child->rect(), describe(child), nullptr, {}});
    }
    return controls;
}

// As a hand on the scroll bars does: each scroll area around the part, the innermost first, scrolled until the
// part lies in its view where it can.
void scrollIntoSight(QWidget* widget, QRect part) {
    for (QWidget* up = widget; up; up = up->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(up->parentWidget());
        if (!area || up != area->viewport()) continue;
        QWidget* viewport = area->viewport();
        const QRect there(widget->mapTo(viewport, part.topLeft()), part.size());
        for (auto [bar, start, length, room] :
             {std::tuple{area->verticalScrollBar(), there.top(), there.height(), viewport->height()},
              std::tuple{area->horizontalScrollBar(), there.left(), there.width(), viewport->width()}}) {
            if (start < 0 || length > room) bar->setValue(bar->value() + start);
            else if (start + length > room) bar->setValue(bar->value() + start + length - room);
        }
        QCoreApplication::processEvents();
    }
}

// Clicks that reach the application are kept from the widgets and noted: a real click can then land on every
// control without opening its menu or sheet.
class ClickCatcher final : public QObject {
public:
    ClickCatcher() { qApp->installEventFilter(this); }
    ~ClickCatcher() override { qApp->removeEventFilter(this); }
    QPointer<QWidget> pressed;
    QPoint at;
    int presses = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) return false;
        // A second click on the same place comes as a double click.
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            pressed = widget;
            at = static_cast<QMouseEvent*>(event)->position().toPoint();
            ++presses;
        }
        return true;
    }
};

struct Measures {
    ScreenBox frame, area;
    std::pair<int, int> client{0, 0};
    std::optional<std::pair<int, int>> minimum;
    int controls = 0;
    int focused = 0; // of them out of sight until they took the focus
};

std::string text(const ScreenBox& b) {
    return std::to_string(b.width) + "×" + std::to_string(b.height) + " at " + std::to_string(b.x) + "," + std::to_string(b.y);
}

// What the window process checks of the library, in each of its sections (or only in the library's) and in both
// layouts.
void checkEveryControl(VestariMainWindow& window, EmulatorAppView& view, const ScreenBox& area, bool librarySectionOnly,
                       int& checked, int& focused) {
    CuratedArchiveView* browser = view.archiveView();
    ASSERT_NE(browser, nullptr);
    const auto sectionList = browser->sidebar()->findChild<QAbstractItemView*>("ArchiveSectionList");
    ASSERT_NE(sectionList, nullptr);
    struct Pass {
        ArchiveSection section;
        ArchiveLayout layout;
    };
    const Pass passes[] = {{ArchiveSection::library, ArchiveLayout::grid},  {ArchiveSection::library, ArchiveLayout::list},
                           {ArchiveSection::continuePlaying, ArchiveLayout::list}, {ArchiveSection::downloads, ArchiveLayout::list},
                           {ArchiveSection::runtimes, ArchiveLayout::list},  {ArchiveSection::settings, ArchiveLayout::list}};
    for (const Pass& pass : passes) {
        if (librarySectionOnly && pass.section != ArchiveSection::library) continue;
        const std::string section(archive_section::rawValue(pass.section));
        SCOPED_TRACE(section + (pass.section == ArchiveSection::library ? std::string(" ") + std::string(archive_layout::rawValue(pass.layout)) : ""));
        // As the user gets there: the section's row in the sidebar, the layout's button in the toolbar.
        if (browser->model().state().selectedSection != pass.section) {
            const int row = static_cast<int>(pass.section);
            const QModelIndex index = sectionList->model()->index(row, 0);
            scrollIntoSight(sectionList->viewport(), sectionList->visualRect(index));
            real_click(sectionList->viewport(), sectionList->visualRect(index).center());
            ASSERT_TRUE(spin_until([&] { return browser->model().state().selectedSection == pass.section; }))
                << "a click on the section's row";
        }
        if (browser->model().state().layout != pass.layout && pass.section == ArchiveSection::library) {
            QWidget* button = browser->toolbar()->layoutButton(pass.layout);
            scrollIntoSight(button, button->rect());
            real_click(button);
            ASSERT_TRUE(spin_until([&] { return browser->model().state().layout == pass.layout; })) << "the layout button";
        }
        browser->refreshNow();
        QCoreApplication::processEvents();
        const std::vector<Control> controls = shownControls(browser);
        EXPECT_GE(controls.size(), 8u);
        const QRect client(window.mapToGlobal(QPoint(0, 0)), window.size());
        const QRect screen(area.x, area.y, area.width, area.height);
        ClickCatcher catcher;
        for (const Control& control : controls) {
            if (!control.widget || !control.widget->isVisible()) continue;
            QRect part = control.list ? itemRect(control.list, control.item) : control.widget->rect();
            // The keyboard's way first: a control that takes the focus comes into view by itself.
            const bool focusable = !control.list && (control.widget->focusPolicy() & Qt::TabFocus) && control.widget->isEnabled();
            if (focusable && inSight(control.widget, part) != onScreen(control.widget, part)) {
                control.widget->setFocus(Qt::TabFocusReason);
                QCoreApplication::processEvents();
                ++focused;
                EXPECT_EQ(inSight(control.widget, part), onScreen(control.widget, part))
                    << control.name << " took the focus out of sight";
            }
            scrollIntoSight(control.widget, part);
            if (control.list) part = itemRect(control.list, control.item);
            const QRect shown = onScreen(control.widget, part);
            ++checked;
            EXPECT_EQ(inSight(control.widget, part), shown) << control.name << " is never whole in sight";
            EXPECT_TRUE(client.contains(shown)) << control.name << " lies past the window";
            EXPECT_TRUE(screen.contains(shown)) << control.name << " lies past the screen";
            // The real pointer's click lands on it.
            const int before = catcher.presses;
            const QPoint centre = shown.center();
            XServerScreen().click(centre.x(), centre.y());
            if (!spin_until([&] { return catcher.presses > before; }, 5000)) {
                ADD_FAILURE() << control.name << " takes no click at " << centre.x() << "," << centre.y();
                continue;
            }
            const bool onIt = catcher.pressed &&
                              (catcher.pressed == control.widget || control.widget->isAncestorOf(catcher.pressed));
            EXPECT_TRUE(onIt) << control.name << ": the click went to "
                              << (catcher.pressed ? describe(catcher.pressed) : std::string("nothing"));
            if (onIt && control.list) {
                const QPoint inViewport = catcher.pressed->mapTo(control.widget, catcher.at);
                EXPECT_EQ(control.list->indexAt(inViewport), QModelIndex(control.item)) << control.name;
            }
        }
    }
}

// The window process of the first test: opens the window, waits until the window manager has placed it, then
// checks and measures.
void openAndCheckTheLibrary(const fs::path& folder) {
    qt_application(true);
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"));
    BramblecastCredentialStore::resetForTesting();
    UserDefaults defaults(UserDefaults::defaultFilePath());
    const auto stored = VestariMainWindow::storedFrame(defaults);
    VestariApp app;
    VestariMainWindow* window = app.openMainWindow(defaults);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, window_wait_ms));
    EmulatorAppView& view = *window->appView();
    // A library of a dozen games: more than one screen of cards.
    const Bytes bytes = read_file(counter);
    for (int i = 1; i <= 12; ++i) {
        Bytes copy = bytes;
        copy.back() = static_cast<std::uint8_t>(i);
        const fs::path game = folder / "games" / ("Game " + std::to_string(i) + ".nes");
        write_file(game, copy);
        view.importPlayableROM(game);
    }
    ASSERT_TRUE(window_manager_round_trip());
    const ScreenBox area = work_area();
    Measures m;
    m.area = area;
    const auto placed = [&] {
        QCoreApplication::processEvents();
        const auto frame = framed_geometry(window->winId());
        if (frame) m.frame = *frame;
        return frame && area.contains(*frame) && window_manager_round_trip();
    };
    EXPECT_TRUE(spin_until(placed)) << "the window with its frame, " << text(m.frame) << ", lies past the screen's area " << text(area);
    // Qt's view of it agrees.
    EXPECT_TRUE(window->screen()->availableGeometry().contains(window->frameGeometry()))
        << window->frameGeometry().width() << "×" << window->frameGeometry().height();
    m.client = {window->width(), window->height()};
    const int frameWidth = m.frame.width - window->width(), frameHeight = m.frame.height - window->height();
    // Where the screen has room the window keeps its size: the design one, or the one the user left.
    const std::pair<int, int> wanted = stored ? std::pair{stored->width, stored->height}
                                              : std::pair{VestariMainWindow::defaultWidth, VestariMainWindow::defaultHeight};
    if (wanted.first + frameWidth <= area.width) {
        EXPECT_EQ(window->width(), wanted.first);
    } else {
        EXPECT_GE(m.frame.width, area.width - 16) << "the window uses the screen's width";
    }
    if (wanted.second + frameHeight <= area.height) {
        EXPECT_EQ(window->height(), wanted.second);
    } else {
        EXPECT_GE(m.frame.height, area.height - 48) << "the window uses the screen's height";
    }
    if (stored && stored->width + frameWidth <= area.width && stored->height + frameHeight <= area.height) {
        EXPECT_EQ(m.frame.x, stored->x);
        EXPECT_EQ(m.frame.y, stored->y);
    }
    // Its least size, as the window manager is asked for it, fits the screen too: the design's where it can.
    m.minimum = requested_minimum(window->winId());
    ASSERT_TRUE(m.minimum.has_value());
    EXPECT_LE(m.minimum->first + frameWidth, area.width);
    EXPECT_LE(m.minimum->second + frameHeight, area.height);
    const int menu = window->menuBar()->height();
    if (1100 + frameWidth <= area.width) {
        EXPECT_EQ(m.minimum->first, 1100);
    }
    if (720 + menu + frameHeight <= area.height) {
        EXPECT_EQ(m.minimum->second, 720 + menu);
    }

    // A restart shows the same controls in another window size: the library's section is checked again.
    checkEveryControl(*window, view, area, stored.has_value(), m.controls, m.focused);
    std::ofstream(folder / "measures") << text(m.frame) << "|" << m.client.first << "×" << m.client.second << "|"
                                       << (m.minimum ? std::to_string(m.minimum->first) + "×" + std::to_string(m.minimum->second) : "none")
                                       << "|" << m.controls << "|" << m.focused << "\n";
    app.closeMainWindow();
}

} // namespace

TEST(HalcyraScreenSizes, theLibraryOpensOnItsScreenAndEachControlComesIntoSightAndTakesAClick) {
    if (const char* folder = std::getenv(windowRole)) {
        openAndCheckTheLibrary(folder);
        return;
    }
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    ASSERT_TRUE(fs::exists(counter)) << "the cc65 cartridge " << counter << " was not built";
    struct Row {
        const char* screen;
        int width, height;
        // What a restart finds in the settings: the place and size another (larger) screen left.
        StoredWindowFrame saved;
    };
    const Row rows[] = {
        {"1366x768", 1366, 768, {-40, 20, 1666, 968, false}},
        {"1024x600", 1024, 600, {30, 30, 1324, 800, false}},
        {"800x600", 800, 600, {200, 150, 1100, 800, false}},
        // The control: everything fits, so the design size, and then the stored frame, come back exactly.
        {"1920x1080", 1920, 1080, {100, 80, 1500, 900, false}},
    };
    std::ostringstream table;
    table << "screen | start | frame on the screen | inside | least size | controls clicked | of them brought by the focus\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.screen);
        OpenboxDisplay display(row.screen);
        ASSERT_TRUE(display.ready()) << "openbox never took the display";
        TempDir dir;
        for (const char* start : {"first", "restart"}) {
            SCOPED_TRACE(start);
            const fs::path folder = dir.path() / start;
            fs::create_directories(folder / "config" / "Vestari");
            const fs::path settings = folder / "config" / "Vestari" / "defaults.json";
            if (std::string(start) == "restart") {
                // The first start kept where its window stood; a restart finds a larger one instead.
                const Json first = json_parse(read_text(dir.path() / "first" / "config" / "Vestari" / "defaults.json"));
                ASSERT_TRUE(first.contains(frameKey)) << first.dump();
                EXPECT_TRUE(first[frameKey]["width"].is_number_integer()) << first.dump();
                const StoredWindowFrame& s = row.saved;
                write_file(settings, Json{{frameKey, Json{{"x", s.x}, {"y", s.y}, {"width", s.width}, {"height", s.height},
                                                         {"maximized", s.maximized}}}}
                                         .dump());
            }
            const auto [status, log] = runWindowProcess(folder);
            EXPECT_EQ(status, std::optional<int>(0)) << log;
            std::string measured = "(none)";
            EXPECT_TRUE(fs::exists(folder / "measures")) << "the window process went through every step: " << log;
            if (fs::exists(folder / "measures")) measured = read_text(folder / "measures");
            while (!measured.empty() && measured.back() == '\n') measured.pop_back();
            std::string cells;
            for (char c : measured) cells += c == '|' ? std::string(" | ") : std::string(1, c);
            table << row.screen << " | " << start << " | " << cells << (status == 0 ? "" : "  FAILED") << "\n";
        }
    }
    std::cout << table.str();
    RecordProperty("screens", table.str());
}

namespace {

bool maximisedInXAndQt(VestariMainWindow& window, std::string& state) {
    QCoreApplication::processEvents();
    const auto names = net_wm_state(window.winId());
    state.clear();
    for (const auto& name : names) state += name + " ";
    const auto has = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    state += "Qt " + std::to_string(int(window.windowState()));
    return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ") &&
           (window.windowState() & Qt::WindowMaximized);
}

// The window process of the second test.
void maximisedFromTheWorkspaceToTheLibraryAndBack() {
    qt_application(true);
    IsolatedWindow isolated;
    ASSERT_TRUE(play_counting_cartridge(isolated));
    VestariMainWindow& window = *isolated.window;
    EmulatorAppView& view = *isolated.view;
    const ScreenBox area = work_area();
    // As a user comes to the workspace: out of the system's full screen with Escape, then the player's Exit.
    const auto leavePlayer = [&] {
        FullScreenGameView* full = view.fullScreenView();
        ASSERT_TRUE(spin_until([&] { return window.isFullScreen(); })) << "the player takes the screen";
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Escape);
        ASSERT_TRUE(spin_until([&] { return !window.isFullScreen() && full->controlsBar()->isVisible(); }));
        real_click(full->exitButton());
        ASSERT_TRUE(spin_until([&] { return view.workspaceHeader()->isVisible() && view.homeButton()->isVisible(); }));
    };
    leavePlayer();
    // The workspace after the player lies on the screen, its frame too.
    ScreenBox frame;
    EXPECT_TRUE(spin_until([&] {
        QCoreApplication::processEvents();
        if (const auto f = framed_geometry(window.winId())) frame = *f;
        return area.contains(frame) && window_manager_round_trip();
    })) << "the workspace's window, " << text(frame) << ", lies past the screen " << text(area);

    // Maximised by the user, as the title bar's button does.
    ASSERT_TRUE(request_maximised(window.winId()));
    std::string state;
    ASSERT_TRUE(spin_until([&] { return maximisedInXAndQt(window, state); })) << state;
    // After each move the window manager has handled what the window asked of it, and the window still fills the
    // screen's area.
    const auto stillMaximised = [&](const char* where) {
        ASSERT_TRUE(window_manager_round_trip());
        EXPECT_TRUE(spin_until([&] { return maximisedInXAndQt(window, state); })) << where << ": " << state;
        const auto f = framed_geometry(window.winId());
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->width, area.width) << where;
        EXPECT_TRUE(area.contains(*f)) << where << ": " << text(*f);
    };
    stillMaximised("the workspace");

    // Home: the library, with the least size it asks of the window manager.
    real_click(view.homeButton());
    ASSERT_TRUE(spin_until([&] { return view.archiveView() && view.archiveView()->isVisible(); }));
    ASSERT_TRUE(spin_until([&] {
        return requested_minimum(window.winId()) == std::pair{window.minimumWidth(), window.minimumHeight()};
    }));
    stillMaximised("the library after Home");

    // Back to a game, as the library starts one: the inspector's button, then the launch check's.
    QPushButton* play = nullptr;
    ASSERT_TRUE(spin_until([&] {
        for (auto* button : view.archiveView()->inspector()->findChildren<QPushButton*>())
            if (button->isVisible() && button->isEnabled() && button->text() == QString("开始游戏")) play = button;
        return play != nullptr;
    }));
    real_click(play);
    LaunchCheckSheet* sheet = nullptr;
    ASSERT_TRUE(spin_until([&] { return (sheet = view.archiveView()->launchCheckSheet()) && sheet->isVisible(); }));
    ASSERT_TRUE(spin_until([&] { return sheet->primaryButton()->isVisible(); }));
    real_click(sheet->primaryButton());
    ASSERT_TRUE(spin_until([&] { return isolated.app.session().status()->isRunning(); }))
        << isolated.app.session().status()->displayText();
    leavePlayer();
    stillMaximised("the workspace after the player");
    real_click(view.homeButton());
    ASSERT_TRUE(spin_until([&] { return view.archiveView() && view.archiveView()->isVisible(); }));
    stillMaximised("the library again");
    write_file(fs::path(std::getenv(windowRole)) / "done", std::string("done"));
}

} // namespace

// On an 800 × 600 screen (the window's minimum in the library used to be taller than it): Home from a maximised
// workspace, a game started again from the library, the player left: maximised each time, in X and in Qt.
TEST(HalcyraScreenSizes, aMaximisedWindowStaysMaximisedFromTheWorkspaceToTheLibraryAndBackToAGame) {
    if (std::getenv(windowRole)) {
        maximisedFromTheWorkspaceToTheLibraryAndBack();
        return;
    }
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (run it through tools/run-tests, which starts Xvfb)";
    ASSERT_TRUE(fs::exists(counter)) << "the cc65 cartridge " << counter << " was not built";
    ASSERT_TRUE(fs::exists(nestopiaCorePath)) << "no Nestopia: tools/install-deps";
    OpenboxDisplay display("800x600");
    ASSERT_TRUE(display.ready()) << "openbox never took the display";
    TempDir dir;
    const auto [status, log] = runWindowProcess(dir.path());
    EXPECT_EQ(status, std::optional<int>(0)) << log;
    EXPECT_TRUE(fs::exists(dir.path() / "done")) << "the window process went through every step: " << log;
}
