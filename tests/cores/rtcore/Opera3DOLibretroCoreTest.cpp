/*
 * Checks the 3DO bridge: which BIOS and font it offers the core, what survives a failed load, and
 * which runtime library it opens. The bridge picks files from its system folder and tells the core
 * through option variables, which the tests read back from the fake. The disc is checked before
 * the BIOS, and both before the core is asked, so an early failure keeps the running game.
 */
#include <gtest/gtest.h>

#include <libretro-common/libretro.h>

#include "RuntimeTestSupport.h"
#include "cores/Opera3DOLibretroCore.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

struct OperaHarness {
    // The body runs once the bridge has opened the fake, and declares the options through it as a
    // core would. The system folder is emptied first because it outlasts the harness.
    OperaHarness() {
        std::filesystem::remove_all(system);
        write_file(disc, Bytes{1});
        // As the core offers them: every BIOS and font it knows by name.
        fake.addOption("opera_bios", nullptr,
                       "panafz1.bin|panafz10.bin|panafz1j.bin|panafz10e-anvil.bin|goldstar.bin|sanyotry.bin|"
                       "panafz1j-norsa.bin|panafz10-norsa.bin|panafz10e-anvil-norsa.bin|3do_arcade_saot.bin");
        fake.addOption("opera_font", nullptr, "disabled|panafz1-kanji.bin|panafz1j-kanji.bin|panafz10ja-anvil-kanji.bin");
        // The default here is shared, so reading back "per game" proves that the bridge overrides
        // it.
        fake.addOption("opera_nvram_storage", "shared", "per game|shared");
        fake.declareOptions(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL);
    }
    std::filesystem::path path = fake_runtime_path("bridges", "opera");
    FakeRuntime fake{path};
    Opera3DOLibretroCore bridge{path};
    TempDir dir;
    std::filesystem::path disc = dir / "game.cue";
    std::filesystem::path system = RuntimeHomeEnvironment::storageRoot() / "Opera3DO/System";
};

TEST(Opera3DOLibretroCoreTest, FirstCandidateOfTheRightSizeIsTheBIOSAndTheFontIsOptional) {
    struct Case {
        std::vector<std::pair<std::string, std::size_t>> files;
        std::optional<std::string> bios, font;
    } cases[] = {
        {{{"panafz1.bin", 1048575}, {"goldstar.bin", 1048576}}, "goldstar.bin", std::nullopt},
        {{{"3do_arcade_saot.bin", 524288}}, "3do_arcade_saot.bin", std::nullopt},
        {{{"panafz10.bin", 1048576}, {"panafz1j-kanji.bin", 10}, {"panafz1-kanji.bin", 10}}, "panafz10.bin",
         "panafz1-kanji.bin"},
        {{{"PANAFZ1J.BIN", 1048576}, {"panafz10ja-anvil-kanji.bin", 1}}, "panafz1j.bin", "panafz10ja-anvil-kanji.bin"},
    };
    for (const auto& c : cases) {
        OperaHarness h;
        for (const auto& [name, size] : c.files) write_file(h.system / name, Bytes(size, 0));
        h.bridge.loadROMAtURL(h.disc);
        EXPECT_EQ(h.fake.variable("opera_bios"), c.bios);
        EXPECT_EQ(h.fake.variable("opera_font"), c.font);
        EXPECT_EQ(h.fake.variable("opera_nvram_storage"), "per game");
    }
}

TEST(Opera3DOLibretroCoreTest, NoBIOSKeepsTheGameLoadedButForgetsItsBIOS) {
    OperaHarness h;
    write_file(h.system / "panafz1.bin", Bytes(1048576, 0));
    h.bridge.loadROMAtURL(h.disc);
    std::filesystem::remove(h.system / "panafz1.bin");
    // 524288 bytes would suit the arcade BIOS but not this name, so size is judged per candidate.
    write_file(h.system / "panafz1.bin", Bytes(524288, 0)); // wrong size for this name
    const auto e = domain_error_of([&] { h.bridge.loadROMAtURL(h.disc); });
    EXPECT_EQ(e.code(), 3);
    EXPECT_EQ(e.description(),
              "Missing 3DO BIOS. In Library, choose Import ROM and select 3do.zip or a recognized Opera BIOS such as "
              "panafz1.bin. Import it once; Halcyra will reuse it automatically.");
    EXPECT_TRUE(h.bridge.isLoaded());
    // The running game stays, but the choice of BIOS has been cleared by the failed search.
    EXPECT_EQ(h.fake.variable("opera_bios"), std::nullopt);
    // No usable BIOS is present at this point either, so getting the disc message shows which
    // check comes first.
    EXPECT_EQ(domain_error_of([&] { h.bridge.loadROMAtURL(h.dir / "gone.cue"); }).description(),
              "Missing 3DO disc image file.");
    h.fake.setLoadResult(false);
    write_file(h.system / "goldstar.bin", Bytes(1048576, 0));
    EXPECT_EQ(domain_error_of([&] { h.bridge.loadROMAtURL(h.disc); }).description(),
              "Opera failed to load this 3DO disc. Check the imported BIOS and every file referenced by the CUE descriptor.");
    EXPECT_FALSE(h.bridge.isLoaded());
}

TEST(Opera3DOLibretroCoreTest, RuntimePathVariableNeedsAnAbsolutePath) {
    const auto alternative = fake_runtime_path("alternative", "opera");
    // Unset, empty and relative values all fall back to the default path; an absolute one is taken
    // as it stands.
    struct Case { std::optional<std::string> value; std::filesystem::path expected; } cases[] = {
        {std::nullopt, fake_runtime_path("cores", "opera")},
        {"", fake_runtime_path("cores", "opera")},
        {alternative.string(), alternative},
        {"relative/opera_libretro.so", fake_runtime_path("cores", "opera")},
    };
    for (const auto& c : cases) {
        ScopedEnv variable("VESTARI_OPERA_RUNTIME_PATH", c.value);
        EXPECT_EQ(Opera3DOLibretroCore::runtimeLibraryPath(), c.expected);
    }
    ScopedEnv variable("VESTARI_OPERA_RUNTIME_PATH", alternative.string());
    // The fake must exist before the bridge, whose default constructor reads the variable and
    // opens that library at once.
    FakeRuntime fake(alternative);
    Opera3DOLibretroCore bridge;
    EXPECT_TRUE(bridge.isInitialized());
    EXPECT_EQ(fake.count("init"), 1);
    ScopedEnv missing("VESTARI_OPERA_RUNTIME_PATH", "/nonexistent/opera_libretro.so");
    // A library that can't be opened does not make the constructor throw; the error is kept until
    // a load, and names the path.
    Opera3DOLibretroCore absent;
    TempDir dir;
    write_file(dir / "game.cue", Bytes{1});
    const auto e = domain_error_of([&] { absent.loadROMAtURL(dir / "game.cue"); });
    EXPECT_NE(e.description().find("/nonexistent/opera_libretro.so"), std::string::npos) << e.description();
}

} // namespace
