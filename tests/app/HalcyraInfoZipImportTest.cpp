// Archives made by Info-ZIP's zip, as most users' ZIPs are made: its "UT" and "ux" extra fields in every header,
// written through a pipe (sizes after each member's data, macOS' resource forks beside the game), with ZIP64
// records. Each is chosen in the real window's import picker and gives what it holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/EmulatorAppView.h"
#include "app/QtTestApplication.h"
#include "app/SessionControls.h"
#include "app/VestariApp.h"
#include "app/WindowTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "mame-host/MAMEROMSetCatalogue.h"
#include "session/EmulationSession.h"
#include "support/TestSupport.h"
#include "support/ZipTestFiles.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

struct Row {
    std::string archive; // the picked file's name
    Bytes bytes;         // what the file holds
    std::string shown;   // in the status once the pick has ended
    // A game: its title and platform, and the member the library stores (empty: the archive itself, a set) with
    // that member's bytes. None: no game.
    std::optional<std::pair<std::string, ConsoleKind>> game;
    std::string member, memberBytes;
    std::vector<fs::path> installed = {}; // firmware: the copies of the archive the pick leaves, under the storage root
    Members beside = {};                  // a disc's tracks, stored beside its sheet
};

class HalcyraInfoZipImport : public BrowserImportTest {};

// The members a supported MAME set must hold, each under the first name the catalogue gives it.
Members mameSet(const std::string& shortName) {
    Members members;
    for (const auto& group : mame::find_supported_set_by_short_name(shortName)->requiredGroups)
        members.emplace_back(group.names.front(), "arcade ROM " + group.names.front());
    return members;
}

// A PlayStation disc of two tracks: its sheet and the tracks, bytes that do not compress far.
Members disc(const std::string& name, std::uint32_t seed) {
    const auto track = [&](std::uint32_t salt) {
        std::string bytes(2352 * 8, '\0');
        std::uint32_t state = seed * 2654435761u + salt;
        for (char& c : bytes) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
        return bytes;
    };
    const std::string sheet = "FILE \"" + name + " (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                              "FILE \"" + name + " (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    return {{name + ".cue", sheet}, {name + " (Track 1).bin", track(1)}, {name + " (Track 2).bin", track(2)}};
}

} // namespace

