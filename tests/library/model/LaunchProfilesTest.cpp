/*
 * Checks the DOS and PC-98 launch profiles at two levels. First as JSON: what absent and null keys
 * turn into, which keys are written back, and which inputs throw. Then as part of a record, where
 * the effective-profile methods combine the source game id with the stored profile: for DOS a
 * correction is laid over a stored profile, while for PC-98 a built-in profile fills in when none
 * is stored.
 */
#include <gtest/gtest.h>

#include "library/model/ROMItem.h"

using namespace vestari;

namespace {

// Fills the fields with values that differ from the defaults, so a field lost by the codec or by a
// correction shows up in a comparison. Tests call it again to get an unchanged copy.
DOSLaunchProfile storedDOSProfile() {
    DOSLaunchProfile p;
    p.archiveSHA1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    p.entryFile = "GAME.EXE";
    p.entrySource = "manifest";
    p.installDirectory = "GAME";
    p.workingDirectory = "GAME\\BIN";
    p.dosboxConfig = "[cpu]\ncycles=max";
    p.arguments = {"-s", "/fast"};
    p.candidates = {{"GAME.EXE", "executable"}, {"SETUP.BAT", "batch"}};
    p.keymapHints = {{"fire", "ctrl"}, {"jump", "alt"}};
    return p;
}

// The id goes straight into sourceGameID; an empty one makes a record that no correction matches.
ROMItem recordWith(std::optional<std::int64_t> gameID, ConsoleKind console = ConsoleKind::dos) {
    ROMItem item = ROMItem::make("Game", console, "game.dosz", 10);
    item.sourceGameID = gameID;
    return item;
}

} // namespace

TEST(LaunchProfilesTest, EmptyDOSProfileReadsDefaultsAndWritesOnlyAlwaysKeys) {
    auto p = Json::object().get<DOSLaunchProfile>();
    EXPECT_EQ(p, DOSLaunchProfile{});
    EXPECT_EQ(p.entrySource, "unresolved");
    EXPECT_FALSE(p.entryFile);
    EXPECT_TRUE(p.arguments.empty() && p.candidates.empty() && p.keymapHints.empty());
    // Unset optionals such as entryFile leave no key at all, not a null, while the two lists, the
    // map and entrySource are written even at their defaults.
    EXPECT_EQ(json_write_compact(Json(p)), R"({"arguments":[],"candidates":[],"entrySource":"unresolved","keymapHints":{}})");
    // Null reads as the default, too.
    Json nulls = {{"entrySource", nullptr}, {"arguments", nullptr}, {"keymapHints", nullptr}, {"entryFile", nullptr}};
    EXPECT_EQ(nulls.get<DOSLaunchProfile>(), DOSLaunchProfile{});
}

TEST(LaunchProfilesTest, FullProfilesRoundTrip) {
    auto dos = storedDOSProfile();
    EXPECT_EQ(json_parse(json_write(Json(dos))).get<DOSLaunchProfile>(), dos);
    PC98DOSLaunchProfile pc98{"hdd", "A", "\\GAMES\\X", "X.BAT", {"/a", "b"}};
    EXPECT_EQ(json_parse(json_write(Json(pc98))).get<PC98DOSLaunchProfile>(), pc98);
    EXPECT_EQ(std::hash<PC98DOSLaunchProfile>()(pc98), std::hash<PC98DOSLaunchProfile>()(PC98DOSLaunchProfile(pc98)));
    EXPECT_EQ(std::hash<DOSLaunchProfile>()(dos), std::hash<DOSLaunchProfile>()(storedDOSProfile()));
    auto other = dos;
    other.keymapHints["jump"] = "space";
    EXPECT_NE(other, dos);
    EXPECT_EQ(dos.candidates[1].id(), "SETUP.BAT");
}

TEST(LaunchProfilesTest, PC98ProfileDefaultsAndRequiredKeys) {
    // Mode and arguments are absent and take their defaults; writing the profile adds them, so
    // three keys become five.
    auto p = json_parse(R"({"drive":"C","workingDirectory":"\\G","executable":"G.BAT"})").get<PC98DOSLaunchProfile>();
    EXPECT_EQ(p.mode, "dos");
    EXPECT_TRUE(p.arguments.empty());
    EXPECT_EQ(json_write_compact(Json(p)),
              R"({"arguments":[],"drive":"C","executable":"G.BAT","mode":"dos","workingDirectory":"\\G"})");
}

