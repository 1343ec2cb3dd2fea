/*
 * Checks how NaomiCore accepts or refuses a game file, and how it finds, verifies and installs the
 * BIOS archive before a session is created. The tests build small archives and disc sheets in a
 * temporary folder; NaomiFixture points the environment variables there and gives the core a
 * factory that returns a scripted session. The factory's counter shows whether a load got as far
 * as asking for a session. Load outcomes are compared as text through loadFailure, so a table row
 * can hold the exact message expected.
 */
#include <gtest/gtest.h>

#include "flycast/NaomiCore.h"
#include "flycast/ScriptedFrameSession.h"
#include "flycast/FlycastProcessSessionSupport.h"
#include "library/store/StoreNames.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using Kind = NaomiCoreRuntimeError::Kind;

// A fatal assertion leaves just this helper, which is why it returns void. The calling test
// carries on after a failed write.
void writeZip(const fs::path& path, const std::vector<std::string>& entries) {
    ASSERT_TRUE(testing::write_zip(path, entries)) << path;
}

// A GD-ROM sheet whose data track carries a product code (or none).
fs::path writeGDI(const fs::path& folder, const std::string& name, const std::string& code) {
    // The zero bytes around the code keep it apart from other text. The copy has no bounds check,
    // so a code may be at most 2048 - 64 = 1984 bytes long.
    Bytes track(2048, 0);
    std::copy(code.begin(), code.end(), track.begin() + 64);
    write_file(folder / "track01.bin", Bytes(1024, 0));
    write_file(folder / "track03.bin", track);
    // Two tracks are listed, by file names relative to the sheet. The code sits in track 3, which
    // starts at sector 45000, while track 1 is all zeros.
    write_file(folder / name, std::string("2\r\n1 0 4 2352 track01.bin 0\r\n3 45000 4 2352 track03.bin 0\r\n"));
    return folder / name;
}

// Turns the result of a load into text: the error's description, or "loaded" when nothing is
// thrown. An exception that is not an Error passes through and fails the test.
std::string loadFailure(NaomiCore& core, const std::optional<fs::path>& url) {
    try {
        core.load({}, url);
    } catch (const Error& e) {
        return e.description();
    }
    return "loaded";
}

// Member order matters. dir comes first because the later paths are built from it, and since
// members are destroyed in reverse, the environment is restored before the folder goes away.
struct NaomiFixture {
    TempDir dir;
    testing::ScopedHome home;
    ScopedEnv storage{"VESTARI_APP_SUPPORT_DIRECTORY", (dir / "root").string()};
    ScopedEnv work{"VESTARI_NAOMI_CORE_WORK_DIR", (dir / "work").string()};
    ScopedEnv work2{"VESTARI_NAOMI2_CORE_WORK_DIR", (dir / "work2").string()};
    ScopedEnv app{"VESTARI_DREAMCAST_CORE_HOST_APP", testing::fake_flycast_path().string()};
    // The BIOS variables start without a value, so a path set on the developer's machine cannot
    // decide a search.
    ScopedEnv naomiVar{"VESTARI_NAOMI_BIOS_PATH", std::nullopt};
    ScopedEnv awVar{"VESTARI_ATOMISWAVE_BIOS_PATH", std::nullopt};
    int sessionsStarted = 0;

    // The factory captures this, so the fixture must stay in place for as long as a core made here
    // can start sessions. The count rises when a session is requested, before it is started.
    NaomiCore core(ConsoleKind console = ConsoleKind::naomi) {
        return NaomiCore(console, [this](const FlycastHostSessionRequest&) {
            ++sessionsStarted;
            return std::make_unique<testing::ScriptedFrameSession>("naomi");
        });
    }
    // Where an installed BIOS is expected: inside a home folder of the core's own below the work
    // folder. NAOMI 2 uses "work2".
    fs::path data(const char* work = "work") const {
        return dir / work / "home/Library/Application Support/Flycast/data";
    }
};

