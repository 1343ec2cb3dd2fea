
#include <gtest/gtest.h>

#include <QFileDialog>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/EmulatorAppView.h"
#include "app/QtTestApplication.h"
#include "app/SessionControls.h"
#include "app/VestariApp.h"
#include "app/WindowTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/FileOperations.h"
#include "session/EmulationSession.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// What one pick in the table gives: a new game (its title, platform and the stored files' bytes, by name), the
// game an earlier row gave, or a refusal naming why.
struct Expected {
    std::string title;
    ConsoleKind console = ConsoleKind::nes;
    Members stored;               // the stored game file (one entry) or the package's files
    std::optional<std::size_t> sameAsRow;
    std::string shown;            // in the status once the pick has ended: the runtime the game went to, or the refusal
};

struct Pick {
    fs::path file;
    Expected expected;
};

// The real window with an empty library; each file is chosen in the browser's import picker as a user chooses it.
class HalcyraArchiveImport : public BrowserImportTest {
protected:
    // Picks every row in order and checks what each gave; returns the items the rows gave (none for a refusal).
    std::vector<std::optional<UUID>> pickAll(const std::vector<Pick>& picks) {
        std::vector<std::optional<UUID>> given;
        for (const Pick& row : picks) {
            SCOPED_TRACE(row.file.filename().string());
            const Expected& expected = row.expected;
            given.emplace_back();
            const std::size_t before = library().items().size();
            if (auto picked = pick(row.file); !picked) {
                ADD_FAILURE() << picked.message();
                continue;
            }
            const std::string status = session().status()->displayText();
            EXPECT_NE(status.find(expected.shown), std::string::npos) << status;
            if (expected.title.empty()) {
                EXPECT_EQ(library().items().size(), before) << "a refused archive leaves no item";
                continue;
            }
            if (!session().selectedROM()->has_value()) {
                ADD_FAILURE() << "no game started: " << status;
                continue;
            }
            const ROMItem item = session().selectedROM()->value();
            given.back() = item.id;
            if (expected.sameAsRow) {
                EXPECT_EQ(library().items().size(), before) << "the same game gives the item it gave before";
                EXPECT_EQ(given[*expected.sameAsRow], std::optional<UUID>(item.id));
                continue;
            }
            EXPECT_EQ(library().items().size(), before + 1);
            EXPECT_EQ(item.title, expected.title);
            EXPECT_EQ(item.console, expected.console);
            // A game file is stored under a fresh name of its extension; a package under its sheet's own name.
            const fs::path stored = roms() / item.fileName;
            const bool package = expected.stored.size() > 1;
            EXPECT_EQ(package ? stored.filename() : stored.extension(),
                      package ? fs::path(expected.stored[0].first) : fs::path(expected.stored[0].first).extension());
            for (const auto& [name, bytes] : expected.stored) {
                const fs::path file = package ? stored.parent_path() / name : stored;
                if (!fs::exists(file)) ADD_FAILURE() << file << " is not stored";
                else EXPECT_TRUE(read_text(file) == bytes) << file << " holds other bytes";
            }
            if (expected.console == ConsoleKind::nes) {
                EXPECT_TRUE(spin_until([&] {
                    return session().status()->isRunning() &&
                           EmulationSession::isVisibleFrame(session().videoOutput().frame());
                })) << session().status()->displayText();
                EXPECT_TRUE(read_text(stored) == expected.stored[0].second) << "the game that plays is the archive's";
            }
        }
        if (session().selectedROM()->has_value()) session().unloadCurrentROM();
        return given;
    }

    // What the window lists and what the index holds when read again, against the library in memory.
    void expectListedAndStored() {
        CuratedArchiveModel& browser = isolated.view->archiveBrowser();
        std::set<std::string> inMemory;
        for (const ROMItem& item : library().items()) inMemory.insert("local:" + item.id.text());
        EXPECT_TRUE(spin_until([&] {
            std::set<std::string> listed;
            for (const auto& game : browser.filteredGames()) listed.insert(game.id());
            return browser.isShown() && listed == inMemory;
        })) << "the window lists every game of the library, once";
        ROMLibraryStore reread(FileOperations::real());
        ASSERT_EQ(reread.items().size(), library().items().size());
        for (std::size_t i = 0; i < reread.items().size(); ++i) {
            EXPECT_EQ(reread.items()[i].id, library().items()[i].id);
            EXPECT_EQ(reread.items()[i].fileName, library().items()[i].fileName);
        }
    }

    // The names in "ROMs", the hidden ones included.
    std::set<std::string> romsListing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(roms())) names.insert(entry.path().filename().string());
        return names;
    }
    std::set<std::string> storedRoots() {
        std::set<std::string> roots;
        for (const ROMItem& item : library().items()) roots.insert(fs::path(item.fileName).begin()->string());
        return roots;
    }
};

fs::path write_zip(const fs::path& file, const Members& members) {
    write_file(file, stored_zip(members));
    return file;
}

} // namespace

