// Imports through the real window's picker: a ZIP whose member name is stored in the old code page, an import
// that fails when the library's index cannot be written, and unpacks that run out of room.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/EmulatorAppView.h"
#include "app/GameBoyCartridges.h"
#include "app/WindowTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/FileOperations.h"
#include "session/EmulationSession.h"
#include "support/TestSupport.h"
#include "support/ZipTestFiles.h"
#include "views/launch-sheets/DOSStartupProgramSheet.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

const fs::path nesGame = fs::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes";

// The titles the library browser lists.
std::vector<std::string> listedTitles(EmulatorAppView& view) {
    std::vector<std::string> titles;
    for (const auto& game : view.archiveBrowser().filteredGames()) titles.push_back(game.title());
    std::sort(titles.begin(), titles.end());
    return titles;
}

// The picked file's import has ended: its game runs, or the window shows why it does not.
bool importEnded(EmulationSession& session) {
    const auto kind = session.status()->kind();
    return !session.isLoading() && (kind == EmulatorStatus::Kind::running || kind == EmulatorStatus::Kind::failed);
}

// Bytes no compressor shrinks, so an archive of them unpacks to its own size.
std::string noise(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        c = static_cast<char>(seed);
    }
    return out;
}

// Everything under a folder that is hidden or lies in a hidden folder: unpack folders, marks, temporary files.
std::set<std::string> hiddenUnder(const fs::path& folder) {
    std::set<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().front() == '.') found.insert(it->path().lexically_relative(folder).string());
    return found;
}

class HalcyraArchiveNameAndFullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        qt_application(true);
        ASSERT_TRUE(has_x_display()) << "needs an X display (tools/run-tests starts one)";
        ASSERT_TRUE(fs::exists(nesGame)) << "the cc65 cartridge is built with the suites";
        ASSERT_TRUE(fs::exists(nestopiaCorePath)) << "no Nestopia: tools/install-deps installs libretro-nestopia";
        ASSERT_TRUE(fs::exists(mgbaCorePath)) << "no mGBA: tools/install-deps installs libretro-mgba";
        ASSERT_TRUE(isolated.open());
        view = isolated.view;
    }

    // Picks the file as a user does and waits until its import has ended.
    ::testing::AssertionResult pick(const fs::path& file) {
        session().unloadCurrentROM();
        if (!spin_until([&] { return view->archiveView()->isVisible(); }))
            return ::testing::AssertionFailure() << "the library browser never came back";
        if (auto picked = import_through_the_picker(*view, file); !picked) return picked;
        if (!spin_until([&] { return importEnded(session()); }))
            return ::testing::AssertionFailure() << "the import never ended: " << session().status()->displayText();
        return ::testing::AssertionSuccess();
    }

    EmulationSession& session() { return isolated.app.session(); }
    fs::path roms() const { return isolated.storage.path() / "ROMs"; }

    FaultInjectingFileOperations files;
    IsolatedWindow isolated{files};
    EmulatorAppView* view = nullptr;
    TempDir picked;
};

} // namespace

// Windows' built-in zipper stores "Pokémon Zip.gb" with é as the byte 0x82 and no UTF-8 flag: the name is read in
// that code page, so the ZIP is the Game Boy game inside it, named as its maker named it, and it starts.
TEST_F(HalcyraArchiveNameAndFullDisk, AMemberNamedInTheOldCodePageIsTheGameAndStarts) {
    const Bytes game = batteryWritingGameBoyROM();
    const fs::path zip = picked / "Pokémon Zip.zip";
    write_file(zip, stored_zip({{"Pok\x82mon Zip.gb", std::string(game.begin(), game.end())}}));

    ASSERT_TRUE(pick(zip));
    ASSERT_TRUE(spin_until([&] { return session().status()->isRunning(); })) << session().status()->displayText();
    const auto& items = isolated.app.library().items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "Pokémon Zip");
    EXPECT_EQ(items[0].console, ConsoleKind::gb);
    EXPECT_EQ(session().selectedROM()->value().id, items[0].id);
    ASSERT_EQ(files_under(roms()), std::set<std::string>{items[0].fileName});
    EXPECT_TRUE(items[0].fileName.starts_with("Pokémon Zip-")) << items[0].fileName;
    EXPECT_EQ(read_file(roms() / items[0].fileName), game);
    EXPECT_EQ(listedTitles(*view), std::vector<std::string>{"Pokémon Zip"});
    // The index on the disk has it too.
    const auto stored = decode_rom_items(read_file(isolated.storage.path() / ROMLibraryStore::indexFileName));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].title, "Pokémon Zip");
}