TEST(NaomiCore, RefusesWhatFlycastCannotBoot) {
    NaomiFixture f;
    const fs::path sheets = f.dir / "sheets";
    // The .chd and .7z rows name files that are not written, so their refusal cannot depend on
    // content. For sheets the code is read from the track and reported in upper case: "SEGA
    // gdl-0001a" becomes GDL-0001A, and a track without one gives UNKNOWN.
    struct Case {
        const char* what;
        std::optional<fs::path> url;
        std::string error;
    } cases[] = {
        {"no file", std::nullopt, "NAOMI requires a Flycast-compatible short-name ZIP set. GD-ROM games also need "
                                  "their matching CHD companion: missing file path"},
        {"upper-case sheet with a code", writeGDI(sheets / "a", "GAME.GDI", "SEGA gdl-0001a"),
         "Original NAOMI GD-ROM GDL-0001A requires its Flycast short-name ZIP security descriptor and matching CHD "
         "companion; raw GDI tracks cannot boot by themselves."},
        {"Virtua Striker 3", writeGDI(sheets / "b", "vs3.gdi", "GDS-0006"),
         "Virtua Striker 3 GDI identified as GDS-0006. Flycast requires vstrik3.zip containing 317-0304-com.bin plus "
         "vstrik3/gds-0006.chd; the raw GDI tracks cannot boot by themselves."},
        {"sheet without a code", writeGDI(sheets / "c", "x.gdi", "nothing here"),
         "Original NAOMI GD-ROM UNKNOWN requires its Flycast short-name ZIP security descriptor and matching CHD "
         "companion; raw GDI tracks cannot boot by themselves."},
        {"disc image", sheets / "game.chd", "NAOMI requires a Flycast-compatible short-name ZIP set. GD-ROM games "
                                            "also need their matching CHD companion: game.chd"},
        {"7z set", sheets / "game.7z", "NAOMI requires a Flycast-compatible short-name ZIP set. GD-ROM games also "
                                       "need their matching CHD companion: game.7z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NaomiCore core = f.core();
        EXPECT_EQ(loadFailure(core, c.url), c.error);
    }
    // One counter covers all rows, so a single session requested by any of them shows here.
    EXPECT_EQ(f.sessionsStarted, 0);
    EXPECT_FALSE(fs::exists(f.dir / "work")); // refused before any folder is made
}

// An archive is judged by the names of its entries, ignoring folder and letter case. One
// recognized boot ROM name is enough, and which names count depends on the console.
TEST(NaomiCore, ArchiveCheck) {
    TempDir dir;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool valid;
    } cases[] = {
        {"entry at the top", [](const fs::path& p) { writeZip(p, {"epr-21576h.ic27"}); }, true},
        {"entry in a folder", [](const fs::path& p) { writeZip(p, {"naomi/bios/epr-21577g.ic27"}); }, true},
        {"upper-case entry", [](const fs::path& p) { writeZip(p, {"EPR-21578H.IC27"}); }, true},
        {"other entries only", [](const fs::path& p) { writeZip(p, {"epr-23605c.ic27", "readme.txt"}); }, false},
        {"not a ZIP", [](const fs::path& p) { write_file(p, std::string("epr-21576h.ic27 in plain text")); }, false},
        {"empty file", [](const fs::path& p) { write_file(p, Bytes{}); }, false},
        {"name running past the end",
         [](const fs::path& p) {
             // A lone ZIP central directory header of 46 bytes with the signature PK 1 2. Bytes 28
             // and 29 hold the name length, low byte first: 0x7fff is 32767, far past the end of
             // the file. The check must reject it without reading beyond the buffer.
             Bytes b(46, 0);
             b[0] = 'P', b[1] = 'K', b[2] = 1, b[3] = 2, b[28] = 0xff, b[29] = 0x7f;
             write_file(p, b);
         },
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Numbering gives each case its own file. bios0.zip, from the first row, is used again
        // after the loop.
        const fs::path archive = dir / ("bios" + std::to_string(n++) + ".zip");
        c.make(archive);
        try {
            NaomiCore::validateBIOSArchive(archive, ConsoleKind::naomi);
            // Reached when the check did not throw, so an invalid row that gets here fails.
            EXPECT_TRUE(c.valid);
        } catch (const NaomiCoreRuntimeError& e) {
            EXPECT_FALSE(c.valid);
            EXPECT_EQ(e.kind(), Kind::invalidBIOS);
        }
    }
    // The entry refused for NAOMI in the table is the one accepted for NAOMI 2, so the two sets of
    // names are separate.
    writeZip(dir / "n2.zip", {"epr-23605c.ic27"});
    EXPECT_NO_THROW(NaomiCore::validateBIOSArchive(dir / "n2.zip", ConsoleKind::naomi2));
    try {
        NaomiCore::validateBIOSArchive(dir / "bios0.zip", ConsoleKind::naomi2);
        FAIL();
    } catch (const NaomiCoreRuntimeError& e) {
        // The same kind of failure has its own error kind for NAOMI 2.
        EXPECT_EQ(e.kind(), Kind::invalidNaomi2BIOS);
    }
}

TEST(NaomiCore, FirmwareIsFoundCheckedAndInstalled) {
    struct Case {
        const char* what;
        ConsoleKind console;
        const char* game;
        std::vector<std::pair<std::string, bool>> archives; // path under the test folder, valid
        std::optional<std::string> variable;               // relative to the test folder
        std::string outcome;                                // "loaded" or the error text
        // Left empty when nothing should be installed; the copy is then not compared.
        std::optional<std::string> installedFrom;
    } cases[] = {
        {"beside the game", ConsoleKind::naomi, "games/mvsc2.zip", {{"games/naomi.zip", true}}, {}, "loaded",
         "games/naomi.zip"},
        {"beside the game in another case", ConsoleKind::naomi, "games/mvsc2.zip", {{"games/NAOMI.ZIP", true}}, {},
         "loaded", "games/NAOMI.ZIP"},
        {"the storage root's ROMs", ConsoleKind::naomi, "games/mvsc2.zip", {{"root/ROMs/naomi.zip", true}}, {},
         "loaded", "root/ROMs/naomi.zip"},
        {"the variable decides even when invalid", ConsoleKind::naomi, "games/mvsc2.zip",
         {{"bad.zip", false}, {"games/naomi.zip", true}}, "bad.zip",
         "Invalid naomi.zip BIOS set. The archive does not contain a recognized NAOMI boot ROM.", {}},
        {"none anywhere", ConsoleKind::naomi, "games/mvsc2.zip", {}, {},
         "Missing NAOMI BIOS. Import a legally owned naomi.zip BIOS set, then load the game again.", {}},
        {"NAOMI 2", ConsoleKind::naomi2, "games/vf4.zip", {{"games/naomi.zip", true}}, {},
         "Missing NAOMI 2 BIOS. Import a legally owned naomi2.zip BIOS set, then load the game again.", {}},
        {"Atomiswave", ConsoleKind::naomi, "games/dolphin.zip", {{"games/awbios.zip", true}}, {}, "loaded",
         "games/awbios.zip"},
    };
    // In the row where the variable decides, a valid archive lies beside the game, yet the load
    // fails: there is no falling back. In the NAOMI 2 row the archive holds a NAOMI 2 ROM name, so
    // it is the file name naomi.zip that rules it out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NaomiFixture f;
        for (const auto& [path, valid] : c.archives) {
            const std::string name = fs::path(path).filename().string();
            const bool aw = store_names::ascii_lowercased(name) == "awbios.zip";
            writeZip(f.dir / path, {valid ? (aw ? "bios0.ic23" : (c.console == ConsoleKind::naomi2 ? "epr-23605c.ic27"
                                                                                                     : "epr-21576h.ic27"))
                                          : "junk.bin"});
        }
        // Declared after the fixture, so it overrides the fixture's empty setting and is undone
        // first.
        ScopedEnv variable("VESTARI_NAOMI_BIOS_PATH",
                           c.variable ? std::optional<std::string>((f.dir / *c.variable).string()) : std::nullopt);
        // The game is four bytes of text rather than a ZIP. Rows that expect "loaded" pass with
        // it, so these loads do not need a readable game archive.
        write_file(f.dir / c.game, std::string("GAME"));
        NaomiCore core = f.core(c.console);
        EXPECT_EQ(loadFailure(core, f.dir / c.game), c.outcome);
        EXPECT_EQ(f.sessionsStarted, c.outcome == "loaded" ? 1 : 0);
        if (c.installedFrom) {
            const bool aw = fs::path(c.game).stem() == "dolphin";
            const fs::path installed = f.data(c.console == ConsoleKind::naomi2 ? "work2" : "work") /
                                       (aw ? "awbios.zip" : c.console == ConsoleKind::naomi2 ? "naomi2.zip" : "naomi.zip");
            // The installed file is a byte-for-byte copy under the lower-case name, even when the
            // source was NAOMI.ZIP.
            EXPECT_EQ(testing::read_file(installed), testing::read_file(f.dir / *c.installedFrom));
        }
    }
}

