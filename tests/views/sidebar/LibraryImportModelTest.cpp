#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>

#include "app/LaunchTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/Clock.h"
#include "platform/Digest.h"
#include "platform/MainLoop.h"
#include "server/TextSupport.h"
#include "support/TestSupport.h"
#include "views/sidebar/LibraryImportModel.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

// A bare FAT floppy whose root directory holds the three DOS system files.
Bytes dos_system_floppy() {
    Bytes v(512 * 3 + 16 * 32 + 512 * 8, 0);
    v[0] = 0xEB;
    v[11] = 0x00, v[12] = 0x02; // 512 bytes per sector
    v[13] = 1;                  // sectors per cluster
    v[14] = 1;                  // reserved sectors
    v[16] = 2;                  // FATs
    v[17] = 16;                 // root entries
    v[22] = 1;                  // sectors per FAT
    const std::size_t root = 512 * 3;
    const char* names[] = {"IO      SYS", "MSDOS   SYS", "COMMAND COM"};
    for (std::size_t i = 0; i < 3; ++i) {
        std::copy(names[i], names[i] + 11, v.begin() + static_cast<long>(root + 32 * (i + 1)));
        v[root + 32 * (i + 1) + 26] = static_cast<std::uint8_t>(2 + i);
    }
    return v;
}

fs::path nesFixture() { return fs::path(VESTARI_FIXTURES_DIR) / "nes/tone.nes"; }

class LibraryImportModelTest : public ::testing::Test {
protected:
    ScopedHome home;
    TempDir root;
    TempDir picked;
    ScopedEnv storage{"VESTARI_APP_SUPPORT_DIRECTORY", root.path().string()};
    ManualClock clock;
    ManualMainLoop loop{clock};
    ROMLibraryStore store;
    LibraryViewState state;
    RecordingSessionControls session;
    LibraryImportModel model{state, store, session, loop};
    int pickerOpened = 0;

    void SetUp() override { model.setPresentPicker([this] { ++pickerOpened; }); }

    // The picked file is read on a worker: runs the loop until the import's indicator is gone.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (session.indicator && std::chrono::steady_clock::now() < deadline) {
            loop.waitForPosted(std::chrono::milliseconds(50));
            loop.runPending();
        }
    }

    fs::path file(const std::string& name, const Bytes& data = Bytes{1, 2, 3}) {
        write_file(picked / name, data);
        return picked / name;
    }
};