// Games, firmware and arcade sets zipped by Info-ZIP each import or install what they hold; an AppleDouble
// "._NAME" file or a "__MACOSX/" copy beside the game is never taken for it; a damaged archive says so.
TEST_F(HalcyraInfoZipImport, EveryArchiveInfoZipWritesGivesWhatItHolds) {
    const fs::path nes = fs::path(VESTARI_FIXTURES_DIR) / "nes";
    ASSERT_TRUE(fs::exists(nes / "tone.nes") && fs::exists(nes / "counter.nes")) << "the cc65 cartridges were not built";
    ASSERT_TRUE(fs::exists(nestopiaCorePath)) << "the Nestopia core is missing (tools/install-deps installs libretro-nestopia)";
    const std::string tone = read_text(nes / "tone.nes"), counter = read_text(nes / "counter.nes");
    const std::string fork = std::string("\0\x05\x16\x07", 4) + std::string(4, '\0') + "Mac OS X        ";
    const std::string megaDrive = mega_drive_cartridge("ZIP64 GAME");
    const Bytes toneZip = info_zip({{"Tone.nes", tone}}, InfoZipWay::file);
    const fs::path flycast = fs::path("NaomiCore") / "home/Library/Application Support/Flycast/data";
    const Members pipeDisc = disc("Pipe Disc", 1), zip64Disc = disc("ZIP64 Disc", 2);
    // Archive Utility's "__MACOSX/._NAME" beside each file.
    const auto withForks = [&](Members members) {
        const std::size_t files = members.size();
        for (std::size_t i = 0; i < files; ++i) members.emplace_back("__MACOSX/._" + members[i].first, fork);
        return members;
    };

    std::vector<Row> rows = {
        {"Tone.zip", toneZip, "", std::pair{"Tone", ConsoleKind::nes}, "Tone.nes", tone, {}},
        {"Counter.zip",
         info_zip({{"._counter.nes", fork}, {"counter.nes", counter}, {"__MACOSX/._counter.nes", fork}}, InfoZipWay::pipe),
         "", std::pair{"counter", ConsoleKind::nes}, "counter.nes", counter, {}},
        {"ZIP64 Game.zip", info_zip({{"ZIP64 Game.md", megaDrive}}, InfoZipWay::zip64),
         "Genesis Plus GX runtime is unavailable", std::pair{"ZIP64 Game", ConsoleKind::md}, "ZIP64 Game.md", megaDrive, {}},
        {"Pipe Disc.zip", info_zip(withForks(pipeDisc), InfoZipWay::pipe), "PCSX ReARMed runtime is unavailable",
         std::pair{"Pipe Disc", ConsoleKind::ps1}, pipeDisc[0].first, pipeDisc[0].second, {}, {pipeDisc[1], pipeDisc[2]}},
        {"ZIP64 Disc.zip", info_zip(zip64Disc, InfoZipWay::zip64), "PCSX ReARMed runtime is unavailable",
         std::pair{"ZIP64 Disc", ConsoleKind::ps1}, zip64Disc[0].first, zip64Disc[0].second, {}, {zip64Disc[1], zip64Disc[2]}},
        {"neogeo.zip", info_zip({{"sp-s2.sp1", "Neo Geo BIOS"}, {"000-lo.lo", "lo"}, {"sfix.sfix", "fix"}}, InfoZipWay::file),
         "Installed neogeo.zip. Load the Neo Geo game again.", {}, "", "",
         {fs::path("FBNeo") / "System" / "neogeo.zip", fs::path("ROMs") / "neogeo.zip"}},
        {"naomi.zip", info_zip({{"epr-21576h.ic27", "NAOMI BIOS"}}, InfoZipWay::file),
         "Installed naomi.zip. Load the NAOMI game again.", {}, "", "", {flycast / "naomi.zip", fs::path("ROMs") / "naomi.zip"}},
        {"awbios.zip", info_zip({{"bios0.ic23", "Atomiswave BIOS"}}, InfoZipWay::pipe),
         "Installed awbios.zip. Load the Atomiswave game again.", {}, "", "",
         {flycast / "awbios.zip", fs::path("ROMs") / "awbios.zip"}},
        // The set check reads every member's name from the archive before the build says it has no MAME.
        {"gunbird.zip", info_zip(mameSet("gunbird"), InfoZipWay::zip64),
         "MAME 0.287 is not part of this build; Gunbird cannot start.", std::pair{"gunbird", ConsoleKind::mame}, "", "", {}},
        {"gunbirdj.zip", info_zip(mameSet("gunbirdj"), InfoZipWay::pipe),
         "MAME 0.287 is not part of this build; Gunbird Japan cannot start.", std::pair{"gunbirdj", ConsoleKind::mame}, "",
         "", {}},
        {"Cut Tone.zip", Bytes(toneZip.begin(), toneZip.begin() + static_cast<std::ptrdiff_t>(toneZip.size() / 2)),
         "The ZIP archive Cut Tone.zip is damaged and cannot be read.", {}, "", "", {}},
        {"Tailless Tone.zip", Bytes(toneZip.begin(), toneZip.end() - 22),
         "The ZIP archive Tailless Tone.zip is damaged and cannot be read.", {}, "", "", {}},
    };
    const fs::path storage = isolated.storage.path();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.archive);
        const fs::path file = downloads / row.archive;
        write_file(file, row.bytes);
        const std::size_t before = library().items().size();
        if (auto picked = pick(file); !picked) {
            ADD_FAILURE() << picked.message();
            continue;
        }
        const std::string status = session().status()->displayText();
        if (!row.shown.empty()) {
            EXPECT_NE(status.find(row.shown), std::string::npos) << status;
        }
        for (const fs::path& copy : row.installed) {
            EXPECT_TRUE(fs::exists(storage / copy) && read_file(storage / copy) == row.bytes) << copy << " is not installed";
        }
        if (!row.game) {
            EXPECT_EQ(library().items().size(), before) << "no game: " << status;
            continue;
        }
        if (library().items().size() != before + 1 || !session().selectedROM()->has_value()) {
            ADD_FAILURE() << "no new game: " << status;
            continue;
        }
        const ROMItem item = session().selectedROM()->value();
        EXPECT_EQ(item.title, row.game->first);
        EXPECT_EQ(item.console, row.game->second);
        const fs::path stored = storage / "ROMs" / item.fileName;
        if (row.member.empty()) {
            EXPECT_EQ(item.fileName, row.archive);
            EXPECT_TRUE(fs::exists(stored) && read_file(stored) == row.bytes) << "the set is stored as it was picked";
            continue;
        }
        if (row.game->second == ConsoleKind::nes) {
            EXPECT_TRUE(spin_until([&] {
                return session().status()->isRunning() && EmulationSession::isVisibleFrame(session().videoOutput().frame());
            })) << session().status()->displayText();
        }
        EXPECT_EQ(stored.extension(), fs::path(row.member).extension());
        EXPECT_TRUE(read_text(stored) == row.memberBytes) << stored << " holds other bytes than " << row.member;
        for (const auto& [name, bytes] : row.beside) {
            EXPECT_TRUE(fs::exists(stored.parent_path() / name) && read_text(stored.parent_path() / name) == bytes) << name;
        }
    }
    if (session().selectedROM()->has_value()) session().unloadCurrentROM();
    EXPECT_EQ(library().items().size(), 7u);
}