TEST(NaomiCore, InstalledFirmwareIsOnlyChecked) {
    NaomiFixture f;
    writeZip(f.dir / "games/naomi.zip", {"epr-21576h.ic27"});
    write_file(f.dir / "games/mvsc2.zip", std::string("GAME"));
    NaomiCore core = f.core();
    // This load installs the archive that the later steps rely on, hence the fatal assertion.
    ASSERT_EQ(loadFailure(core, f.dir / "games/mvsc2.zip"), "loaded");
    // A broken archive named by the variable is never looked at once a valid one is installed.
    write_file(f.dir / "broken.zip", std::string("not a zip"));
    ScopedEnv variable("VESTARI_NAOMI_BIOS_PATH", (f.dir / "broken.zip").string());
    EXPECT_EQ(loadFailure(core, f.dir / "games/mvsc2.zip"), "loaded");
    // An installed archive that fails the check is never replaced.
    write_file(f.data() / "naomi.zip", std::string("damaged"));
    // A valid naomi.zip still lies beside the game, but it is not used to repair the damaged copy.
    EXPECT_EQ(loadFailure(core, f.dir / "games/mvsc2.zip"),
              "Invalid naomi.zip BIOS set. The archive does not contain a recognized NAOMI boot ROM.");
    EXPECT_EQ(testing::read_text(f.data() / "naomi.zip"), "damaged");
}

// Asked of a core that has loaded nothing: the rates are already known, saving a state throws, and
// save RAM is empty rather than an error.
TEST(NaomiCore, AudioRateAndSaveStates) {
    NaomiFixture f;
    NaomiCore core = f.core();
    EXPECT_EQ(core.audioSampleRate(), 48000);
    EXPECT_EQ(core.nominalFrameRate(), 60);
    EXPECT_THROW(core.serializeState(), Error);
    EXPECT_TRUE(core.saveRAMData().empty());
}

} // namespace
} // namespace vestari