// A readme is never the game, whatever its extension: the Mega Drive game beside README.md is imported, by the name
// the decision chose; two archives holding different games under one member name are two games; the same game
// picked again, in any archive, is the item it gave the first time.
TEST_F(HalcyraArchiveImport, EachArchiveIsTheGameItHolds) {
    const fs::path nes = fs::path(VESTARI_FIXTURES_DIR) / "nes";
    ASSERT_TRUE(fs::exists(nes / "tone.nes") && fs::exists(nes / "counter.nes")) << "the cc65 cartridges were not built";
    ASSERT_TRUE(fs::exists(nestopiaCorePath)) << "the Nestopia core is missing (tools/install-deps installs libretro-nestopia)";
    const std::string tone = read_text(nes / "tone.nes"), counter = read_text(nes / "counter.nes");
    const std::string readme = "# HB Game\nPlay it.\n\n";
    const std::string md1 = mega_drive_cartridge("HBGAME 1"), md2 = mega_drive_cartridge("HBGAME 2");
    const std::string megaDrive = "Genesis Plus GX runtime is unavailable";
    const std::string noGame = "Unsupported ROM extension: zip";
    const fs::path& d = downloads.path();

    const std::vector<Pick> picks = {
        {write_zip(d / "Jam Entry A.zip", {{"game.nes", tone}}), {"game", ConsoleKind::nes, {{"game.nes", tone}}, {}, ""}},
        {write_zip(d / "Jam Entry B.zip", {{"game.nes", counter}}), {"game", ConsoleKind::nes, {{"game.nes", counter}}, {}, ""}},
        {write_zip(d / "b" / "Jam Entry A.zip", {{"readme.txt", readme}, {"game.nes", tone}}), {"game", ConsoleKind::nes, {}, 0, ""}},
        {write_zip(d / "HB Game.zip", {{"README.md", readme}, {"hbgame.md", md1}}),
         {"hbgame", ConsoleKind::md, {{"hbgame.md", md1}}, {}, megaDrive}},
        {write_zip(d / "HB Game 2.zip", {{"README.md", readme}, {"CHANGES.md", "- faster\n"}, {"hbgame.md", md2}}),
         {"hbgame", ConsoleKind::md, {{"hbgame.md", md2}}, {}, megaDrive}},
        {write_zip(d / "c" / "HB Game.zip", {{"hbgame.md", md1}, {"README.md", readme}}), {"hbgame", ConsoleKind::md, {}, 3, megaDrive}},
        {write_zip(d / "HB Docs.zip", {{"README.md", readme}, {"NOTES.md", "Notes\n"}}), {"", ConsoleKind::md, {}, {}, noGame}},
    };
    pickAll(picks);
    ASSERT_EQ(library().items().size(), 4u);
    EXPECT_EQ(romsListing(), storedRoots()) << "ROMs holds the four games and nothing else";
    expectListedAndStored();
}

