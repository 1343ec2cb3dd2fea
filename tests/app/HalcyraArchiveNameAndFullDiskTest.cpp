// Imports through the real window's picker: a ZIP whose member name is stored in the old code page, and an import
// that fails when the library's index cannot be written.
#include <gtest/gtest.h>

#include <QFileDialog>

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
