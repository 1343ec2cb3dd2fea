/*
 * Pins down how a catalogue game record is decoded, identified, routed to a console and stored.
 * Records are built either from JSON, which exercises the decoder's fallbacks, or field by field
 * through a helper that applies the same set name fallback. Much of the behaviour is table driven:
 * platform, format, file name, title and set name go in, and a console, archive names or storage
 * rules come out. The normalized short name links these areas, as arcade routing and companion
 * archives both depend on it. One test installs a process-wide MAME lookup and has to clear it
 * again before it ends.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "server/BramblecastGame.h"

using namespace vestari;

namespace {

BramblecastGame gameFrom(const std::string& json) { return BramblecastGame::decode(json_parse(json)); }

// Builds a record without the decoder, always with id 17, which is why 17 turns up in the expected
// fallback names further down.
BramblecastGame make(std::string platform, std::string format, std::optional<std::string> fileName = std::nullopt,
                     std::string title = "Title", std::string romSetName = "") {
    BramblecastGame g;
    g.id = "17";
    g.title = std::move(title);
    g.platform = std::move(platform);
    // Reads g.platform and not the parameter, which has already been moved from. An empty set name
    // therefore ends up equal to the platform, as it does after decoding.
    g.romSetName = romSetName.empty() ? g.platform : romSetName;
    g.format = std::move(format);
    g.fileName = std::move(fileName);
    return g;
}

// Turns a missing console into "none", so tables can state "no route" as plain text and failures
// print readable names.
std::string consoleName(std::optional<ConsoleKind> kind) {
    return kind ? std::string(console_kind::caseName(*kind)) : std::string("none");
}

} // namespace

TEST(BramblecastGameRecord, DecodesWithFallbacksAndDefaults) {
    // A numeric id is kept as text, and the absent set name takes the platform's value.
    auto g = gameFrom(R"({"id": 42, "title": "X", "format": "sfc", "platform": "snes"})");
    EXPECT_EQ(g.id, "42");
    EXPECT_EQ(g.assetType, "game");
    EXPECT_EQ(g.romSetName, "snes");
    EXPECT_EQ(g.size, 0);
    EXPECT_EQ(g.manifestURL, "");
    EXPECT_FALSE(g.directFileURL.has_value());
    EXPECT_EQ(g.sourceGameID(), 42);

    // Without "platform" the decoder takes "system", and the set name fallback then sees that
    // result: "naomi" fills both fields.
    auto s = gameFrom(R"({"id": "a1b2", "title": "X", "format": "zip", "system": "naomi"})");
    EXPECT_EQ(s.platform, "naomi");
    EXPECT_EQ(s.romSetName, "naomi");

    auto r = gameFrom(R"({"id": "1", "title": "X", "format": "zip", "romSetName": "Set", "system": "sys"})");
    EXPECT_EQ(r.platform, "sys");
    EXPECT_EQ(r.romSetName, "Set");

    // Where two spellings of a key are present, "coverUrl" beats "coverURL". The input profile is
    // recognised despite its capitals and hyphen, and unknown keys such as "size2" are skipped.
    auto full = gameFrom(R"({"id": -7, "assetType": "bios", "title": "T", "platform": "md", "region": "EU",
        "format": "md", "size": 1024, "crc32": "abcd", "sha1": "ff", "emulatorHint": "h", "compatibility": "ok",
        "coverUrl": "/c.png", "coverURL": "/ignored.png", "manifestUrl": "/m.json", "romUrl": "/rom",
        "fileName": "t.md", "inputProfile": "Operator-Arcade", "size2": "ignored", "region2": null})");
    EXPECT_EQ(full.id, "-7");
    EXPECT_EQ(full.assetType, "bios");
    EXPECT_EQ(full.region, "EU");
    EXPECT_EQ(full.size, 1024);
    EXPECT_EQ(full.coverURL, "/c.png");
    EXPECT_EQ(full.manifestURL, "/m.json");
    EXPECT_EQ(full.directFileURL, "/rom");
    EXPECT_EQ(full.inputProfile, InputProfileKind::operatorArcade);
    // With both links present, "downloadUrl" wins over "romUrl".
    EXPECT_EQ(gameFrom(R"({"id":1,"title":"X","format":"a","downloadUrl":"/d","romUrl":"/r"})").directFileURL, "/d");
    // An unknown profile name falls back to standard, whereas a profile of the wrong JSON type is
    // rejected in the next test.
    EXPECT_EQ(gameFrom(R"({"id":1,"title":"X","format":"a","inputProfile":"foo"})").inputProfile, InputProfileKind::standard);
    EXPECT_EQ(gameFrom(R"({"id":1,"title":"X","format":"a","size":null,"fileName":null})").size, 0);
}

TEST(BramblecastGameRecord, RejectsMissingOrMistypedFields) {
    // Each entry breaks one rule. Null counts as absent, which is fine for the optional size but
    // an error for the required title. Values are not converted either: a size of "12" throws, and
    // the id accepts numbers and strings but not booleans.
    const char* bad[] = {
        R"({"title": "X", "format": "a"})",
        R"({"id": 1, "format": "a"})",
        R"({"id": 1, "title": "X"})",
        R"({"id": 1, "title": null, "format": "a"})",
        R"({"id": true, "title": "X", "format": "a"})",
        R"({"id": 1, "title": "X", "format": "a", "size": "12"})",
        R"({"id": 1, "title": "X", "format": "a", "inputProfile": 5})",
        R"({"id": 1, "title": "X", "format": "a", "platform": 3})",
        R"(["not", "an", "object"])",
    };
    for (const char* json : bad) EXPECT_THROW(gameFrom(json), JsonDecodingError) << json;
}

TEST(BramblecastGameRecord, SourceGameIDIsTheNumberOrAStableHash) {
    // Ids that parse as a signed 64-bit integer are used as they are, including a leading plus,
    // leading zeros and both extremes. The rest are hashed, and the two exact hash values make any
    // change of algorithm fail here, since it would give existing games new ids.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"42", 42}, {"+7", 7}, {"007", 7}, {"-3", -3}, {"", 18652613}, {"abc", 440920331},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
    };
    for (const auto& [id, expected] : cases) {
        BramblecastGame g;
        g.id = id;
        EXPECT_EQ(g.sourceGameID(), expected) << id;
    }
    // Not integers: hashed, never negative.
    for (const char* id : {" 12", "12 ", "1.5", "+", "9223372036854775808", "١٢"}) {
        BramblecastGame g;
        g.id = id;
        EXPECT_GE(g.sourceGameID(), 0) << id;
        EXPECT_NE(g.sourceGameID(), 12) << id;
    }
}

TEST(BramblecastGameRecord, NamesAndSafeComponents) {
    // The file name takes precedence over the title: the folder and the extension are dropped in
    // any case, leaving "tekken3". Once the file name is reset, the title goes through the same
    // steps.
    auto g = make("  Sega Saturn\n", "cue", std::string("roms/Tekken3.ZIP"), "Ignored");
    EXPECT_EQ(g.normalizedPlatform(), "sega saturn");
    EXPECT_EQ(g.normalizedArcadeShortName(), "tekken3");
    g.fileName.reset();
    g.title = "Sfex2pu.zip";
    EXPECT_EQ(g.normalizedArcadeShortName(), "sfex2pu");
    g.title = "PLAIN";
    EXPECT_EQ(g.normalizedArcadeShortName(), "plain");

    // Each disallowed character becomes one hyphen, without merging, so ": " gives two; hyphens at
    // the ends are then trimmed. Letters beyond ASCII survive, and an accent stored as a separate
    // combining mark is left as it is. When nothing remains, as with "!!!", the name is built from
    // the id.
    const std::pair<const char*, const char*> cases[] = {
        {"Super Mario World: Special Edition", "Super-Mario-World--Special-Edition"},
        {"Lupin the 3rd (Japan)", "Lupin-the-3rd--Japan"},
        {"___", "___"},
        {"--a--", "a"},
        {"!!!", "game-17"},
        {"ドラゴンクエスト Ⅲ", "ドラゴンクエスト-Ⅲ"},
        {"Pokémon", "Pokémon"},
        {"Cafe\xCC\x81 ²", "Cafe\xCC\x81-²"},
        {"../../etc", "etc"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(g.safeFileComponent(input), expected) << input;
    // The id is cleaned as well when it serves as the fallback: its slash turns into a hyphen
    // while its dots stay.
    g.id = "../x";
    EXPECT_EQ(g.safeFileComponent("..."), "game-..-x");
}

TEST(BramblecastGameRecord, EqualityAndHashCoverEveryField) {
    auto a = make("snes", "sfc");
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hashValue(), b.hashValue());
    b.compatibility = "good";
    EXPECT_NE(a, b);
    // Copied from a, not from b, so the three records differ from each other in compatibility or
    // input profile and must all stay in the set.
    auto c = a;
    c.inputProfile = InputProfileKind::arcade;
    std::unordered_set<BramblecastGame> set{a, b, c};
    EXPECT_EQ(set.size(), 3u);
}

// Walks the routing rules in order of precedence. A platform text that is recognised settles the
// matter even when the answer is no console: "neo geo cd" with "sfc" gives none, while "unknown"
// with "sfc" falls through to the extension and gives snes.
TEST(BramblecastGameRouting, ServerPlatformsRouteToTheirConsoles) {
    // An empty set name is replaced by the platform in the helper. Some rows differ in one detail:
    // "arcade" with "zip" and vf2.zip gives model2, but with " zip" the set lookup is skipped and
    // the result is cps. The extension fallback does trim, so " NDS " still gives nds. For "disc"
    // the set name is the system name, and there "psx" gives none although it works as a platform.
    struct Case {
        const char* platform;
        const char* format;
        std::optional<std::string> fileName;
        const char* romSetName;
        const char* expected;
    } cases[] = {
        // Cartridge platforms by their texts win over every arcade rule.
        {"SNES", "zip", "sfex2pu.zip", "", "snes"},
        {"genesis", "bin", {}, "", "md"},
        {"Mega 32X", "32x", {}, "", "sega32X"},
        {"sega master system", "sms", {}, "", "masterSystem"},
        {"Sega Game Gear", "gg", {}, "", "gameGear"},
        {"sg-1000", "sg", {}, "", "sg1000"},
        {"DMG", "gb", {}, "", "gb"},
        {"cgb", "gbc", {}, "", "gbc"},
        {"gba", "gba", {}, "", "gba"},
        {"nintendo 64", "z64", {}, "", "n64"},
        {"nes", "nes", {}, "", "nes"},
        // The NAOMI family by platform text.
        {"sega atomiswave", "zip", {}, "", "naomi"},
        {"atomiswave", "zip", {}, "", "naomi"},
        {"Sega NAOMI 2", "zip", {}, "", "naomi2"},
        // Arcade zips by set name.
        {"arcade", "ZIP", "initd.zip", "", "naomi2"},
        {"arcade", "zip", "ikaruga.zip", "", "naomi"},
        {"arcade", "zip", "vf2.zip", "", "model2"},
        {"arcade", "zip", "tektagtac1.zip", "", "mame"},
        {"arcade", "zip", "sfex2pu.zip", "", "mame"},
        {"arcade", "zip", "unlisted.zip", "sfex2pu", "mame"},
        {"arcade", "zip", "mslug.zip", "", "neoGeo"},
        {"", "zip", "ssf2t.zip", "", "cps"},
        {"", "zip", "foo.zip.zip", "", "none"},
        {"arcade", "zip", "totallyunknown.zip", "", "cps"},
        {"arcade", " zip", "vf2.zip", "", "cps"},
        // Disc entries by their system name.
        {"disc", "chd", {}, "Sony PlayStation", "ps1"},
        {"disc", "chd", {}, "sega dreamcast", "dreamcast"},
        {"disc", "iso", {}, "game cube", "gameCube"},
        {"disc", "cue", {}, "the 3do company - 3do", "threeDO"},
        {"disc", "hdi", {}, "NEC PC-98", "pc98"},
        {"disc", "sfc", {}, "Neo Geo CD", "none"},
        {"disc", "sfc", {}, "xyz", "snes"},
        {"disc", "chd", {}, "psx", "none"},
        // The main table.
        {"psx", "chd", {}, "", "ps1"},
        {"playstationportable", "iso", {}, "", "psp"},
        {"ms-dos", "zip", {}, "", "dos"},
        {"Nintendo GameCube", "rvz", {}, "", "gameCube"},
        {"n3ds", "3ds", {}, "", "threeDS"},
        {"neo geo", "zip", {}, "", "neoGeo"},
        {"namcos22", "zip", {}, "", "mame"},
        {"Sega Model 2", "zip", {}, "", "model2"},
        {"segamodel3", "zip", {}, "", "model3"},
        {"cps2", "zip", {}, "", "cps"},
        {"neo geo cd", "sfc", {}, "", "none"},
        {"pc-fx", "cue", {}, "", "pcfx"},
        // The extension fall-back.
        {"unknown", "sfc", {}, "", "snes"},
        {"unknown", " NDS ", {}, "", "nds"},
        {"unknown", "vb", {}, "", "virtualBoy"},
        {"unknown", "chd", {}, "", "none"},
        {"", "zip", {}, "", "none"},
    };
    for (const auto& c : cases) {
        // Without a file name the title acts as the arcade short name, so "nothing" is used as a
        // title that matches no known set.
        auto g = make(c.platform, c.format, c.fileName, c.fileName ? "Title" : "nothing", c.romSetName);
        EXPECT_EQ(consoleName(g.importConsole()), c.expected)
            << c.platform << " / " << c.format << " / " << c.fileName.value_or("-") << " / " << c.romSetName;
    }
}

TEST(BramblecastGameRouting, TheMAMEHostIsAskedLastForUnknownZips) {
    std::vector<std::string> asked;
    // The lookup outlives this statement and captures a local by reference, so it must be cleared
    // before the test returns. The checks in between are EXPECT, which carry on after a failure;
    // an ASSERT could leave early and keep a dangling reference installed.
    mame_driver_support::setLookup([&](std::string_view name) {
        // Stores an owned string, so the later comparison does not depend on how long the passed
        // view stays valid.
        asked.emplace_back(name);
        return name == "newset";
    });
    EXPECT_EQ(consoleName(make("", "zip", std::string("NewSet.zip")).importConsole()), "mame");
    EXPECT_EQ(consoleName(make("", "zip", std::string("other.zip")).importConsole()), "none");
    EXPECT_EQ(consoleName(make("snes", "zip", std::string("newset.zip")).importConsole()), "snes");
    mame_driver_support::setLookup({});
    // Two entries for three games: the snes platform settled its game without asking. The names
    // arrive normalized, with "NewSet.zip" passed as "newset".
    EXPECT_EQ(asked, (std::vector<std::string>{"newset", "other"}));
    EXPECT_FALSE(mame_driver_support::supportsROMShortName(""));
}

TEST(BramblecastGameArchives, NamesTheCompanionArchives) {
    // The five lists are separate answers about one game. For sfex2pu.zip the two BIOS archives
    // are required and the parent sfex2p is optional, while tengaij.zip has tengai among its
    // required archives. The ssf2 parent of ssf2t.zip is listed for FBNeo and not for MAME.
    struct Case {
        const char* platform;
        const char* format;
        const char* fileName;
        std::vector<std::string> mameBIOS, flycastBIOS, gdrom, mameParent, fbneoParent;
    } cases[] = {
        {"arcade", "zip", "vf2.zip", {"segabill"}, {}, {}, {}, {}},
        {"arcade", "zip", "daytona.zip", {}, {}, {}, {}, {}},
        {"arcade", "zip", "sfex2pu.zip", {"coh3002c", "qsound_hle"}, {}, {}, {"sfex2p"}, {}},
        {"arcade", "zip", "sfexj.zip", {"coh1000c", "qsound_hle"}, {}, {}, {"sfex"}, {}},
        {"arcade", "zip", "gdarius.zip", {"coh1000t"}, {}, {}, {"gdarius2"}, {}},
        {"arcade", "zip", "tekken2jc.zip", {"namcoc76"}, {}, {}, {"tekken2"}, {}},
        {"arcade", "zip", "tengaij.zip", {"tengai"}, {}, {}, {}, {}},
        {"arcade", "zip", "mcnpshnt.zip", {"ym2413_instruments"}, {}, {}, {}, {}},
        {"arcade", "zip", "tektagtac1.zip", {}, {}, {}, {"tektagt"}, {}},
        {"Sega Atomiswave", "zip", "anything.zip", {}, {"awbios"}, {}, {}, {}},
        {"arcade", "zip", "mslug6.zip", {}, {"awbios"}, {}, {}, {}},
        {"arcade", "zip", "initd.zip", {}, {"naomi2"}, {"gds-0020b"}, {}, {}},
        {"arcade", "zip", "ikaruga.zip", {}, {"naomi"}, {"gdl-0010"}, {}, {}},
        {"naomi", "chd", "ikaruga.chd", {}, {"naomi"}, {}, {}, {}},
        {"arcade", "zip", "ssf2t.zip", {}, {}, {}, {}, {"ssf2"}},
        {"arcade", "zip", "sf2.zip", {}, {}, {}, {}, {}},
        {"snes", "sfc", "sf2.sfc", {}, {}, {}, {}, {}},
    };
    // Format matters as well as set name: ikaruga.zip needs the naomi BIOS and the gdl-0010
    // archive, whereas ikaruga.chd needs just the BIOS. A platform can also be enough by itself,
    // as "Sega Atomiswave" is for anything.zip.
    for (const auto& c : cases) {
        auto g = make(c.platform, c.format, std::string(c.fileName));
        SCOPED_TRACE(c.fileName);
        EXPECT_EQ(g.requiredMAMEBIOSArchiveShortNames(), c.mameBIOS);
        EXPECT_EQ(g.requiredFlycastBIOSArchiveShortNames(), c.flycastBIOS);
        EXPECT_EQ(g.requiredNaomiGDROMArchiveShortNames(), c.gdrom);
        EXPECT_EQ(g.optionalMAMEParentArchiveShortNames(), c.mameParent);
        EXPECT_EQ(g.optionalFBNeoParentArchiveShortNames(), c.fbneoParent);
    }
    const auto& table = bramblecast_naomi_gdrom_archive_table();
    EXPECT_EQ(table.size(), 106u);
    // Comparing the number of distinct keys with the number of rows reveals a set that was entered
    // twice. Both figures have to change when a set is added.
    std::unordered_set<std::string> keys;
    for (const auto& [set, archive] : table) keys.insert(set);
    EXPECT_EQ(keys.size(), 106u);
}

TEST(BramblecastGameStorage, FileNamesAndPackageRules) {
    // The three flags are independent of the name. A zip for nes is extracted, one for dos needs a
    // package manifest, and arcade zips stay whole. For m3u the platform decides: saturn needs a
    // manifest and 3do does not.
    struct Case {
        const char* platform;
        const char* format;
        std::optional<std::string> fileName;
        const char* title;
        const char* libraryFileName;
        bool package, extract, companion;
    } cases[] = {
        {"arcade", "zip", "SFEX2PU.ZIP", "X", "sfex2pu.zip", false, false, false},
        {"arcade", "zip", "tektagtac1.zip", "X", "tektagtc1a.zip", false, false, false},
        {"arcade", "zip", "vf2.zip", "X", "vf2.zip", false, false, false},
        {"nes", "zip", {}, "Zelda", "17-Zelda.zip", false, true, false},
        {"snes", "SFC ", {}, "Chrono Trigger (USA)", "17-Chrono-Trigger--USA.sfc", false, false, false},
        {"naomi", "zip", {}, "Initial D", "initial-d.zip", false, false, false},
        {"snes", "sfc", "   ", "Title", "17-Title.sfc", false, false, false},
        {"snes", "sfc", " spaced.sfc ", "Title", " spaced.sfc ", false, false, false},
        {"dos", "zip", {}, "Doom", "17-Doom.zip", true, false, false},
        {"3do", "CUE", {}, "T", "17-T.cue", true, false, false},
        {"3do", "m3u", {}, "T", "17-T.m3u", false, false, false},
        {"saturn", "m3u", {}, "T", "17-T.m3u", true, false, false},
        {"dreamcast", "gdi", {}, "T", "17-T.gdi", true, false, false},
        {"mystery", "gdi", {}, "T", "17-T.gdi", false, false, false},
        {"naomi", "chd", {}, "T", "17-T.chd", false, false, true},
        {"dreamcast", "chd", {}, "T", "17-T.chd", false, false, false},
        {"nes", " zip", {}, "Zelda", "17-Zelda.zip", false, false, false},
        // Server names never reach outside the library folder.
        {"snes", "sfc", "../../outside.sfc", "T", "outside.sfc", false, false, false},
        {"snes", "sfc", "roms\\..\\x.sfc", "T", "x.sfc", false, false, false},
        {"snes", "sfc", "dir/..", "T", "17-T.sfc", false, false, false},
        {"snes", "../x", {}, "T", "17-T...-x", false, false, false},
    };
    // Without a usable file name the result is id, title and format, as in "17-Zelda.zip"; a blank
    // name counts as missing. Arcade sets are named without the id, and tektagtac1.zip even gets a
    // different name. The format is trimmed for the name but not for extraction, so " zip" still
    // ends in ".zip" yet is not unpacked. Path-like names keep their last part, with backslashes
    // also splitting, and ".." falls back to the built name.
    for (const auto& c : cases) {
        auto g = make(c.platform, c.format, c.fileName, c.title);
        SCOPED_TRACE(std::string(c.platform) + " " + c.format + " " + c.fileName.value_or("-"));
        EXPECT_EQ(g.libraryFileName(), c.libraryFileName);
        EXPECT_EQ(g.requiresPackageManifest(), c.package);
        EXPECT_EQ(g.shouldExtractDownloadedZip(), c.extract);
        EXPECT_EQ(g.isNaomiGDROMCompanion(), c.companion);
    }
    // The id also goes into the built name, so its slashes must become hyphens too, or the result
    // would contain a path.
    auto hostile = make("snes", "sfc", std::nullopt, "T");
    hostile.id = "../../x";
    EXPECT_EQ(hostile.libraryFileName(), "..-..-x-T.sfc");
}
