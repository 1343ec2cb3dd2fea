/*
 * Runs the PCSX ReARMed bridge against a fake core to check that a disc image is passed by path
 * with no data. It then follows what survives a refusal: a path that names no file is turned away
 * before the core is called and the old disc stays, while a load the core refuses leaves no disc
 * at all.
 */
#include <gtest/gtest.h>

#include <libretro-common/libretro.h>

#include "LibretroTestSupport.h"
#include "cores/PCSXReARMedLibretroCore.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

TEST(PCSXReARMedLibretroCoreTest, LoadsByPathAndRefusesMissingFiles) {
    const auto path = fake_core_path("bridges", "pcsx_rearmed");
    FakeCore fake(path);
    PCSXReARMedLibretroCore bridge(path);
    fake.reset();
    TempDir dir;
    // The .bin file named here is not created; the fake core needs just the path.
    write_file(dir / "game.cue", std::string("FILE \"game.bin\" BINARY\n"));
    bridge.loadROMAtURL(dir / "game.cue");
    EXPECT_EQ(std::filesystem::path(fake.lastPath()), dir / "game.cue");
    EXPECT_TRUE(fake.lastDataNull());
    EXPECT_EQ(fake.lastSize(), 0u);
    EXPECT_EQ(bridge.sampleRate(), 44100.0);
    EXPECT_EQ(bridge.videoWidth(), 320);
    EXPECT_EQ(bridge.videoHeight(), 240);

    std::filesystem::create_directories(dir / "folder.cue"); // a folder is no disc image
    // The count is kept so that the refusals below can be shown not to have reached the core.
    const int loads = fake.count("load");
    // The cases are no path at all, a path to nothing, and a path to a folder with the right
    // extension.
    for (const std::optional<std::filesystem::path>& url :
         {std::optional<std::filesystem::path>{}, std::optional<std::filesystem::path>{dir / "absent.cue"},
          std::optional<std::filesystem::path>{dir / "folder.cue"}}) {
        try {
            bridge.loadROMAtURL(url);
            FAIL();
        } catch (const DomainError& e) {
            EXPECT_EQ(e.domain(), "Vestari.PCSXReARMedCore");
            EXPECT_EQ(e.code(), 1);
            EXPECT_EQ(e.description(), "Missing PS1 disc image file.");
        }
        EXPECT_TRUE(bridge.isLoaded()); // the previous disc stays
    }
    EXPECT_EQ(fake.count("unload"), 0);
    EXPECT_EQ(fake.count("load"), loads);

    // The no-game flag is remembered between calls.
    bool flag = true;
    // Setting true is answered with true, and null data then gets the remembered true; setting
    // false is answered with false.
    EXPECT_TRUE(fake.environment(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &flag));
    EXPECT_TRUE(fake.environment(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, nullptr));
    flag = false;
    EXPECT_FALSE(fake.environment(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &flag));

    fake.setLoadResult(false);
    try {
        bridge.loadROMAtURL(dir / "game.cue");
        FAIL();
    } catch (const DomainError& e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_EQ(e.description(), "PCSX ReARMed failed to load this PS1 disc image.");
    }
    try {
        // The failed load dropped the earlier disc, so the restore stops at code 3 before the
        // one-byte state matters.
        bridge.restoreState(Bytes{1});
        FAIL();
    } catch (const DomainError& e) {
        EXPECT_EQ(e.code(), 3);
        EXPECT_EQ(e.description(), "No PS1 disc image is loaded.");
    }
}

} // namespace