// A zipped disc set is imported as the package it is, every file its sheet names stored beside it, or refused
// naming the missing file with nothing left; an item whose files are incomplete (a lone sheet an earlier build
// made) never stands for a later import.
TEST_F(HalcyraArchiveImport, AZippedDiscIsImportedWholeOrRefused) {
    const auto cue = [](const std::string& disc) {
        return "FILE \"" + disc + " (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n" + "FILE \"" +
               disc + " (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    };
    const auto track = [](char fill) { return std::string(2352 * 8, fill); };
    const std::string tone = cue("Tone Disc"), bell = cue("Bell Disc");
    const std::string t1 = track('\x01'), t2 = track('\x02'), t3 = track('\x03');
    const std::string ps1 = "PCSX ReARMed runtime is unavailable";
    const fs::path& d = downloads.path();

    // The lone sheets an earlier build stored from zipped discs.
    for (const std::string disc : {"Tone Disc", "Bell Disc"}) {
        write_file(roms() / (disc + "-100.cue"), cue(disc));
        library().setItems([&] {
            auto items = library().items();
            items.insert(items.begin(), ROMItem::make(disc, ConsoleKind::ps1, disc + "-100.cue", 200));
            return items;
        }());
    }
    library().saveIndex();
    const fs::path unzipped = d / "Tone Disc" / "Tone Disc.cue";
    write_file(unzipped, tone);
    write_file(d / "Tone Disc" / "Tone Disc (Track 1).bin", t1);
    write_file(d / "Tone Disc" / "Tone Disc (Track 2).bin", t2);
    const Members toneSet = {{"Tone Disc.cue", tone}, {"Tone Disc (Track 1).bin", t1}, {"Tone Disc (Track 2).bin", t2}};
    const Members bellSet = {{"Bell Disc.cue", bell}, {"Bell Disc (Track 1).bin", t1}, {"Bell Disc (Track 2).bin", t3}};
    const std::string gdi = "2\n1 0 4 2352 track01.bin 0\n2 600 0 2352 track02.raw 0\n";

    const std::vector<Pick> picks = {
        {unzipped, {"Tone Disc", ConsoleKind::ps1, toneSet, {}, ps1}},
        {write_zip(d / "Bell Disc.zip", {bellSet[1], bellSet[2], {"readme.txt", "Bell"}, bellSet[0]}),
         {"Bell Disc", ConsoleKind::ps1, bellSet, {}, ps1}},
        {write_zip(d / "Tone Disc.zip", {toneSet[1], toneSet[0], toneSet[2]}), {"Tone Disc", ConsoleKind::ps1, {}, 0, ps1}},
        {write_zip(d / "Tone Disc Remix.zip", {toneSet[0], toneSet[1], {"Tone Disc (Track 2).bin", t3}}),
         {"Tone Disc", ConsoleKind::ps1, {toneSet[0], toneSet[1], {"Tone Disc (Track 2).bin", t3}}, {}, ps1}},
        {write_zip(d / "Tone Disc Half.zip", {toneSet[0], toneSet[1]}),
         {"", ConsoleKind::ps1, {}, {}, "Missing PS1 cue track file: Tone Disc (Track 2).bin"}},
        {write_zip(d / "Chime.zip", {{"chime.gdi", gdi}, {"track01.bin", t1}}),
         {"", ConsoleKind::dreamcast, {}, {}, "Missing Dreamcast GDI track file: track02.raw"}},
    };
    pickAll(picks);
    ASSERT_EQ(library().items().size(), 5u);
    EXPECT_EQ(romsListing(), storedRoots()) << "nothing is left of the refused sets or their unpacking";
    for (const ROMItem& item : library().items()) {
        if (item.fileName.ends_with("-100.cue")) continue;
        EXPECT_NO_THROW(library().validateDescriptorPackage(item)) << item.fileName;
    }
    expectListedAndStored();
}

// Disc sets made on Windows: a sheet that spells its tracks in other letters than the files, or is written in
// Windows-1252, imports with every track, zipped or not; the same set picked again, zipped or not, is the game it
// gave, with one package in the library.
TEST_F(HalcyraArchiveImport, ADiscSetMadeOnWindowsIsOneGameHoweverItIsPicked) {
    const std::string t1(2352 * 8, '\x01'), t2(2352 * 8, '\x02');
    const std::string tail = "\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n";
    // The sheets as Windows wrote them, and as the library stores them (UTF-8).
    const std::string francaisSheet = "FILE \"Fran\xE7" "ais.bin" + tail, francaisText = "FILE \"Français.bin" + tail;
    const std::string memoireSheet = "FILE \"M\xE9moire.bin" + tail, memoireText = "FILE \"Mémoire.bin" + tail;
    const std::string caseSheet = "FILE \"CASE DISC (TRACK 1).BIN" + tail;
    const std::string ps1 = "PCSX ReARMed runtime is unavailable";
    const fs::path& d = downloads.path();

    const fs::path unzipped = d / "Français" / "Français.cue";
    write_file(unzipped, francaisSheet);
    write_file(d / "Français" / "Français.bin", t1);
    const Members francais = {{"Français.cue", francaisSheet}, {"Français.bin", t1}};
    const Members memoire = {{"Mémoire.cue", memoireSheet}, {"Mémoire.bin", t2}};
    const Members caseDisc = {{"Case Disc.cue", caseSheet}, {"Case Disc (Track 1).bin", t1}};

    const std::vector<Pick> picks = {
        {unzipped, {"Français", ConsoleKind::ps1, {{"Français.cue", francaisText}, {"Français.bin", t1}}, {}, ps1}},
        {write_zip(d / "Français.zip", francais), {"Français", ConsoleKind::ps1, {}, 0, ps1}},
        {write_zip(d / "Mémoire.zip", memoire),
         {"Mémoire", ConsoleKind::ps1, {{"Mémoire.cue", memoireText}, {"Mémoire.bin", t2}}, {}, ps1}},
        {write_zip(d / "again" / "Mémoire.zip", memoire), {"Mémoire", ConsoleKind::ps1, {}, 2, ps1}},
        {write_zip(d / "Case Disc.zip", caseDisc),
         {"Case Disc", ConsoleKind::ps1, {{"Case Disc.cue", caseSheet}, {"CASE DISC (TRACK 1).BIN", t1}}, {}, ps1}},
        {write_zip(d / "again" / "Case Disc.zip", caseDisc), {"Case Disc", ConsoleKind::ps1, {}, 4, ps1}},
    };
    pickAll(picks);
    ASSERT_EQ(library().items().size(), 3u);
    EXPECT_EQ(romsListing(), storedRoots()) << "one package for each game, and nothing of the unpacking";
    for (const ROMItem& item : library().items())
        EXPECT_NO_THROW(library().validateDescriptorPackage(item)) << item.fileName;
    expectListedAndStored();
}