// With no room left for the index, an import fails saying so; "ROMs" keeps no copy that no game owns and the
// window lists only the earlier game. Once there is room, the same pick imports the game once, and it starts.
TEST_F(HalcyraArchiveNameAndFullDisk, AnImportWhoseIndexCannotBeWrittenTakesBackItsCopy) {
    ASSERT_TRUE(pick(nesGame));
    ASSERT_TRUE(session().status()->isRunning()) << session().status()->displayText();
    const std::set<std::string> earlier = files_under(roms());
    ASSERT_EQ(earlier.size(), 1u);
    const Bytes cartridge = read_file(nesGame);
    write_file(picked / "Second Game.nes", cartridge);
    write_file(picked / "Zipped Game.zip", stored_zip({{"Zipped Game.nes", std::string(cartridge.begin(), cartridge.end())}}));
    const fs::path index = isolated.storage.path() / ROMLibraryStore::indexFileName;

    for (const char* name : {"Second Game.nes", "Zipped Game.zip"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> before = listedTitles(*view);
        const std::set<std::string> filesBefore = files_under(roms());
        const Bytes indexBefore = read_file(index);
        files.failAlways("writeFileAtomically", index);
        ASSERT_TRUE(pick(picked / name));
        EXPECT_EQ(session().status()->kind(), EmulatorStatus::Kind::failed);
        EXPECT_NE(session().status()->displayText().find(ROMLibraryStore::indexFileName), std::string::npos)
            << session().status()->displayText();
        EXPECT_EQ(files_under(roms()), filesBefore) << "the failed import left its copy";
        EXPECT_EQ(isolated.app.library().items().size(), before.size());
        EXPECT_EQ(listedTitles(*view), before);
        EXPECT_EQ(read_file(index), indexBefore);

        // Room again: the same pick imports the game once.
        files.clearFaults();
        ASSERT_TRUE(pick(picked / name));
        ASSERT_TRUE(spin_until([&] { return session().status()->isRunning(); })) << session().status()->displayText();
        const ROMItem imported = session().selectedROM()->value();
        EXPECT_EQ(imported.title, fs::path(name).stem().string());
        std::set<std::string> expected = filesBefore;
        expected.insert(imported.fileName);
        EXPECT_EQ(files_under(roms()), expected);
        EXPECT_EQ(isolated.app.library().items().size(), before.size() + 1);
        EXPECT_EQ(decode_rom_items(read_file(index)).size(), before.size() + 1);
        std::vector<std::string> listed = before;
        listed.push_back(imported.title);
        std::sort(listed.begin(), listed.end());
        EXPECT_TRUE(spin_until([&] { return listedTitles(*view) == listed; })) << ::testing::PrintToString(listedTitles(*view));
    }
}

// The disk fills up while a picked archive is unpacked: a DOS game's ZIP and a zipped disc are each refused with
// the system's words, "No space left on device"; "ROMs" keeps nothing of them, hidden or not, and the window lists
// only the earlier game. With room again, the same pick imports the game.
TEST_F(HalcyraArchiveNameAndFullDisk, AnUnpackThatRunsOutOfSpaceIsRefusedWithTheReasonAndLeavesNothing) {
    ASSERT_TRUE(pick(nesGame));
    ASSERT_TRUE(session().status()->isRunning()) << session().status()->displayText();
    const std::string track = noise(2352 * 128, 7);
    const fs::path dosGame = picked / "DOS" / "Keen Dreams.zip", disc = picked / "Noise Disc.zip";
    write_file(dosGame, stored_zip({{"START.BAT", "@echo off\r\nGAME.EXE\r\n"}, {"GAME.EXE", noise(256 << 10, 3)}}));
    write_file(disc, stored_zip({{"Noise Disc.cue", "FILE \"Noise Disc (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                                    "    INDEX 01 00:00:00\n"},
                                 {"Noise Disc (Track 1).bin", track}}));

    for (const fs::path& archive : {dosGame, disc}) {
        SCOPED_TRACE(archive.filename().string());
        const std::vector<std::string> before = listedTitles(*view);
        const std::set<std::string> filesBefore = files_under(roms());
        // Room for the copy of the archive a DOS game keeps, not for what either unpacks to.
        files.limitSpace((archive == dosGame ? fs::file_size(archive) : 0) + (64 << 10));
        ASSERT_TRUE(pick(archive));
        EXPECT_EQ(session().status()->kind(), EmulatorStatus::Kind::failed);
        EXPECT_NE(session().status()->displayText().find("No space left on device"), std::string::npos)
            << session().status()->displayText();
        EXPECT_EQ(files_under(roms()), filesBefore) << "the refused unpack left files";
        EXPECT_EQ(hiddenUnder(roms()), std::set<std::string>{});
        EXPECT_EQ(isolated.app.library().items().size(), before.size());
        EXPECT_EQ(listedTitles(*view), before);

        // Room again: the same pick imports the game once.
        files.limitSpace(std::nullopt);
        session().unloadCurrentROM();
        ASSERT_TRUE(spin_until([&] { return view->archiveView()->isVisible(); }));
        ASSERT_TRUE(import_through_the_picker(*view, archive));
        ASSERT_TRUE(spin_until([&] { return isolated.app.library().items().size() == before.size() + 1; }))
            << session().status()->displayText();
        const ROMItem imported = isolated.app.library().items()[0];
        EXPECT_EQ(imported.title, archive.stem().string());
        if (imported.console == ConsoleKind::dos) {
            const auto workspace = isolated.app.library().dosWorkspaceURL(imported.id);
            ASSERT_TRUE(workspace);
            EXPECT_EQ(read_file(*workspace / "GAME.EXE"), bytes_from_string(noise(256 << 10, 3)));
            // It asks for its start program; not now.
            DOSStartupProgramSheet* sheet = nullptr;
            ASSERT_TRUE(spin_until([&] {
                return (sheet = view->findChild<DOSStartupProgramSheet*>("DOSStartupProgramSheet")) && sheet->isVisible();
            }));
            QTest::mouseClick(sheet->findChild<QPushButton*>("DOSCancelButton"), Qt::LeftButton);
            ASSERT_TRUE(spin_until([&] { return !sheet || !sheet->isVisible(); }));
        } else {
            EXPECT_EQ(imported.console, ConsoleKind::ps1);
            EXPECT_EQ(read_file(roms() / fs::path(imported.fileName).parent_path() / "Noise Disc (Track 1).bin"),
                      bytes_from_string(track));
        }
        ASSERT_TRUE(spin_until([&] { return !session().isLoading(); }));
        EXPECT_EQ(hiddenUnder(roms()), std::set<std::string>{});
    }
}