TEST_F(LibraryImportModelTest, RoutesFirmwareByNameAndContentAndEverythingElseToTheLibrary) {
    using R = LibraryImportModel::Route;
    const Bytes systemDisk = dos_system_floppy();
    const struct {
        std::string name;
        Bytes content;
        R route;
    } cases[] = {
        {"neogeo.zip", {1}, R::fbNeoBIOS},
        {"NAOMI2.ZIP", {1}, R::naomiBIOS},
        {"awbios.zip", {1}, R::naomiBIOS},
        {"mpr-17933.bin", {1}, R::saturnBIOS},
        {"Sega BIOS Saturn (JP).bin", {1}, R::saturnBIOS},
        {"pcfx.rom", {1}, R::pcfxBIOS},
        {"3do.zip", {1}, R::threeDOBIOS},
        {"panafz10e-anvil-norsa.bin", {1}, R::threeDOBIOS},
        {"pc98_cn.bmp", {1}, R::pc98Firmware},
        {"whatever.img", systemDisk, R::pc98DOSSystemDisk},
        {"namcoc76.zip", {1}, R::mameSupportArchive},
        {"gunbird.zip", {1}, R::playableROM},
        {"tone.nes", {1}, R::playableROM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(model.route(file(c.name, c.content)), c.route);
    }
    EXPECT_EQ(model.route(picked / "missing.img"), R::playableROM); // unreadable: the disk probe fails quietly
    EXPECT_EQ(LibraryImportModel::naomiInstalledMessage("naomi2.zip"), "Installed naomi2.zip. Load the NAOMI 2 game again.");
    EXPECT_EQ(LibraryImportModel::naomiInstalledMessage("awbios.zip"), "Installed awbios.zip. Load the Atomiswave game again.");
}

TEST_F(LibraryImportModelTest, SupportArchiveIsInstalledAfterTheIndicatorIsShown) {
    model.handleImport({file("NAMCOC76.ZIP", Bytes{'P', 'K'})});
    EXPECT_EQ(session.calls, std::vector<std::string>{"indicator:Importing ROM:NAMCOC76.ZIP"});
    settle();
    EXPECT_EQ(session.calls.back(), "message:Installed namcoc76.zip. Load the MAME game again.");
    EXPECT_EQ(read_file(store.romsFolder() / "namcoc76.zip"), (Bytes{'P', 'K'}));
    EXPECT_TRUE(store.items().empty());
}

TEST_F(LibraryImportModelTest, PlayableGameIsImportedOnceAndLoadedPastTheGate) {
    ASSERT_TRUE(fs::exists(nesFixture())) << "the cc65 cartridge " << nesFixture() << " was not built";
    const fs::path picked = nesFixture();
    model.handleImport({picked});
    settle();
    ASSERT_EQ(store.items().size(), 1u);
    EXPECT_EQ(store.items()[0].console, ConsoleKind::nes);
    EXPECT_EQ(session.calls.back(), "load:tone");
    ASSERT_EQ(session.loaded.size(), 1u);
    EXPECT_EQ(session.loaded[0].id, store.items()[0].id);

    // The same file again is the same record; so is the library's own stored copy.
    const ROMItem stored = store.items()[0];
    store.setItems({ROMItem::make("tone", ConsoleKind::nes, "tone.nes", 1), stored});
    write_file(store.romsFolder() / "tone.nes", read_file(picked));
    EXPECT_EQ(model.importPlayableROM(picked).fileName, "tone.nes");
    EXPECT_EQ(model.importPlayableROM(store.fileURL(stored)).id, stored.id);
    EXPECT_EQ(store.items().size(), 2u);
}

// The game that plays, picked again, plays on: the indicator goes and nothing is loaded. Once its runtime stopped
// (a failure), or for another game, the pick loads as before.
TEST_F(LibraryImportModelTest, TheGameThatPlaysPickedAgainIsNotLoadedAgain) {
    ASSERT_TRUE(fs::exists(nesFixture())) << "the cc65 cartridge " << nesFixture() << " was not built";
    model.handleImport({nesFixture()});
    settle();
    ASSERT_EQ(session.loaded.size(), 1u);
    session.selected = session.loaded[0];
    const struct {
        const char* name;
        fs::path file;
        bool playing;
        std::string last;
    } cases[] = {
        {"the game that plays", nesFixture(), true, "indicator cleared"},
        {"its stored copy", store.fileURL(session.loaded[0]), true, "indicator cleared"},
        {"the same game, stopped", nesFixture(), false, "load:tone"},
        {"another game", file("other.nes", Bytes(16 * 1024, 7)), true, "load:other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.playing = c.playing;
        const std::size_t loads = session.loaded.size();
        model.handleImport({c.file});
        settle();
        EXPECT_EQ(session.calls.back(), c.last);
        EXPECT_EQ(session.loaded.size(), loads + (c.last.rfind("load:", 0) == 0 ? 1 : 0));
        EXPECT_FALSE(session.indicator.has_value());
    }
}

TEST_F(LibraryImportModelTest, CartridgeArchivesGiveTheirGameAndOtherArchivesStayWhole) {
    const auto cartridge = file("pack.zip", stored_zip({{"readme.txt", "hi"}, {"Game.gba", "GBA-DATA"}}));
    const ROMItem game = model.importPlayableROM(cartridge);
    EXPECT_EQ(game.console, ConsoleKind::gba);
    EXPECT_EQ(read_file(store.fileURL(game)), (Bytes{'G', 'B', 'A', '-', 'D', 'A', 'T', 'A'}));

    const auto arcade = file("gunbird.zip", stored_zip({{"gb-u1.u1", "x"}}));
    const ROMItem set = model.importPlayableROM(arcade);
    EXPECT_NE(set.console, ConsoleKind::gba);
    EXPECT_EQ(set.fileName, "gunbird.zip");
}

// A set the arcade tables know stays a set however its members are named; any other ZIP gives its first game file.
TEST_F(LibraryImportModelTest, KnownArcadeSetsImportAsSetsWhateverTheirMembersAreCalled) {
    const struct {
        std::string name;
        std::vector<std::pair<std::string, std::string>> members;
        ConsoleKind console;
        std::string stored; // the stored file's extension: the archive itself, or the member taken from it
    } cases[] = {
        {"gunbird.zip", {{"u3.bin", "sound"}, {"gb-u1.u1", "x"}}, ConsoleKind::mame, ".zip"},
        {"primglex.zip", {{"c76.bin", "mcu"}, {"pg1vera.8k", "x"}}, ConsoleKind::mame, ".zip"},
        // A Capcom ZN-2 set with its BIOS and sound device inside.
        {"RVSCHOOL.ZIP", {{"jst_04a.2f", "x"}, {"m534002c-59.ic353", "bios"}, {"dl-1425.bin", "qsound"}},
         ConsoleKind::mame, ".zip"},
        {"vcop.zip", {{"epr-17166.29", "x"}, {"mpr-17164.bin", "x"}}, ConsoleKind::model2, ".zip"},
        {"pack.zip", {{"readme.txt", "hi"}, {"game.bin", "MEGA"}}, ConsoleKind::md, ".bin"},
        {"other.zip", {{"sonic.md", std::string("MEGA\0\0\0\0", 8)}}, ConsoleKind::md, ".md"}, // bytes, no text
        // A DOS game's ZIP with its CD image inside is the DOS game.
        {"DOS/quest.zip", {{"QUEST.EXE", "MZ"}, {"CD/QUEST.BIN", "track"}}, ConsoleKind::dos, ".zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.handleImport({file(c.name, stored_zip(c.members))});
        settle();
        ASSERT_FALSE(session.loaded.empty()) << session.calls.back();
        EXPECT_EQ(session.loaded.back().console, c.console);
        EXPECT_EQ(text::lowercased(fs::path(session.loaded.back().fileName).extension().string()), c.stored);
        session.loaded.clear();
    }
}

// When the members name one console's game, a member that does not come out is the import's failure, named,
// and never an arcade set or any other platform.
TEST_F(LibraryImportModelTest, AConsoleGameThatDoesNotComeOutOfItsArchiveFailsNamingIt) {
    const std::string member = "Mega Man (USA).nes";
    const Bytes sound = stored_zip({{member, "NES-CARTRIDGE"}});
    const std::size_t data = 30 + member.size();
    const std::size_t central = sound.size() - 22 - (46 + member.size());
    const struct {
        const char* what;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"a damaged entry", [&](Bytes& zip) { zip[data + 3] ^= 0xFF; }},
        {"an unsupported method", [&](Bytes& zip) { zip[8] = 12, zip[central + 10] = 12; }},
        {"a local header past the end", [&](Bytes& zip) { zip[18] = 0xFF, zip[19] = 0xFF; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes zip = sound;
        c.damage(zip);
        session.calls.clear();
        model.handleImport({file("megaman.zip", zip)});
        settle();
        EXPECT_EQ(session.calls.back(), "report:The game " + member + " could not be taken out of megaman.zip.");
        EXPECT_TRUE(session.loaded.empty());
        EXPECT_TRUE(store.items().empty());
    }
}

// A ZIP cut short or missing its tail says it is damaged, naming it, whatever its name would route it to: a set's
// name (megaman.zip is a CPS set) does not make it an arcade set.
TEST_F(LibraryImportModelTest, ADamagedArchiveSaysSoNamingIt) {
    const Bytes whole = stored_zip({{"Mega Man (USA).nes", "NES-CARTRIDGE"}, {"readme.txt", "hi"}});
    for (const char* name : {"Mega Man.zip", "megaman.zip"}) {
        for (const std::size_t kept : {whole.size() / 2, whole.size() - 22}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(kept));
            session.calls.clear();
            model.handleImport({file(name, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(kept)))});
            settle();
            ASSERT_FALSE(session.calls.empty());
            EXPECT_EQ(session.calls.back(), "report:The ZIP archive " + std::string(name) + " is damaged and cannot be read.");
            EXPECT_TRUE(session.loaded.empty());
            EXPECT_TRUE(store.items().empty());
        }
    }
}

// An archive of no file says so; the same archive picked twice is one game; and a set is imported without the
// archive being read whole to find out what it is.
TEST_F(LibraryImportModelTest, ArchivesAreListedFromTheirDirectoryAndImportedOnce) {
    model.handleImport({file("empty.zip", stored_zip({}))});
    settle();
    EXPECT_EQ(session.calls.back(), "report:The ZIP archive empty.zip holds no file.");
    model.handleImport({file("folders.zip", stored_zip({{"Game/", ""}}))});
    settle();
    EXPECT_EQ(session.calls.back(), "report:The ZIP archive folders.zip holds no file.");
    EXPECT_TRUE(store.items().empty());

    const auto cartridge = file("Game (USA).zip", stored_zip({{"readme.txt", "hi"}, {"Game (USA).gba", "GBA"}}));
    const ROMItem first = model.importPlayableROM(cartridge);
    EXPECT_EQ(model.importPlayableROM(cartridge).id, first.id);
    EXPECT_EQ(store.items().size(), 1u);

    FaultInjectingFileOperations files;
    LibraryImportModel reading{state, store, session, loop, files};
    const auto set = file("sf2j.zip", stored_zip({{"sf2j30.bin", std::string(4096, 'x')}, {"sf2_06.8a", "x"}}));
    const ROMItem imported = reading.importPlayableROM(set);
    EXPECT_EQ(imported.console, ConsoleKind::cps);
    EXPECT_EQ(files.callCount("readFile"), 0u);
    EXPECT_EQ(store.items().size(), 2u);
}

// One member name in two archives is one game only when the bytes are the same; an item whose stored files are
// gone never stands for a later import.
TEST_F(LibraryImportModelTest, AnArchivesGameIsAnEarlierItemOnlyWithTheSameBytes) {
    const ROMItem a = model.importPlayableROM(file("A/Jam Entry.zip", stored_zip({{"game.gba", "GBA-A"}})));
    const ROMItem b = model.importPlayableROM(file("B/Jam Entry.zip", stored_zip({{"game.gba", "GBA-B"}})));
    EXPECT_NE(b.id, a.id);
    EXPECT_EQ(read_text(store.romsFolder() / b.fileName), "GBA-B");
    EXPECT_EQ(model.importPlayableROM(file("C/Again.zip", stored_zip({{"game.gba", "GBA-A"}}))).id, a.id);
    EXPECT_EQ(store.items().size(), 2u);

    fs::remove(store.romsFolder() / b.fileName);
    const ROMItem plain = model.importPlayableROM(file("game.gba", bytes_from_string("GBA-C")));
    EXPECT_EQ(plain.id, a.id) << "the title match passes over the newer item whose file is gone";
    const ROMItem again = model.importPlayableROM(file("D/Again.zip", stored_zip({{"game.gba", "GBA-B"}})));
    EXPECT_NE(again.id, b.id);
    EXPECT_EQ(read_text(store.romsFolder() / again.fileName), "GBA-B");
}

// A zipped disc set picked again is the package it gave, however its sheet spells the files beside it and in
// whatever encoding the sheet is written (the importer stores a cue sheet as UTF-8 text); another track's bytes
// still make another game.
TEST_F(LibraryImportModelTest, AZippedDiscSetPickedAgainIsThePackageItGave) {
    const std::string t1(2352, '\x01'), t2(2352, '\x02'), t3(2352, '\x03');
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> members; // the sheet first
        std::string otherTrack;                                   // the member a remix changes
    };
    const std::vector<Row> rows = {
        {"track spelt in capitals",
         {{"Case Disc.cue", "FILE \"CASE DISC (TRACK 1).BIN\" BINARY\n"}, {"Case Disc (Track 1).bin", t1}},
         "Case Disc (Track 1).bin"},
        {"member in capitals",
         {{"Low Disc.cue", "FILE \"low disc (track 1).bin\" BINARY\n"}, {"LOW DISC (TRACK 1).BIN", t1}},
         "LOW DISC (TRACK 1).BIN"},
        {"in folders of other case",
         {{"Sub Disc/Sub Disc.cue", "FILE \"tracks/t1.bin\" BINARY\nFILE \"tracks/t2.bin\" BINARY\n"},
          {"Sub Disc/TRACKS/T1.BIN", t1},
          {"Sub Disc/Tracks/t2.bin", t2}},
         "Sub Disc/Tracks/t2.bin"},
        {"byte-order mark",
         {{"Mark Disc.cue", "\xEF\xBB\xBF" "FILE \"Mark Disc.bin\" BINARY\n"}, {"Mark Disc.bin", t1}},
         "Mark Disc.bin"},
        {"Windows-1252", {{"M\u00e9moire.cue", "FILE \"M\xE9moire.bin\" BINARY\n"}, {"M\u00e9moire.bin", t1}},
         "M\u00e9moire.bin"},
        {"GB 18030",
         {{"\u6e38\u620f.cue", "FILE \"\xD3\xCE\xCF\xB7.bin\" BINARY\n"}, {"\u6e38\u620f.bin", t1}},
         "\u6e38\u620f.bin"},
        {"GDI in other case",
         {{"chime.gdi", "2\n1 0 4 2352 TRACK01.BIN 0\n2 600 0 2352 track02.raw 0\n"},
          {"track01.bin", t1},
          {"Track02.RAW", t2}},
         "Track02.RAW"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const std::string folder = std::to_string(i);
        const ROMItem first = model.importPlayableROM(file(folder + "/A/Disc.zip", stored_zip(row.members)));
        ASSERT_NE(first.fileName.find('/'), std::string::npos) << "a package";
        EXPECT_NO_THROW(store.validateDescriptorPackage(first));
        EXPECT_EQ(model.importPlayableROM(file(folder + "/B/Disc.zip", stored_zip(row.members))).id, first.id);

        auto remix = row.members;
        for (auto& [name, bytes] : remix)
            if (name == row.otherTrack) bytes = t3;
        const ROMItem other = model.importPlayableROM(file(folder + "/C/Disc.zip", stored_zip(remix)));
        EXPECT_NE(other.id, first.id);
        EXPECT_EQ(model.importPlayableROM(file(folder + "/D/Disc.zip", stored_zip(row.members))).id, first.id);
    }
    EXPECT_EQ(store.items().size(), 2 * rows.size());
    std::set<std::string> folders, roots;
    for (const auto& entry : fs::directory_iterator(store.romsFolder()))
        folders.insert(entry.path().filename().string());
    for (const ROMItem& item : store.items()) roots.insert(fs::path(item.fileName).begin()->string());
    EXPECT_EQ(folders, roots) << "one package for each game, and nothing else";
}

TEST_F(LibraryImportModelTest, Model3ArchiveWithTheSameTitleButAnotherFileIsANewRecord) {
    ROMItem existing = ROMItem::make("scud", ConsoleKind::model3, "other/scud.zip", 1);
    store.setItems({existing});
    const auto archive = file("scud.zip", stored_zip({{"epr-19734.20", "x"}}));
    const ROMItem imported = model.importPlayableROM(archive);
    EXPECT_NE(imported.id, existing.id);
    EXPECT_EQ(store.items().size(), 2u);
}

TEST_F(LibraryImportModelTest, PickerOpensAfterThePanelClosesAndNotWhileLoading) {
    session.loading = true;
    model.beginROMImport();
    EXPECT_EQ(pickerOpened, 0);
    session.loading = false;

    state.isLibraryPanelPresented = true;
    model.beginROMImport();
    EXPECT_FALSE(state.isLibraryPanelPresented);
    loop.advance(std::chrono::milliseconds(249));
    EXPECT_EQ(pickerOpened, 0);
    loop.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(pickerOpened, 1);
    EXPECT_TRUE(state.isImportingROM);

    state.isImportingROM = false;
    model.beginROMImport();
    EXPECT_EQ(pickerOpened, 2);
}

TEST_F(LibraryImportModelTest, FailuresAreReportedAndACancelledPickChangesNothing) {
    model.handleImport({});
    EXPECT_TRUE(session.calls.empty());
    model.handleImportFailure(std::make_exception_ptr(Error("The picker failed.")));
    EXPECT_EQ(session.calls, std::vector<std::string>{"report:The picker failed."});
    model.handleImport({file("notes.xyz")});
    settle();
    EXPECT_EQ(session.calls.back(), "report:Unsupported ROM extension: xyz");
    EXPECT_FALSE(session.indicator);
}

// A model that goes (its window closed) while the picked file is still being read changes nothing afterwards.
TEST_F(LibraryImportModelTest, AReadThatOutlivesItsModelChangesNothing) {
    ASSERT_TRUE(fs::exists(nesFixture())) << "the cc65 cartridge " << nesFixture() << " was not built";
    struct HeldRead final : FileOperations {
        mutable std::promise<void> reading;
        std::shared_future<void> release;
        Bytes readRange(const fs::path& file, std::uint64_t offset, std::size_t count) const override {
            reading.set_value();
            release.wait();
            return FileOperations::readRange(file, offset, count);
        }
    } files;
    std::promise<void> release;
    files.release = release.get_future().share();
    auto reading = files.reading.get_future();
    auto owner = std::make_unique<LibraryImportModel>(state, store, session, loop, files);
    owner->handleImport({nesFixture()});
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the file was never read";
    owner.reset();
    release.set_value();
    // Whatever the worker still posts is dropped.
    loop.waitForPosted(std::chrono::seconds(2));
    loop.runPending();
    EXPECT_EQ(session.calls, std::vector<std::string>{"indicator:Importing ROM:tone.nes"});
    EXPECT_TRUE(store.items().empty());
}

} // namespace
