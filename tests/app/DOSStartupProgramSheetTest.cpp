/*
 * Tests the choice of a DOS game's startup program, first in the model alone and then through the
 * sheet shown over a window. The model sorts candidates, merges those found in the workspace
 * folder with those in the game's profile, and holds the selected path. The sheet shows that
 * model; starting passes the selection through the store to the recording session, which notes
 * either a loaded game or a reported error. The pending item in the shared state is cleared by a
 * launch or a cancel, but stays after a refusal. Workspace files must exist before the sheet is
 * presented for it to list them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <fstream>

#include "app/LaunchTestSupport.h"
#include "app/QtTestApplication.h"
#include "app/WindowTestSupport.h"
#include "app/WindowSheets.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/UserDefaults.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "support/TestSupport.h"
#include "views/launch-sheets/DOSStartupProgramSheet.h"

using namespace vestari;
namespace fs = std::filesystem;
using M = DOSStartupProgramModel;

namespace {

// Reduces candidates to their paths in the same order, so one vector comparison checks both
// content and sorting.
std::vector<std::string> paths(const std::vector<DOSLaunchCandidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& c : candidates) out.push_back(c.path);
    return out;
}

ROMItem dosItem(std::vector<DOSLaunchCandidate> candidates, std::optional<std::string> entry = std::nullopt) {
    ROMItem item = ROMItem::make("Star Quest", ConsoleKind::dos, "DOS/1/star/star.zip", 1);
    // The profile is optional, so it has to be created before its fields can be filled in.
    item.dosLaunchProfile = DOSLaunchProfile{};
    item.dosLaunchProfile->candidates = std::move(candidates);
    item.dosLaunchProfile->entryFile = std::move(entry);
    return item;
}

} // namespace

TEST(DOSStartupProgramModel, candidatesSortBestFirst) {
    // A lower priority number sorts first: START.BAT has 0, GAME.EXE has 3 and SETUP.EXE, a
    // utility, has 4. The folder in front of START.BAT does not hold it back.
    EXPECT_EQ(paths(M::sortedCandidates({{"SETUP.EXE", "exe"}, {"GAME.EXE", "exe"}, {"GAME\\START.BAT", "bat"},
                                         {"INSTALL.BAT", "bat"}})),
              (std::vector<std::string>{"GAME\\START.BAT", "INSTALL.BAT", "GAME.EXE", "SETUP.EXE"}));
    struct Case {
        DOSLaunchCandidate candidate;
        int priority;
        bool utility;
    };
    // Ordinary programs rank .bat 0, .com 2 and .exe 3. A utility drops to 1 as a batch file and
    // to 4 otherwise, so RESETUP.BAT still comes before GAME.COM. The kind text counts too:
    // GAME.EXE is a utility when its kind is "mouse driver". AUTOEXEC.BAT is not one.
    const Case cases[] = {
        {{"DRIVERS/MOUSE.COM", "com"}, 4, true},
        {{"BIN/PLAY.EXE", "exe"}, 3, false},
        {{"BIN/RUN.BAT", "bat"}, 0, false},
        {{"GAME.EXE", "mouse driver"}, 4, true},
        {{"RESETUP.BAT", "bat"}, 1, true},
        {{"SOUNDSET.EXE", "exe"}, 4, true},
        {{"AUTOEXEC.BAT", "bat"}, 0, false},
        {{"TOOLS\\FLI.EXE", "exe"}, 4, true},
        {{"GAME.COM", "com"}, 2, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(M::candidatePriority(c.candidate), c.priority) << c.candidate.path << " " << c.candidate.kind;
        EXPECT_EQ(M::isUtilityPath(c.candidate.path, c.candidate.kind), c.utility) << c.candidate.path;
    }
    // Equal priorities: names by value and without regard to case; equal names keep their order.
    EXPECT_EQ(paths(M::sortedCandidates({{"GAME10.EXE", "exe"}, {"Beta.exe", "exe"}, {"GAME2.EXE", "exe"},
                                         {"alpha.exe", "exe"}})),
              (std::vector<std::string>{"alpha.exe", "Beta.exe", "GAME2.EXE", "GAME10.EXE"}));
    // The two names differ only in case and so compare equal, which leaves the kind to show that
    // the first one given stays first.
    const auto stable = M::sortedCandidates({{"X.EXE", "first"}, {"x.exe", "second"}});
    EXPECT_EQ(stable[0].kind, "first");
    EXPECT_EQ(M::candidateKindLabel("   \n"), "启动程序");
    EXPECT_EQ(M::candidateKindLabel(""), "启动程序");
    // Only a blank kind gets the default label; other text is returned as it is, outer spaces
    // included.
    EXPECT_EQ(M::candidateKindLabel(" main "), " main ");
}

TEST(DOSStartupProgramModel, theWorkspaceMergeKeepsTheProfilesCandidateAndASelectionOutsideTheList) {
    // The profile's entry file becomes the selection even though it is not a candidate.
    M model(dosItem({{"GAME.EXE", "main"}}, "OLD/START.BAT"));
    EXPECT_EQ(model.selectedPath(), "OLD/START.BAT");
    // Paths are matched without regard to case and the first spelling wins. The profile's GAME.EXE
    // absorbs game.exe and SETUP.EXE absorbs Setup.exe, so one profile entry and four found files
    // give three rows.
    model.loadWorkspaceCandidates({{"game.exe", "exe"}, {"SETUP.EXE", "exe"}, {"Setup.exe", "exe"}, {"RUN.BAT", "bat"}});
    ASSERT_EQ(paths(model.availableCandidates()), (std::vector<std::string>{"RUN.BAT", "GAME.EXE", "SETUP.EXE"}));
    // The kind "main" comes from the profile; the workspace's "exe" for the same file must not
    // replace it.
    EXPECT_EQ(model.availableCandidates()[1].kind, "main");
    EXPECT_EQ(model.selectedPath(), "OLD/START.BAT");

    // No selection: the first of the merged list; none stays none for an empty list.
    M fresh(dosItem({}));
    EXPECT_FALSE(fresh.selectedPath());
    fresh.loadWorkspaceCandidates({});
    EXPECT_FALSE(fresh.selectedPath());
    // The selection is made after sorting, so PLAY.BAT is taken although SETUP.EXE was passed
    // first.
    fresh.loadWorkspaceCandidates({{"SETUP.EXE", "exe"}, {"PLAY.BAT", "bat"}});
    EXPECT_EQ(fresh.selectedPath(), "PLAY.BAT");
}

TEST(DOSStartupProgramModel, keyHintsInCodeUnitOrderAndWorkspacePathsTextually) {
    ROMItem item = dosItem({});
    // By code unit "A" is 0x41, "F" 0x46, "S" 0x53 and "a" 0x61, so the lower-case key comes last.
    // A sort that ignores case would put the two letters together.
    item.dosLaunchProfile->keymapHints = {{"F1", "help"}, {"A", "accelerate"}, {"a", "lower"}, {"Space", "fire"}};
    EXPECT_EQ(M(item).keyHintLines(),
              (std::vector<std::string>{"A: accelerate", "F1: help", "Space: fire", "a: lower"}));
    // A game without any profile gives no hint lines and must not fail.
    item.dosLaunchProfile.reset();
    EXPECT_TRUE(M(item).keyHintLines().empty());

    struct Case {
        const char* file;
        std::optional<std::string> relative;
    };
    const fs::path workspace = "/data/ROMs/DOS/1/star/workspace";
    // None of these paths need exist, as the check works on the text. "./A/../START.BAT" reduces
    // to START.BAT and is inside; "workspace2" merely shares the leading characters, and
    // "workspace/../other" leaves the folder. The folder itself is not a program, so it gives
    // nothing.
    const Case cases[] = {
        {"/data/ROMs/DOS/1/star/workspace/SUB/DIR/GAME.EXE", "SUB/DIR/GAME.EXE"},
        {"/data/ROMs/DOS/1/star/workspace/./A/../START.BAT", "START.BAT"},
        {"/data/ROMs/DOS/1/star/workspace2/GAME.EXE", std::nullopt},
        {"/data/ROMs/DOS/1/star/workspace/../other/GAME.EXE", std::nullopt},
        {"/data/ROMs/DOS/1/star/workspace", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(M::workspaceRelativePath(workspace, c.file), c.relative) << c.file;
    // A trailing slash on the workspace must not change the result.
    EXPECT_EQ(M::workspaceRelativePath("/data/ws/", "/data/ws/GO.COM"), "GO.COM");
}

namespace {

// A library with one DOS game whose workspace holds real files, and the window's sheets over it.
struct DOSSheetFixture : ::testing::Test, vestari::testing::QtFirst {
    vestari::testing::ScopedHome home;
    // Set before the library member is built, so that the library stores its files below the
    // temporary home.
    vestari::testing::ScopedEnv root{"VESTARI_APP_SUPPORT_DIRECTORY", (home.path() / "support").string()};
    UserDefaults defaults{home.path() / "defaults.json"};
    ROMLibraryStore library;
    EmulatorAppViewState state;
    vestari::testing::RecordingSessionControls session;
    ManualClock clock;
    ManualMainLoop loop{clock};
    // A QWidget needs an existing QApplication, and SetUp runs only after the members are built,
    // so the application has to come from the QtFirst base.
    QWidget window;
    // Declared after the window and the services it is given, so it is destroyed before them.
    std::unique_ptr<WindowSheets> sheets;
    ROMItem item;

    // This is the folder next to the archive named in dosItem: DOS/1/star/star.zip has its
    // workspace at DOS/1/star/workspace.
    fs::path workspace() const { return home.path() / "support" / "ROMs" / "DOS/1/star/workspace"; }
    // Creates the parent folders as well, so the first call in a test also brings the workspace
    // into being.
    static void touch(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "MZ";
    }
    void SetUp() override {
        vestari::testing::qt_application();
        item = dosItem({}, std::nullopt);
        library.setItems({item});
        window.resize(900, 700);
        window.show();
        sheets = std::make_unique<WindowSheets>(
            WindowSheets::Services{state, library, session, defaults, loop, [] { return nullptr; }, {}, {}}, &window);
    }
    // Sets the pending item as well as showing the sheet, since the tests check when it is
    // cleared. The caller does not own the returned sheet and must not use the pointer once
    // dosSheet() is null.
    DOSStartupProgramSheet* present(const ROMItem& which) {
        state.pendingDOSLaunchItem = which;
        sheets->presentDOSStartupSheet(which);
        auto* sheet = sheets->dosSheet();
        EXPECT_TRUE(vestari::testing::spin_until([&] { return sheet && sheet->isVisible(); }));
        return sheet;
    }
};

} // namespace

TEST_F(DOSSheetFixture, dosSheetWithNothingToStartIsShortAndCannotStart) {
    auto* sheet = present(item);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // The sheet is 430 high with no candidates and 560 with a list, so its size depends on what
    // was found.
    EXPECT_EQ(sheet->size(), QSize(620, 430));
    EXPECT_NE(sheet->findChild<QWidget*>("DOSEmptyState"), nullptr);
    EXPECT_EQ(sheet->findChild<QListWidget*>("DOSCandidateList"), nullptr);
    EXPECT_EQ(sheet->findChild<QWidget*>("DOSKeyHints"), nullptr);
    EXPECT_FALSE(sheet->findChild<QPushButton*>("DOSStartButton")->isEnabled());
    // Escape is 取消: the sheet goes, nothing starts.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(state.pendingDOSLaunchItem);
    EXPECT_TRUE(session.calls.empty());
    // The pending item is cleared at once, but the sheet disappears only as events are processed,
    // hence the wait.
    EXPECT_TRUE(vestari::testing::spin_until([&] { return !sheets->dosSheet(); }));
}

TEST_F(DOSSheetFixture, dosSheetMergesTheWorkspaceAndStartsTheChosenProgram) {
    touch(workspace() / "GAME.EXE");
    touch(workspace() / "SETUP.EXE");
    ROMItem withEntry = dosItem({{"GAME.EXE", "main"}}, "MISSING.EXE");
    withEntry.id = item.id;
    withEntry.dosLaunchProfile->keymapHints = {{"F1", "help"}, {"A", "accelerate"}};
    library.setItems({withEntry});
    auto* sheet = present(withEntry);
    EXPECT_EQ(sheet->size(), QSize(620, 560));
    // MISSING.EXE stays the selection but is not added as a row, and GAME.EXE appears once though
    // both sources name it.
    EXPECT_EQ(paths(sheet->model().availableCandidates()), (std::vector<std::string>{"GAME.EXE", "SETUP.EXE"}));
    // The entry file is not among the rows: no row is marked, and 启动 starts with it.
    for (auto* mark : sheet->findChildren<QLabel*>("CandidateCheckmark")) EXPECT_FALSE(mark->isVisibleTo(sheet));
    std::vector<QString> hints;
    for (auto* hint : sheet->findChildren<QLabel*>("DOSKeyHint")) hints.push_back(hint->text());
    EXPECT_EQ(hints, (std::vector<QString>{"A: accelerate", "F1: help"}));
    std::vector<QString> kinds;
    for (auto* kind : sheet->findChildren<QLabel*>("CandidateKind")) kinds.push_back(kind->text());
    // The first row keeps the profile's kind, while SETUP.EXE, known only from the folder, gets
    // "exe".
    EXPECT_EQ(kinds, (std::vector<QString>{"main", "exe"}));

    // A choice the store refuses: reported, the sheet stays with its selection.
    auto* start = sheet->findChild<QPushButton*>("DOSStartButton");
    ASSERT_TRUE(start->isEnabled());
    start->click();
    ASSERT_EQ(session.calls.size(), 1u);
    EXPECT_EQ(session.calls[0], "report:Bramblecast does not contain required emulator dependency: MISSING.EXE.");
    EXPECT_TRUE(state.pendingDOSLaunchItem);
    EXPECT_EQ(sheets->dosSheet(), sheet);

    // Return starts the row clicked.
    auto* list = sheet->findChild<QListWidget*>("DOSCandidateList");
    // Emitting the signal selects row 0, GAME.EXE, without depending on where the row lies on
    // screen.
    Q_EMIT list->itemClicked(list->item(0));
    QTest::keyClick(sheet, Qt::Key_Return);
    ASSERT_EQ(session.loaded.size(), 1u) << ::testing::PrintToString(session.calls);
    EXPECT_EQ(session.loaded[0].dosLaunchProfile->entryFile, "GAME.EXE");
    // The store records that the entry was picked by hand, so the launched item carries "user" as
    // its source.
    EXPECT_EQ(session.loaded[0].dosLaunchProfile->entrySource, "user");
    EXPECT_FALSE(state.pendingDOSLaunchItem);
    EXPECT_TRUE(vestari::testing::spin_until([&] { return !sheets->dosSheet(); }));
}

TEST_F(DOSSheetFixture, dosSheetBrowseStartsAFileInsideTheWorkspaceOnly) {
    touch(workspace() / "SUB/DIR/GAME.EXE");
    // The sibling folder's name begins with the workspace's name, so a plain prefix comparison
    // would accept this file.
    fs::path sibling = workspace().parent_path() / "workspace2" / "GAME.EXE";
    touch(sibling);
    auto* sheet = present(item);
    std::optional<fs::path> answer;
    fs::path startedIn;
    // Stands in for the file dialog. It reads answer by reference, so the loop below can change
    // the reply between clicks.
    sheet->setFilePicker([&](const fs::path& folder) {
        startedIn = folder;
        return answer;
    });
    auto* browse = sheet->findChild<QPushButton*>("DOSBrowseButton");
    // The empty pick is a cancelled dialog and the second lies outside the workspace; both leave
    // the sheet open with neither a launch nor a report.
    for (const auto& pick : {std::optional<fs::path>(), std::optional<fs::path>(sibling)}) {
        answer = pick;
        browse->click();
        EXPECT_TRUE(session.calls.empty());
        EXPECT_EQ(sheets->dosSheet(), sheet);
    }
    EXPECT_EQ(startedIn, workspace());
    answer = workspace() / "SUB" / "DIR" / "GAME.EXE";
    browse->click();
    ASSERT_EQ(session.loaded.size(), 1u);
    EXPECT_EQ(session.loaded[0].dosLaunchProfile->entryFile, "SUB/DIR/GAME.EXE");
    EXPECT_FALSE(state.pendingDOSLaunchItem);
}

// A game whose workspace folder is not on disk (a DOS game imported before local archives were unpacked):
// "浏览…" opens no panel, which would start in the process's working folder.
TEST_F(DOSSheetFixture, dosSheetBrowseOpensNoPanelWithoutAWorkspaceFolder) {
    // SetUp creates no workspace, so the folder is missing until touch makes it below.
    ASSERT_FALSE(fs::exists(workspace()));
    auto* sheet = present(item);
    int opened = 0;
    sheet->setFilePicker([&](const fs::path&) {
        ++opened;
        return std::optional<fs::path>();
    });
    auto* browse = sheet->findChild<QPushButton*>("DOSBrowseButton");
    EXPECT_FALSE(browse->isEnabled());
    // Called directly because a disabled button ignores clicks; the method has to check for the
    // folder itself.
    sheet->browseForStartupProgram();
    EXPECT_EQ(opened, 0);
    touch(workspace() / "GAME.EXE");
    sheet->loadWorkspaceCandidates();
    // Looked up again so that the test does not rely on the reload keeping the same button.
    browse = sheet->findChild<QPushButton*>("DOSBrowseButton");
    EXPECT_TRUE(browse->isEnabled());
    browse->click();
    EXPECT_EQ(opened, 1);
}

TEST_F(DOSSheetFixture, dosSheetAfterARejectedChoiceCancelsWithoutALaunch) {
    touch(workspace() / "README.EXE");
    auto* sheet = present(item);
    // The store refuses a program outside the workspace's rules; the window's close button is 取消.
    sheet->model().select("../ESCAPE.EXE");
    sheet->findChild<QPushButton*>("DOSStartButton")->click();
    ASSERT_EQ(session.calls.size(), 1u);
    // A result of 0 means the text starts with "report:"; the rest of the message is left open.
    EXPECT_EQ(session.calls[0].rfind("report:", 0), 0u);
    EXPECT_TRUE(sheets->dosSheet());
    // The refusal left the item pending, so closing has to clear it, just as cancelling an
    // untouched sheet does.
    sheet->close();
    EXPECT_FALSE(state.pendingDOSLaunchItem);
    EXPECT_TRUE(session.loaded.empty());
}
