/*
 * Checks the static helpers of DreamcastCore that work on paths and files, without creating a core
 * or a session. They cover choosing each platform's work folder, deriving a separate folder set
 * per session, finding a game's canonical short name and staging arcade sets as symbolic links for
 * the launch. The folder checks mostly compare computed paths, while the staging tests build a
 * small ROM tree in a temporary folder and inspect the links made from it. Staging draws on the
 * name and ROM root rules tested before it: the short name gives the launch link its name, and the
 * root says where else to look for parent sets.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "flycast/DreamcastCore.h"
#include "session/NESCoreError.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;

// The platform's own variable comes first if it is not empty, then XDG_DATA_HOME if it is
// absolute, then HOME with .local/share. A platform does not react to another's variable: the
// NAOMI one set to "/n" leaves NAOMI2 and Dreamcast at their defaults. A value from the platform's
// variable is used as it stands, with no Vestari folder added.
TEST(DreamcastCore, PlatformWorkFolders) {
    struct Case {
        ConsoleKind console;
        EnvironmentMap env;
        fs::path expected;
    } cases[] = {
        {ConsoleKind::dreamcast, {{"HOME", "/h"}}, "/h/.local/share/Vestari/DreamcastCore"},
        {ConsoleKind::naomi, {{"HOME", "/h"}, {"XDG_DATA_HOME", "/x"}}, "/x/Vestari/NaomiCore"},
        {ConsoleKind::naomi2, {{"HOME", "/h"}, {"XDG_DATA_HOME", "relative"}}, "/h/.local/share/Vestari/Naomi2Core"},
        {ConsoleKind::naomi, {{"HOME", "/h"}, {"VESTARI_NAOMI_CORE_WORK_DIR", ""}}, "/h/.local/share/Vestari/NaomiCore"},
        {ConsoleKind::naomi, {{"HOME", "/h"}, {"VESTARI_NAOMI_CORE_WORK_DIR", "/n"}}, "/n"},
        {ConsoleKind::naomi2, {{"HOME", "/h"}, {"VESTARI_NAOMI_CORE_WORK_DIR", "/n"}}, "/h/.local/share/Vestari/Naomi2Core"},
        {ConsoleKind::dreamcast, {{"HOME", "/h"}, {"VESTARI_NAOMI_CORE_WORK_DIR", "/n"}}, "/h/.local/share/Vestari/DreamcastCore"},
        {ConsoleKind::naomi2, {{"VESTARI_NAOMI2_CORE_WORK_DIR", "/m"}}, "/m"},
        {ConsoleKind::dreamcast, {{"VESTARI_DREAMCAST_CORE_WORK_DIR", "/d"}}, "/d"},
    };
    for (const auto& c : cases) {
        // The other folders all hang below the work folder, so a change of that one root moves the
        // whole set.
        const auto d = DreamcastCore::runtimeDirectories(c.console, c.env);
        EXPECT_EQ(d.workDirectory, c.expected);
        EXPECT_EQ(d.flycastDataDirectory, c.expected / "home/Library/Application Support/Flycast/data");
        EXPECT_EQ(d.logDirectory, c.expected / "logs");
        EXPECT_EQ(d.inputSharedMemoryURL, c.expected / "shared-memory/flycast-input-state.bin");
        EXPECT_EQ(d.inputStateURL, c.expected / "shared-memory/flycast-input-state.json");
    }
    testing::ScopedHome home; // neither HOME nor XDG in the map: the user's data folder
    EXPECT_EQ(DreamcastCore::runtimeDirectories(ConsoleKind::dreamcast, {}).workDirectory,
              fs::path(home.path()) / ".local/share/Vestari/DreamcastCore");
}

// Sessions of one platform share the Flycast home and data folder, but each has its own work
// folder, logs and input files. That lets two sessions run without writing to each other's input.
TEST(DreamcastCore, SessionSetsShareHomeAndDiffer) {
    const auto platform = DreamcastCore::runtimeDirectories(ConsoleKind::naomi, {{"HOME", "/h"}});
    const auto a = DreamcastCore::isolatedSessionDirectories(platform);
    const auto b = DreamcastCore::isolatedSessionDirectories(platform);
    EXPECT_NE(a.workDirectory, b.workDirectory);
    for (const auto* s : {&a, &b}) {
        EXPECT_EQ(s->homeDirectory, platform.homeDirectory);
        EXPECT_EQ(s->flycastDataDirectory, platform.flycastDataDirectory);
        EXPECT_EQ(s->workDirectory.parent_path(), platform.workDirectory / "sessions");
        const std::string id = s->workDirectory.filename().string();
        // The folder name has the length of a UUID in text form, 32 digits and 4 dashes, and must
        // use lower-case letters.
        EXPECT_EQ(id.size(), 36u);
        EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
        EXPECT_EQ(s->inputSharedMemoryURL, s->workDirectory / "shared-memory/flycast-input-state.bin");
        EXPECT_EQ(s->logDirectory, s->workDirectory / "logs");
    }
    testing::TempDir dir;
    auto made = DreamcastCore::runtimeDirectories(ConsoleKind::naomi, {{"VESTARI_NAOMI_CORE_WORK_DIR", (dir / "w").string()}});
    // Until this call the folders are just computed paths. It creates them but not the input file,
    // which the last check shows is left to whoever writes the input.
    DreamcastCore::ensureRuntimeDirectories(made);
    for (const auto& p : {made.workDirectory, made.flycastDataDirectory, made.logDirectory, made.sharedMemoryDirectory})
        EXPECT_TRUE(fs::is_directory(p)) << p;
    EXPECT_FALSE(fs::exists(made.inputSharedMemoryURL));
}

// For pjustic the name alone does not decide: a certain member name near the end of the archive
// turns it into pjustica. Other aliases, such as MVSC2H to mvsc2, need no file at all.
TEST(DreamcastCore, CanonicalShortNames) {
    testing::TempDir dir;
    Bytes withMember(300000, 0);
    const std::string member = "epr-23548a.ic22";
    // The tail covers the last 262144 bytes, so in a file of 300000 it starts at offset 37856.
    // This name begins at 299900 and is found; the one at offset 0 in the other archive is not.
    std::copy(member.begin(), member.end(), withMember.end() - 100);
    testing::write_file(dir / "PJUSTIC.ZIP", withMember);
    fs::create_directories(dir / "other");
    Bytes early(300000, 0);
    std::copy(member.begin(), member.end(), early.begin()); // outside the last 256 KiB
    testing::write_file(dir / "other" / "pjustic.zip", early);
    testing::write_file(dir / "small.bin", Bytes(100, 7));

    EXPECT_EQ(DreamcastCore::flycastCanonicalShortName(dir / "PJUSTIC.ZIP"), "pjustica");
    EXPECT_EQ(DreamcastCore::flycastCanonicalShortName(dir / "other" / "pjustic.zip"), "pjustic");
    // An archive that cannot be read falls back to its plain name instead of failing.
    EXPECT_EQ(DreamcastCore::flycastCanonicalShortName(dir / "missing" / "pjustic.zip"), "pjustic");
    EXPECT_EQ(DreamcastCore::flycastCanonicalShortName("/r/MVSC2H.zip"), "mvsc2");
    // Repeated .zip endings are all removed, not just the last.
    EXPECT_EQ(DreamcastCore::flycastCanonicalShortName("/r/ikaruga.zip.zip"), "ikaruga");
    // A file shorter than the tail is returned whole, a longer one is cut to 0x40000 bytes, and a
    // missing one gives no value, which is distinct from an empty tail.
    EXPECT_EQ(DreamcastCore::zipCentralDirectoryTail(dir / "small.bin"), Bytes(100, 7));
    EXPECT_EQ(DreamcastCore::zipCentralDirectoryTail(dir / "PJUSTIC.ZIP")->size(), 0x40000u);
    EXPECT_FALSE(DreamcastCore::zipCentralDirectoryTail(dir / "nope.zip"));
}

// The search climbs from the game and stops at the first folder called roms in any case, so an
// inner roms folder beats an outer ROMs. The path keeps its own spelling, and without such a
// folder there is no root.
TEST(DreamcastCore, RomRootIsNearestRomsFolderInAnyCase) {
    EXPECT_EQ(DreamcastCore::romRootDirectory("/a/ROMs/naomi/roms/set/x.zip"), fs::path("/a/ROMs/naomi/roms"));
    EXPECT_EQ(DreamcastCore::romRootDirectory("/a/Roms/x.zip"), fs::path("/a/Roms"));
    EXPECT_FALSE(DreamcastCore::romRootDirectory("/a/b/x.zip"));
    EXPECT_FALSE(DreamcastCore::romRootDirectory("/x.zip"));
}

// Returns the names in a folder and checks on the way that each entry is a link. symlink_status
// looks at the entry itself; following the link would report the target's type.
std::set<std::string> linksIn(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        EXPECT_TRUE(fs::is_symlink(e.symlink_status())) << e.path();
        out.insert(e.path().filename().string());
    }
    return out;
}

class DreamcastCoreStaging : public ::testing::Test {
protected:
    // The tree holds deliberate rivals: naomi.ZIP lies both beside the game and in the root, and
    // the ikaruga content folder exists in both places with different case. The hidden file, the
    // text file, the disc image and the archive in sub are there to be left out.
    void SetUp() override {
        roms = dir / "lib" / "ROMs";
        game = roms / "naomi";
        fs::create_directories(game / "sub");
        fs::create_directories(game / "ikaruga");
        fs::create_directories(roms / "IKARUGA");
        fs::create_directories(roms / "mvsc2");
        // Each file contains its own name, so a later read shows whether the right file is still
        // intact.
        for (const char* f : {"ikaruga.zip", "naomi.ZIP", "awbios.7z", ".hidden.zip", "readme.txt", "MVSC2H.zip",
                              "doa2.chd"})
            testing::write_file(game / f, std::string(f));
        testing::write_file(game / "sub" / "deep.zip", std::string("deep"));
        testing::write_file(roms / "naomi.ZIP", std::string("root copy"));
        testing::write_file(roms / "naomi2.zip", std::string("naomi2"));
        testing::write_file(roms / "top.zip", std::string("top"));
        // The work folder is not created here, so a test can tell from the missing staging folder
        // that nothing was staged.
        work = dir / "work";
        staging = work / "launch-dependencies";
    }
    testing::TempDir dir;
    fs::path roms, game, work, staging;
};

// Archives beside the game and in the root are linked together, since a set may need its parents.
// Subfolders are not searched, and where two names collide the one nearer to the game is taken.
TEST_F(DreamcastCoreStaging, StagesOwnNameWithParentsAndContentFolder) {
    const auto url = DreamcastCore::prepareFlycastArcadeLaunchURL(game / "ikaruga.zip", ConsoleKind::naomi, work);
    EXPECT_EQ(url, staging / "ikaruga.zip");
    EXPECT_EQ(linksIn(staging), (std::set<std::string>{"MVSC2H.zip", "awbios.7z", "ikaruga", "ikaruga.zip",
                                                       "naomi.ZIP", "naomi2.zip", "top.zip"}));
    EXPECT_EQ(fs::read_symlink(staging / "naomi.ZIP"), game / "naomi.ZIP"); // beside the game wins
    EXPECT_EQ(fs::read_symlink(staging / "ikaruga"), game / "ikaruga");    // nearer content folder wins

    // Re-staging replaces the links and leaves every target intact.
    const auto again = DreamcastCore::prepareFlycastArcadeLaunchURL(game / "ikaruga.zip", ConsoleKind::naomi, work);
    EXPECT_EQ(again, url);
    // Removing an old link must not follow it: the game file, the content folders and the root's
    // own archive all have to survive a second staging.
    EXPECT_EQ(testing::read_text(game / "ikaruga.zip"), "ikaruga.zip");
    EXPECT_TRUE(fs::is_directory(game / "ikaruga"));
    EXPECT_TRUE(fs::is_directory(roms / "IKARUGA"));
    EXPECT_EQ(testing::read_text(roms / "naomi.ZIP"), "root copy");
}

// An alias is launched under its canonical name, so mvsc2.zip points to MVSC2H.zip. The content
// folder is looked up by the canonical name too, and the link with the file's own name stays
// beside it.
TEST_F(DreamcastCoreStaging, AliasGetsCanonicalLaunchLink) {
    const auto url = DreamcastCore::prepareFlycastArcadeLaunchURL(game / "MVSC2H.zip", ConsoleKind::naomi2, work);
    EXPECT_EQ(url, staging / "mvsc2.zip");
    EXPECT_EQ(fs::read_symlink(url), game / "MVSC2H.zip");
    EXPECT_EQ(fs::read_symlink(staging / "mvsc2"), roms / "mvsc2"); // content folder from the root
    EXPECT_TRUE(fs::is_symlink(staging / "MVSC2H.zip"));
}

// A real mvsc2.zip beside the game would claim the same link name. The launched game must win, and
// just the link is replaced, not the other archive.
TEST_F(DreamcastCoreStaging, AliasLinkReplacesSameNamedArchiveLink) {
    testing::write_file(game / "mvsc2.zip", std::string("other set"));
    const auto url = DreamcastCore::prepareFlycastArcadeLaunchURL(game / "MVSC2H.zip", ConsoleKind::naomi, work);
    EXPECT_EQ(fs::read_symlink(url), game / "MVSC2H.zip");
    EXPECT_EQ(testing::read_text(game / "mvsc2.zip"), "other set");
}

// In these cases the game's path is returned unchanged and no staging folder appears. A game lying
// directly in the root needs no links, because its parents are already beside it.
TEST_F(DreamcastCoreStaging, InPlaceAndUnchangedCases) {
    struct Case {
        fs::path rom;
        ConsoleKind console;
    } cases[] = {
        {roms / "naomi2.zip", ConsoleKind::naomi},          // directly in the root
        {dir / "loose" / "ikaruga.zip", ConsoleKind::naomi}, // no ROMs tree
        {game / "doa2.chd", ConsoleKind::naomi},
        {game / "ikaruga.zip", ConsoleKind::dreamcast},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DreamcastCore::prepareFlycastArcadeLaunchURL(c.rom, c.console, work), c.rom);
        EXPECT_FALSE(fs::exists(staging)) << c.rom;
    }
    fs::create_directories(dir / "lower" / "roms");
    EXPECT_EQ(DreamcastCore::prepareFlycastArcadeLaunchURL(dir / "lower" / "roms" / "x.zip", ConsoleKind::naomi2, work),
              dir / "lower" / "roms" / "x.zip");
}

// Once the inner roms folder is the root, nothing from the outer tree may be staged, neither
// top.zip nor the archives in naomi.
TEST_F(DreamcastCoreStaging, NestedRomsUsesNearerRoot) {
    const fs::path inner = game / "roms" / "set";
    fs::create_directories(inner);
    testing::write_file(inner / "ggx.zip", std::string("ggx"));
    testing::write_file(game / "roms" / "inner-root.zip", std::string("r"));
    DreamcastCore::prepareFlycastArcadeLaunchURL(inner / "ggx.zip", ConsoleKind::naomi, work);
    EXPECT_EQ(linksIn(staging), (std::set<std::string>{"ggx.zip", "inner-root.zip"}));
}

TEST_F(DreamcastCoreStaging, BrokenLaunchTargetFails) {
    // The game file itself is gone: the launch link cannot resolve.
    try {
        // The folder and its other archives exist, so staging itself can proceed; it is the launch
        // link's target that is missing. This has to be reported here and not left for Flycast to
        // run into.
        DreamcastCore::prepareFlycastArcadeLaunchURL(game / "gone.zip", ConsoleKind::naomi, work);
        FAIL();
    } catch (const NESCoreError& e) {
        EXPECT_EQ(e.text(), "Flycast could not stage the NAOMI ROM and its parent dependencies.");
    }
}

} // namespace
} // namespace vestari
