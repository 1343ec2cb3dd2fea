/*
 * Checks how a file is assigned to a console from its folder names, extension and short name and,
 * where those leave doubt, its bytes or size. The helpers build files in a temporary folder and
 * return their paths, so a case table can create a file and name its console in one line. Other
 * tests take the steps apart, from byte reads and descriptor splitting to ZIP contents. The MAME
 * driver query is shared by the whole process, so the test that installs one has to clear it
 * again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library/model/ConsoleKindDetection.h"
#include "library/model/ROMImportError.h"
#include "platform/FileOperations.h"
#include "support/TestSupport.h"
#include "support/ZipPlatformCases.h"

using namespace vestari;
namespace ck = vestari::console_kind;
namespace fs = std::filesystem;
using vestari::testing::TempDir;
using vestari::testing::write_file;

namespace {

fs::path makeFile(const fs::path& path, const Bytes& bytes = {}) {
    fs::create_directories(path.parent_path());
    write_file(path, bytes);
    return path;
}

fs::path makeText(const fs::path& path, const std::string& text) {
    return makeFile(path, Bytes(text.begin(), text.end()));
}

// A file of the given size that holds nothing but zeros (sparse, so large sizes cost nothing).
fs::path makeSized(const fs::path& path, std::uintmax_t size) {
    makeFile(path);
    fs::resize_file(path, size);
    return path;
}

// The insert must fit: at + insert.size() may not pass size, because std::copy writes without a
// bounds check.
Bytes bytesWith(std::size_t size, std::size_t at, const Bytes& insert) {
    Bytes b(size, 0);
    std::copy(insert.begin(), insert.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
}

Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A GD-ROM set: descriptor plus three tracks; the data track (highest LBA) holds `code`.
fs::path makeGDISet(const fs::path& folder, const std::string& code, const std::string& trackThreeOnDisk = "track 03.bin",
                    const std::string& trackOneText = "audio track text") {
    makeFile(folder / "track01.bin", bytesWith(1024, 100, ascii(trackOneText)));
    makeFile(folder / "track02.raw", Bytes(512, 0));
    // The descriptor below always says track 03.bin; passing another spelling here makes the name
    // on disk differ from it.
    makeFile(folder / trackThreeOnDisk, bytesWith(2048, 64, ascii(code)));
    // Names appear bare, in single and in double quotes, with CRLF line ends. Track 3 has the
    // highest LBA, 45000, so it is searched first, then track 2 at 756 and track 1 at 0.
    return makeText(folder / "game.gdi",
                    "3\r\n"
                    "1 0 4 2352 track01.bin 0\r\n"
                    "2 756 0 2352 'track02.raw' 0\r\n"
                    "3 45000 4 2352 \"track 03.bin\" 0\r\n");
}

std::string kindName(ConsoleKind k) { return std::string(ck::rawValue(k)); }

} // namespace

// Shows which evidence wins. Size splits .bin files: 4 MiB of zeros is a Mega Drive cartridge,
// 20,000,000 bytes a PlayStation disc, yet a 3DO or PC-98 folder overrides that size. tiny.iso is
// 20 bytes, shorter than the offsets where the GameCube and PSP marks are put, so nothing is found
// and it falls back to PlayStation.
TEST(ConsoleKindDetectionTest, FilesOnDisk) {
    TempDir dir;
    // At offset 28 of an .iso these bytes beat the folder: PSP/disc.iso comes out as GameCube.
    const Bytes gameCubeMagic = {0xC2, 0x33, 0x9F, 0x3D};
    struct Case { fs::path file; ConsoleKind expected; };
    // For .gdi files the product code decides: GDS-0012 and GDS-0006 give Naomi 2, the unlisted
    // gds-9999 plain Naomi, and a set without a code stays Dreamcast. The files are written while
    // this list is being built, before the first infer call.
    const std::vector<Case> cases = {
        {makeFile(dir / "MS-DOS" / "anything.zip"), ConsoleKind::dos},
        {makeFile(dir / "ibm dos" / "Game.ZIP"), ConsoleKind::dos},
        // The DOS test does not strip white space: this falls through to the arcade tables.
        {makeFile(dir / " DOS " / "sfiii3.zip"), ConsoleKind::cps},
        {makeFile(dir / " Sega Saturn " / "game.cue"), ConsoleKind::saturn},
        {makeFile(dir / "SATURN" / "game.m3u"), ConsoleKind::saturn},
        {makeFile(dir / "GameCube" / "notes.txt"), ConsoleKind::gameCube}, // the folder decides alone
        {makeFile(dir / "PSP" / "game.cue"), ConsoleKind::psp},
        {makeFile(dir / "PSP" / "disc.iso", bytesWith(64, 28, gameCubeMagic)), ConsoleKind::gameCube},
        {makeFile(dir / "plain" / "psp.iso", bytesWith(32848, 32776, ascii("PSP GAME"))), ConsoleKind::psp},
        {makeFile(dir / "plain" / "tiny.iso", Bytes(20, 0)), ConsoleKind::ps1},
        {makeSized(dir / "plain" / "big.bin", 20'000'000), ConsoleKind::ps1},
        {makeSized(dir / "plain" / "cart.bin", 4 * 1024 * 1024), ConsoleKind::md},
        {makeSized(dir / "3DO" / "big.bin", 20'000'000), ConsoleKind::threeDO},
        {makeFile(dir / "The 3DO Company - 3DO" / "disc.cue"), ConsoleKind::threeDO},
        {makeSized(dir / "PC-98" / "disk.bin", 20'000'000), ConsoleKind::pc98},
        {makeFile(dir / "NEC PC-FX" / "disc.cue"), ConsoleKind::pcfx},
        {makeFile(dir / "plain" / "game.cso"), ConsoleKind::psp},
        {makeFile(dir / "plain" / "game.prx"), ConsoleKind::psp},
        {makeFile(dir / "plain" / "game.dol"), ConsoleKind::gameCube},
        {makeFile(dir / "plain" / "sfiii3.zip"), ConsoleKind::cps},
        {makeFile(dir / "plain" / "sonic.md"), ConsoleKind::md},
        {makeFile(dir / "plain" / "disc.cdi"), ConsoleKind::dreamcast},
        {makeFile(dir / "plain" / "daytona2.zip"), ConsoleKind::model3},
        {makeGDISet(dir / "vf4", "SEGA ... GDS-0012 ..."), ConsoleKind::naomi2},
        {makeGDISet(dir / "other", "gds-9999"), ConsoleKind::naomi},
        {makeGDISet(dir / "nocode", "no code here"), ConsoleKind::dreamcast},
        // Written on a file system that ignores case: the track is found anyway.
        {makeGDISet(dir / "cased", "GDS-0006", "TRACK 03.BIN"), ConsoleKind::naomi2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kindName(ck::infer(c.file)), kindName(c.expected)) << c.file;
}

// ZIP is a known container, yet nothing.zip is refused because no routing table or driver claims
// its name. The payload is the lower-cased extension, empty when there is none, and the message
// then says none.
TEST(ConsoleKindDetectionTest, RefusedFilesNameTheirExtension) {
    TempDir dir;
    struct Case { fs::path file; std::string payload; std::string message; };
    const std::vector<Case> cases = {
        {makeFile(dir / "nothing.zip"), "zip", "Unsupported ROM extension: zip"},
        {makeFile(dir / "README"), "", "Unsupported ROM extension: none"},
        {makeFile(dir / "doc.PDF"), "pdf", "Unsupported ROM extension: pdf"},
    };
    for (const auto& c : cases) {
        try {
            (void)ck::infer(c.file);
            ADD_FAILURE() << c.file;
        } catch (const ROMImportError& e) {
            EXPECT_EQ(e.kind(), ROMImportError::Kind::unsupportedFileExtension);
            EXPECT_EQ(e.payload(), c.payload);
            EXPECT_EQ(e.description(), c.message);
        }
    }
}

// These three extensions need a look at the file, so a missing one has to surface as a file error,
// not as the extension's default console.
TEST(ConsoleKindDetectionTest, ProbeFailuresAreThrown) {
    TempDir dir;
    EXPECT_THROW((void)ck::infer(dir / "missing.iso"), FileOperationError);
    EXPECT_THROW((void)ck::infer(dir / "missing.bin"), FileOperationError);
    EXPECT_THROW((void)ck::infer(dir / "missing.gdi"), FileOperationError);
    // A descriptor that is not UTF-8 text.
    auto bad = makeFile(dir / "bad" / "game.gdi", Bytes{'3', '\n', 0xFF, 0xFE, '\n'});
    EXPECT_THROW((void)ck::infer(bad), FileOperationError);
    // Reads that find nothing are not failures.
    auto small = makeFile(dir / "small.bin", Bytes{1, 2, 3});
    // The arguments are offset and length. Asking for 10 bytes from offset 1 of a 3-byte file
    // gives the 2 that exist; an offset at or past the end gives none.
    EXPECT_EQ(ck::readROMBytes(1, 10, small), (Bytes{2, 3}));
    EXPECT_TRUE(ck::readROMBytes(3, 10, small).empty());
    EXPECT_TRUE(ck::readROMBytes(1000, 10, small).empty());
    EXPECT_EQ(ck::romFileSize(small), 3u);
    EXPECT_FALSE(ck::isPSPDiscImage(small));
}

// A code is returned in lower case and has four digits with an optional letter: gdl-0001a keeps
// its letter, gds-00012 is cut to gds-0001.
TEST(ConsoleKindDetectionTest, ProductCodeOfGDROMSets) {
    TempDir dir;
    EXPECT_EQ(ck::naomiGDROMProductCode(makeGDISet(dir / "a", "GDS-0006")), "gds-0006");
    EXPECT_EQ(ck::naomiGDROMProductCode(makeGDISet(dir / "b", "xx gdl-0001a yy")), "gdl-0001a");
    EXPECT_EQ(ck::naomiGDROMProductCode(makeGDISet(dir / "c", "gds-00012")), "gds-0001");
    // cdv-12 has too few digits to be a code, so track 3 yields nothing; track 2 is all zeros, and
    // the answer comes from track 1.
    EXPECT_EQ(ck::naomiGDROMProductCode(makeGDISet(dir / "d", "cdv-12", "track 03.bin", "gdl-0001 x")), "gdl-0001"); // falls to the next track
    // Only the first 512 bytes of a track are searched.
    makeFile(dir / "e" / "t1.bin", bytesWith(1024, 600, ascii("gds-0006")));
    EXPECT_EQ(ck::naomiGDROMProductCode(makeText(dir / "e" / "x.gdi", "1\n1 0 4 2352 t1.bin 0\n")), std::nullopt);
    // Highest LBA first, whatever the line order; a non-ASCII byte does not hide a code.
    makeFile(dir / "f" / "low.bin", ascii("gds-0012"));
    // 0xE9 followed by G is not valid UTF-8, so the track has to be searched as bytes, not decoded
    // as text.
    makeFile(dir / "f" / "high.bin", Bytes{0xE9, 'G', 'D', 'S', '-', '0', '0', '3', '3', 0xFF});
    // low.bin holds a valid code too, so the result proves the order: +45000 is read as a number
    // and ranks above 0.
    EXPECT_EQ(ck::naomiGDROMProductCode(
                  makeText(dir / "f" / "x.gdi", "2\n2 +45000 4 2352 high.bin 0\n1 0 4 2352 low.bin 0\n")),
              "gds-0033");
    // Names that leave the folder, malformed lines and missing tracks are skipped.
    makeFile(dir / "g" / "escape.bin", ascii("gds-0006"));
    makeFile(dir / "g" / "sub" / "inner.bin", ascii("gds-0006"));
    makeFile(dir / "g" / "ok.bin", ascii("cdp-1234"));
    const std::string lines =
        "5\n"
        "1 900 4 2352 ../g/escape.bin 0\n"
        "2 800 4 2352 sub/inner.bin 0\n"
        "3 700 4 2352 .. 0\n"
        "4 1e3 4 2352 ok.bin 0\n"
        "5 99999999999999999999 4 2352 ok.bin 0\n"
        "6 650 4 2352 absent.bin 0\n"
        "7 600 4 2352\n"
        "8 -5 4 2352 ok.bin 0\n";
    EXPECT_EQ(ck::naomiGDROMProductCode(makeText(dir / "g" / "x.gdi", lines)), "cdp-1234");
    EXPECT_EQ(ck::naomiGDROMProductCode(makeText(dir / "h" / "x.gdi", "")), std::nullopt);
}

TEST(ConsoleKindDetectionTest, DescriptorFields) {
    using V = std::vector<std::string>;
    // The trailing carriage return counts as white space, so CRLF descriptors give no extra field;
    // the space inside the quotes stays.
    EXPECT_EQ(ck::descriptorFields("  3 45000 4 2352 \"track 03.bin\" 0 \r"),
              (V{"3", "45000", "4", "2352", "track 03.bin", "0"}));
    EXPECT_EQ(ck::descriptorFields("\"a\"b"), (V{"ab"}));
    EXPECT_EQ(ck::descriptorFields("1 'it\"s here"), (V{"1", "it\"s here"})); // unclosed quote runs to the end
    EXPECT_EQ(ck::descriptorFields("x\t\ty  ''  z"), (V{"x", "y", "z"}));         // an empty quote adds no field
    // The ideographic space U+3000 separates fields as well, so splitting has to work on
    // characters, not single bytes.
    EXPECT_EQ(ck::descriptorFields("名前\u3000'トラック 1.bin'"), (V{"名前", "トラック 1.bin"}));
    EXPECT_TRUE(ck::descriptorFields("   ").empty());
}

// No file is opened here, so shared extensions get their default: .bin is Mega Drive whatever its
// size. For .zip the base name decides, and may carry capitals or its own .zip, as VF3.zip does.
TEST(ConsoleKindDetectionTest, ByExtensionAndName) {
    struct Case { const char* ext; const char* base; ConsoleKind expected; };
    const Case cases[] = {
        {"bin", "x", ConsoleKind::md},       {"iso", "x", ConsoleKind::ps1},     {"cue", "x", ConsoleKind::ps1},
        {"chd", "x", ConsoleKind::ps1},      {"img", "x", ConsoleKind::ps1},     {"m3u", "x", ConsoleKind::saturn},
        {"elf", "x", ConsoleKind::psp},      {"gdi", "x", ConsoleKind::dreamcast},
        {"hdi", "x", ConsoleKind::pc98},     {"dosz", "x", ConsoleKind::dos},    {"32x", "x", ConsoleKind::sega32X},
        {"zip", "daytona", ConsoleKind::model2},   {"zip", "VF3.zip", ConsoleKind::model3},
        {"zip", "vf4", ConsoleKind::naomi2},       {"zip", "ikaruga", ConsoleKind::naomi},
        {"zip", "mvsc2h", ConsoleKind::naomi},     {"zip", "tektagtac1", ConsoleKind::mame},
        {"zip", "hotgmck", ConsoleKind::mame},     {"zip", "sfiii3n", ConsoleKind::cps},
        {"zip", "zteampls", ConsoleKind::cps},     {"zip", "mslugx", ConsoleKind::neoGeo},
        {"zip", "kof98", ConsoleKind::neoGeo},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kindName(ck::infer(c.ext, c.base)), kindName(c.expected)) << c.ext << " " << c.base;
    // Upper-case extensions are not lower-cased here.
    EXPECT_THROW((void)ck::infer("BIN", "x"), ROMImportError);
    EXPECT_THROW((void)ck::infer("zip", "nothing"), ROMImportError);
}

TEST(ConsoleKindDetectionTest, MAMEDriverQueryIsAskedLast) {
    std::vector<std::string> asked;
    MAMEDriverQuery query = [&](std::string_view name) {
        asked.emplace_back(name);
        return name == "pacman";
    };
    EXPECT_EQ(ck::infer("zip", "PacMan.zip", query), ConsoleKind::mame);
    EXPECT_EQ(ck::infer("zip", "sfiii3", query), ConsoleKind::cps); // tables first: not asked
    EXPECT_THROW((void)ck::infer("zip", "", query), ROMImportError);  // empty key: not asked
    EXPECT_THROW((void)ck::infer("zip", "galaga", query), ROMImportError);
    EXPECT_EQ(asked, (std::vector<std::string>{"pacman", "galaga"}));

    // The process-wide query, as the MAME host installs it; empty restores "no driver".
    TempDir dir;
    auto file = makeFile(dir / "pacman.zip");
    EXPECT_THROW((void)ck::infer(file), ROMImportError);
    // This setting outlives the test, so the empty query below must put it back; otherwise pacman
    // would go on being accepted in whatever test runs next.
    ck::setMAMEDriverQuery([](std::string_view name) { return name == "pacman"; });
    EXPECT_EQ(ck::infer(file), ConsoleKind::mame);
    EXPECT_TRUE(ck::mameSupportsROMShortName("PACMAN"));
    EXPECT_FALSE(ck::mameSupportsROMShortName(""));
    ck::setMAMEDriverQuery({});
    EXPECT_THROW((void)ck::infer(file), ROMImportError);
    EXPECT_FALSE(ck::mameSupportsROMShortName("pacman"));
}

// What a picked ZIP is, from its name and its entries' names alone.
TEST(ConsoleKindDetectionTest, PickedZipIsTheGameInsideOrTheSetItsNameRoutesTo) {
    // The archives need not exist: the console is worked out from the names passed in. An empty
    // expected entry means that the archive as a whole is the game.
    for (const auto& c : vestari::testing::zip_platform_cases()) {
        SCOPED_TRACE(c.archive + " holding " + c.entries.front());
        const auto picked = ck::inferPickedFile(fs::path("/Downloads") / c.archive, c.entries);
        EXPECT_EQ(picked.console, c.console);
        EXPECT_EQ(picked.entry.value_or(""), c.entry);
    }
    // An entry whose extension belongs to one platform beats a shared one: with game.bin and
    // game.gba the .gba wins, while game.bin without it is taken as Mega Drive. A DOS folder
    // decides before the entries do, and entries are ignored when the picked file is not a ZIP.
    const struct {
        fs::path url;
        std::vector<std::string> entries;
        ConsoleKind console;
        std::string entry;
        std::set<std::string> texts = {}; // members whose content reads as text
    } more[] = {
        {"/g/RVSCHOOL.ZIP", {"dl-1425.bin"}, ConsoleKind::mame, ""},      // a set's name in capitals
        {"/g/kof98.zip.zip", {"kf98-p1.bin"}, ConsoleKind::neoGeo, ""},  // as the routing key reads it
        {"/g/pack.zip", {"readme.txt", "game.bin", "game.gba"}, ConsoleKind::gba, "game.gba"},
        {"/g/pack.zip", {"readme.txt", "game.bin"}, ConsoleKind::md, "game.bin"},
        {"/g/pack.zip", {"track.cue", "track.bin"}, ConsoleKind::ps1, "track.cue"},
        {"/g/sf2 turbo.zip", {"u1"}, ConsoleKind::cps, ""},               // nothing inside: the name as ever
        {"/g/DOS/megaman.zip", {"MEGA.NES"}, ConsoleKind::dos, ""},
        {"/g/tone.nes", {"ignored.gba"}, ConsoleKind::nes, ""},
        // ".md" is Markdown's and the Mega Drive's: a read-me or a text is never the game.
        {"/g/hb.zip", {"README.md", "hbgame.md"}, ConsoleKind::md, "hbgame.md"},
        {"/g/hb.zip", {"Read Me (English).md", "hbgame.md"}, ConsoleKind::md, "hbgame.md"},
        {"/g/hb.zip", {"CHANGES.md", "hbgame.md"}, ConsoleKind::md, "hbgame.md", {"CHANGES.md"}},
        {"/g/hb.zip", {"readme.txt", "README.md", "Readmore Quest.md"}, ConsoleKind::md, "Readmore Quest.md"},
        // A disc's sheet is its game, before the tracks it names.
        {"/g/Tone Disc.zip", {"Tone Disc (Track 1).bin", "Tone Disc.cue"}, ConsoleKind::ps1, "Tone Disc.cue"},
        {"/g/Disc.zip", {"track01.bin", "disc.gdi"}, ConsoleKind::dreamcast, "disc.gdi"},
    };
    for (const auto& c : more) {
        SCOPED_TRACE(c.url.string());
        const auto picked = ck::inferPickedFile(c.url, c.entries, c.texts);
        EXPECT_EQ(picked.console, c.console);
        EXPECT_EQ(picked.entry.value_or(""), c.entry);
    }
    // README.md is ruled out by its name, notes.md because the caller lists it among the texts.
    // With nothing left, the name pack routes nowhere either, and the error names the zip
    // extension.
    const std::pair<std::vector<std::string>, std::set<std::string>> noGame[] = {
        {{"readme.txt"}, {}}, {{"README.md"}, {}}, {{"notes.md", "readme.txt"}, {"notes.md"}}};
    for (const auto& [entries, texts] : noGame) {
        SCOPED_TRACE(entries.front());
        try {
            ck::inferPickedFile("/g/pack.zip", entries, texts);
            ADD_FAILURE() << "an archive of nothing any platform reads";
        } catch (const ROMImportError& e) {
            EXPECT_EQ(e.description(), "Unsupported ROM extension: zip");
        }
    }
}

// An empty answer means that the extension alone settles nothing, either because several platforms
// share it or because it is unknown. .elf is empty here although infer gives it PSP by default.
TEST(ConsoleKindDetectionTest, ExtensionsOfOnePlatformAndMAMEStyleNames) {
    const std::pair<const char*, std::optional<ConsoleKind>> extensions[] = {
        {"nes", ConsoleKind::nes}, {"smc", ConsoleKind::snes},  {"gen", ConsoleKind::md},  {"32x", ConsoleKind::sega32X},
        {"z64", ConsoleKind::n64}, {"vb", ConsoleKind::virtualBoy}, {"d88", ConsoleKind::pc98},
        {"bin", std::nullopt},     {"img", std::nullopt},       {"iso", std::nullopt},     {"chd", std::nullopt},
        {"zip", std::nullopt},     {"elf", std::nullopt},       {"txt", std::nullopt},
    };
    for (const auto& [ext, console] : extensions) EXPECT_EQ(ck::singlePlatformForExtension(ext), console) << ext;
    // After .zip is dropped, a set name must be non-empty and at most 16 letters, digits or
    // underscores: the 16-letter name passes here and the 17-letter one below fails.
    for (const char* name : {"sf2j", "SF2J.ZIP", "kof10th.zip", "vs2_2k", "abcdefghijklmnop"})
        EXPECT_TRUE(ck::isMAMEStyleSetName(name)) << name;
    for (const char* name : {"", ".zip", "Strider (USA)", "strider usa", "sf2[j]", "sf2-j", "abcdefghijklmnopq", "x.nes"})
        EXPECT_FALSE(ck::isMAMEStyleSetName(name)) << name;
}

// A path matches through one whole component. The DOS check keeps surrounding white space, so a
// folder named DOS with spaces around it fails, whereas the GameCube check strips the tab and
// newline.
TEST(ConsoleKindDetectionTest, PathWords) {
    EXPECT_TRUE(ck::isDOSPath("/games/MS-DOS/x.zip"));
    EXPECT_FALSE(ck::isDOSPath("/games/ DOS /x.zip"));
    EXPECT_TRUE(ck::isDOSPath("/games/dos")); // the file name is a component too
    EXPECT_TRUE(ck::isGameCubePath("/games/\tGame Cube\n/x.iso"));
    EXPECT_TRUE(ck::isPSPPath("/PlayStationPortable/x"));
    EXPECT_TRUE(ck::isPC98Path("/a/PC-9821/x"));
    EXPECT_TRUE(ck::isPCFXPath("/a/pcfx/x"));
    EXPECT_TRUE(ck::isSaturnPath("/a/SS/x"));
    EXPECT_TRUE(ck::is3DOPath("/a/Panasonic 3DO/x"));
    EXPECT_FALSE(ck::isSaturnPath("/a/sega saturn games/x")); // whole components only
    EXPECT_FALSE(ck::isPSPPath("/a/psp2/x"));
}
