#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/EmulatorAppView.h"
#include "app/LaunchGate.h"
#include "app/QtTestApplication.h"
#include "app/ScreenPixels.h"
#include "app/VestariApp.h"
#include "app/WindowTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/Digest.h"
#include "session/EmulationSession.h"
#include "support/TestSupport.h"
#include "views/archive/ArchiveStyle.h"
#include "views/archive/CuratedArchiveView.h"
#include "views/archive/LaunchCheckSheet.h"
#include "views/launch-sheets/DOSStartupProgramSheet.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

// Reads the file through its stream buffer, line ends included. A file that cannot be opened gives
// an empty string instead of an exception, so a poll may call this before the file is ready.
std::string text_of(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

} // namespace

// A DOS game's ZIP picked from the user's "DOS" folder: imported with its files unpacked, its start-program sheet
// lists them, and choosing START.BAT starts DOSBox Staging (a stand-in here) over that workspace.
TEST(HalcyraDOSImport, AnImportedDOSZipListsItsProgramsAndStartsTheChosenOne) {
    qt_application(true);
    ASSERT_TRUE(has_x_display()) << "needs an X display (tools/run-tests starts one)";
    const fs::path fake = fs::path(VESTARI_FIXTURES_DIR) / "fake_external_app" / "fake_external_app";
    ASSERT_TRUE(fs::exists(fake)) << "the stand-in DOSBox is built with the suites";
    IsolatedWindow isolated;
    const fs::path record = isolated.home.path() / "dosbox-record.txt";
    // Both variables are set before the window opens, so whatever it starts can inherit them.
    // Being declared after the isolated window, they go out of scope before it does.
    ScopedEnv dosbox{"VESTARI_DOSBOX_STAGING_APP", fake.string()};
    ScopedEnv recordTo{"FAKE_EXTAPP_RECORD", record.string()};
    ASSERT_TRUE(isolated.open());
    EmulatorAppView* view = isolated.view;
    ROMLibraryStore& library = isolated.app.library();
    ASSERT_TRUE(spin_until([&] { return view->archiveView()->isVisible(); }));

    const fs::path archive = isolated.home.path() / "Games" / "DOS" / "Keen Dreams.zip";
    // Three entries are programs and one is data in a subfolder: the data file shows that folders
    // are unpacked too, and that the sheet leaves out what is not a program.
    write_file(archive, stored_zip({{"START.BAT", "@echo off\r\nGAME.EXE\r\n"},
                                    {"GAME.EXE", "MZ-game"},
                                    {"SETUP.EXE", "MZ-setup"},
                                    {"DATA/LEVEL1.DAT", "level"}}));

    // 导入 ROM, then the file in the picker.
    view->archiveBrowser().importROM();
    QFileDialog* picker = nullptr;
    ASSERT_TRUE(spin_until([&] { return (picker = view->findChild<QFileDialog*>("ImportROMFilePicker")) && picker->isVisible(); }));
    picker->setDirectory(QString::fromStdString(archive.parent_path().string()));
    picker->selectFile(QString::fromStdString(archive.string()));
    // QFileDialog::accept is protected, so the call goes by name through the meta-object.
    QMetaObject::invokeMethod(picker, "accept");
    ASSERT_TRUE(spin_until([&] { return !library.items().empty(); }));
    // A copy taken before any program is chosen. Its id stays good for later lookups, but its
    // launch profile does not follow the library.
    const ROMItem imported = library.items()[0];
    EXPECT_EQ(imported.console, ConsoleKind::dos);
    EXPECT_EQ(imported.title, "Keen Dreams");
    const auto workspace = library.dosWorkspaceURL(imported.id);
    ASSERT_TRUE(workspace.has_value());
    EXPECT_EQ(text_of(*workspace / "DATA" / "LEVEL1.DAT"), "level");

    // Picked, a game without a start program asks for one at once; cancelled, the game is not started.
    EmulationSession& session = isolated.app.session();
    DOSStartupProgramSheet* asked = nullptr;
    ASSERT_TRUE(spin_until([&] {
        return (asked = view->findChild<DOSStartupProgramSheet*>("DOSStartupProgramSheet")) && asked->isVisible();
    })) << session.status()->displayText();
    EXPECT_EQ(session.status()->text(), LaunchGate::dosStartupProgramPrompt("Keen Dreams"));
    QTest::mouseClick(asked->findChild<QPushButton*>("DOSCancelButton"), Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return !asked || !asked->isVisible(); }));
    // The selected ROM is looked at only after loading has ended; during the load an empty
    // selection would prove nothing.
    ASSERT_TRUE(spin_until([&] { return !session.isLoading(); }));
    EXPECT_FALSE(session.selectedROM()->has_value());
    if (!view->archiveView()->isVisible())
        QTest::mouseClick(view->findChild<QPushButton*>("ReturnToLibraryButton"), Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return view->archiveView()->isVisible(); })) << session.status()->displayText();

    // Play from the browser's inspector, then the launch check's launch: no start program yet, so the sheet opens.
    for (const auto& game : view->archiveBrowser().filteredGames())
        if (game.title() == "Keen Dreams") view->archiveBrowser().selectGame(game);
    QPushButton* play = nullptr;
    // The button is looked up anew in each round, and has to be enabled as well as visible,
    // because a mouse click on a disabled button does nothing.
    ASSERT_TRUE(spin_until([&] {
        play = view->archiveView()->findChild<QPushButton*>("play");
        return play && play->isVisible() && play->isEnabled();
    }));
    QTest::mouseClick(play, Qt::LeftButton);
    QPushButton* launch = nullptr;
    ASSERT_TRUE(spin_until([&] {
        auto* check = view->archiveView()->launchCheckSheet();
        launch = check && check->isVisible() ? check->findChild<QPushButton*>("primary") : nullptr;
        return launch != nullptr;
    }));
    QTest::mouseClick(launch, Qt::LeftButton);
    // A new sheet: the cancelled one may still wait for its deletion.
    DOSStartupProgramSheet* sheet = nullptr;
    ASSERT_TRUE(spin_until([&] {
        // Looks at every sheet of that name, since findChild returns a single match, which could
        // be the hidden one.
        for (auto* shown : view->findChildren<DOSStartupProgramSheet*>("DOSStartupProgramSheet"))
            if (shown->isVisible()) sheet = shown;
        return sheet != nullptr;
    }));
    QListWidget* list = nullptr;
    ASSERT_TRUE(spin_until([&] { return (list = sheet->findChild<QListWidget*>("DOSCandidateList")) != nullptr; }));
    std::vector<std::string> rows;
    for (const auto& candidate : sheet->model().availableCandidates()) rows.push_back(candidate.path);
    // The order is checked along with the content: START.BAT comes first, and DATA/LEVEL1.DAT is
    // absent.
    EXPECT_EQ(rows, (std::vector<std::string>{"START.BAT", "GAME.EXE", "SETUP.EXE"}));
    // One list row for each candidate, so a candidate's index serves as its row number in the
    // checks below.
    ASSERT_EQ(list->count(), 3);

    // On screen: the heading's "terminal" glyph left of its text, SETUP.EXE's kind in orange (its only warning),
    // GAME.EXE's in the secondary grey alone, and the green check on the selected START.BAT.
    ASSERT_TRUE(spin_until([&] { return sheet->model().selectedPath() == std::optional<std::string>("START.BAT"); }));
    auto* heading = sheet->findChild<QLabel*>("DOSHeading");
    auto* terminal = sheet->findChild<QLabel*>("DOSHeadingSymbol");
    ASSERT_TRUE(heading && terminal) << "the heading carries its symbol";
    const QImage shown = on_screen(sheet, "halcyra-dos-startup-sheet.png");
    // Cuts a widget's area out of the one picture of the sheet, so all the colour checks judge the
    // same moment.
    const auto part = [&](QWidget* widget) {
        return shown.copy(QRect(widget->mapTo(sheet, QPoint(0, 0)), widget->size()));
    };
    // Sampled 2 pixels from the left edge at half height, to stand for the sheet's plain
    // background.
    const QRgb sheetBackground = shown.pixel(2, shown.height() / 2);
    // The glyph's right edge must lie left of the heading's left edge, which also rules out an
    // overlap.
    EXPECT_LT(terminal->mapTo(sheet, QPoint(terminal->width(), 0)).x(), heading->mapTo(sheet, QPoint(0, 0)).x());
    EXPECT_GT(inkAgainst(part(terminal), sheetBackground), 20) << "the terminal glyph is drawn";
    // Gives a null image when the row has no label of that name.
    const auto rowPart = [&](int row, const char* name) {
        QWidget* widget = list->itemWidget(list->item(row))->findChild<QLabel*>(name);
        return widget ? part(widget) : QImage();
    };
    const QColor orange = archive_style::color(ArchiveColor::orange, sheet);
    const QColor green = archive_style::color(ArchiveColor::green, sheet);
    ASSERT_EQ(sheet->model().availableCandidates()[2].path, "SETUP.EXE");
    EXPECT_GT(pixels_near(rowPart(2, "CandidateKind"), orange), 6) << "SETUP.EXE's kind label is orange";
    const QImage plainKind = rowPart(1, "CandidateKind");
    // The label's own corner pixel is the background here, as a row need not share the sheet's
    // colour. This check comes before the next one because a blank label would also have no
    // coloured pixels.
    EXPECT_GT(inkAgainst(plainKind, plainKind.pixel(0, 0)), 6) << "GAME.EXE's kind label is drawn";
    EXPECT_EQ(coloured_pixels(plainKind), 0) << "GAME.EXE's kind label is in the secondary grey only";
    EXPECT_GT(pixels_near(rowPart(0, "CandidateCheckmark"), green), 20) << "the selected row's mark is green";
    // Neither count can be negative, so a sum of 0 means that both unselected rows are without the
    // green mark.
    EXPECT_EQ(pixels_near(rowPart(1, "CandidateCheckmark"), green) + pixels_near(rowPart(2, "CandidateCheckmark"), green), 0);

    // START.BAT is the first row; 启动 starts it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    auto* start = sheet->findChild<QPushButton*>("DOSStartButton");
    ASSERT_TRUE(start && start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);

    // The record can exist before anything is written to it, so the wait is for its "cwd=" entry
    // and not for the file alone.
    ASSERT_TRUE(spin_until([&] { return fs::exists(record) && text_of(record).find("cwd=") != std::string::npos; }))
        << session.status()->displayText();
    ROMItem chosen;
    // Read again from the library, because the earlier copy predates the choice.
    for (const ROMItem& item : library.items())
        if (item.id == imported.id) chosen = item;
    ASSERT_TRUE(chosen.dosLaunchProfile && chosen.dosLaunchProfile->entryFile);
    EXPECT_EQ(*chosen.dosLaunchProfile->entryFile, "START.BAT");
    EXPECT_EQ(chosen.dosLaunchProfile->entrySource, "user");
    // The runtime was started over the workspace with the generated configuration, which runs START.BAT.
    const std::string recorded = text_of(record);
    EXPECT_NE(recorded.find("cwd=" + workspace->string()), std::string::npos) << recorded;
    // The configuration is in a "runtime" folder beside the workspace, apart from the game's own
    // files.
    const fs::path config = workspace->parent_path() / "runtime" / "Halcyra-DOSBox.conf";
    EXPECT_NE(recorded.find("arg=" + config.string()), std::string::npos) << recorded;
    EXPECT_NE(text_of(config).find("START.BAT"), std::string::npos) << text_of(config);
    // Unloads the game while the isolated home and the variables still exist; they go at the end
    // of the test.
    session.unloadCurrentROM();
}