TEST(LaunchProfilesTest, MalformedProfilesFail) {
    const char* bad[] = {
        R"({"drive":"C","workingDirectory":"\\G"})",                                   // PC-98 without executable
        R"({"drive":"C","workingDirectory":"\\G","executable":null})",                 // null required
        R"({"drive":"C","workingDirectory":"\\G","executable":"G.BAT","arguments":[1]})",
        R"({"drive":"C","workingDirectory":"\\G","executable":"G.BAT","mode":7})",
    };
    // The texts are well-formed JSON, so the throw has to come from the conversion to the profile.
    for (const char* text : bad) EXPECT_THROW((void)json_parse(text).get<PC98DOSLaunchProfile>(), JsonDecodingError) << text;
    // An empty object is a valid DOS profile, so these fail on a wrong type or on a candidate
    // without its kind, not on a missing profile key.
    const char* badDOS[] = {
        R"({"candidates":[{"path":"A.EXE"}]})",  // candidate without kind
        R"({"candidates":{"path":"A.EXE","kind":"x"}})",
        R"({"arguments":"-s"})",
        R"({"keymapHints":{"a":1}})",
        R"({"keymapHints":["a"]})",
        R"({"entryFile":5})",
        R"([])",
    };
    for (const char* text : badDOS) EXPECT_THROW((void)json_parse(text).get<DOSLaunchProfile>(), JsonDecodingError) << text;
    EXPECT_THROW((void)json_parse(R"({"kind":"x"})").get<DOSLaunchCandidate>(), JsonDecodingError);
}

TEST(LaunchProfilesTest, PlayBatCorrectionReplacesOnlyTheStartFields) {
    ROMItem item = recordWith(19144);
    item.dosLaunchProfile = storedDOSProfile();
    auto effective = item.effectiveDOSLaunchProfile();
    // Stops the test here when empty, since the lines below dereference it.
    ASSERT_TRUE(effective);
    EXPECT_EQ(effective->entryFile, "PLAY.BAT");
    EXPECT_EQ(effective->entrySource, "compatibility");
    EXPECT_FALSE(effective->workingDirectory);
    EXPECT_TRUE(effective->arguments.empty());
    auto expectedKept = storedDOSProfile();
    EXPECT_EQ(effective->archiveSHA1, expectedKept.archiveSHA1);
    EXPECT_EQ(effective->installDirectory, expectedKept.installDirectory);
    EXPECT_EQ(effective->dosboxConfig, expectedKept.dosboxConfig);
    EXPECT_EQ(effective->candidates, expectedKept.candidates);
    EXPECT_EQ(effective->keymapHints, expectedKept.keymapHints);
    EXPECT_EQ(item.dosLaunchProfile, storedDOSProfile()); // the stored profile is untouched

    // The correction edits a stored profile and does not create one: with none stored, the result
    // is empty.
    EXPECT_FALSE(recordWith(19144).effectiveDOSLaunchProfile());
}

TEST(LaunchProfilesTest, InstallDirectoryCorrectionOnlyFillsAGap) {
    ROMItem item = recordWith(20624);
    EXPECT_FALSE(item.effectiveDOSLaunchProfile());
    item.dosLaunchProfile = DOSLaunchProfile{};
    // DRA4 goes in because the default profile has no install directory; the stored MINE then wins
    // over it.
    EXPECT_EQ(item.effectiveDOSLaunchProfile()->installDirectory, "DRA4");
    item.dosLaunchProfile->installDirectory = "MINE";
    EXPECT_EQ(item.effectiveDOSLaunchProfile()->installDirectory, "MINE");
    // Other games get their stored profile unchanged; the corrections ignore the platform.
    for (auto id : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{1}}) {
        // The DOS profile is returned even for a NES record, unlike the PC-98 look-up below, which
        // depends on the console.
        ROMItem plain = recordWith(id, ConsoleKind::nes);
        plain.dosLaunchProfile = storedDOSProfile();
        EXPECT_EQ(plain.effectiveDOSLaunchProfile(), storedDOSProfile());
    }
}

TEST(LaunchProfilesTest, EffectivePC98Profile) {
    const PC98DOSLaunchProfile builtIn{"dos", "C", "\\YUNO", "YUNO.BAT", {}};
    ROMItem item = recordWith(18611, ConsoleKind::pc98);
    // Nothing is stored yet, so the record's id and console yield the built-in profile; once one
    // is stored it is taken whole, with no merging of fields.
    EXPECT_EQ(item.effectivePC98DOSLaunchProfile(), builtIn);
    PC98DOSLaunchProfile stored{"dos", "A", "\\", "START.BAT", {"1"}};
    item.pc98DOSLaunchProfile = stored;
    EXPECT_EQ(item.effectivePC98DOSLaunchProfile(), stored);

    ROMItem dos = recordWith(18611, ConsoleKind::dos);
    EXPECT_FALSE(dos.effectivePC98DOSLaunchProfile());
    dos.pc98DOSLaunchProfile = stored; // a stored profile on another platform is ignored too
    EXPECT_FALSE(dos.effectivePC98DOSLaunchProfile());
    // The right console with an id that has no built-in profile also gives an empty result.
    EXPECT_FALSE(recordWith(1, ConsoleKind::pc98).effectivePC98DOSLaunchProfile());
}
