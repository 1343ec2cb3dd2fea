// A run-time core whose load failed is shut down by the session: that must neither crash nor leak, and the
// next game of the same kind must still load.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "RuntimeTestSupport.h"
#include "cores/RuntimeCoreRegistration.h"
#include "session/EmulatorCoreFactory.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

TEST(RuntimeCoreShutdownTest, AfterAFailedLoadOfEachRuntimeCore) {
    register_runtime_cores();
    const auto system = RuntimeHomeEnvironment::storageRoot();
    // The firmware below is removed again, so the suites that test its absence still find none.
    struct Firmware {
        std::vector<std::filesystem::path> files;
        ~Firmware() {
            for (const auto& file : files) std::filesystem::remove(file);
        }
    } firmware;
    const auto put = [&](const std::filesystem::path& file, std::size_t size) {
        write_file(file, Bytes(size, 1));
        firmware.files.push_back(file);
    };
    put(system / "BeetleSaturn/System/sega_101.bin", 524288);
    put(system / "BeetlePCFX/System/pcfx.rom", 1048576);
    put(system / "Opera3DO/System/panafz1.bin", 1048576);
    for (const char* name : {"bios.rom", "itf.rom", "sound.rom", "font.rom"}) put(system / "NP2kai/System/np2kai" / name, 8);
    struct Case {
        ConsoleKind console;
        const char* runtime;
        const char* game;
    } cases[] = {
        {ConsoleKind::saturn, "mednafen_saturn", "game.cue"}, {ConsoleKind::pcfx, "mednafen_pcfx", "game.cue"},
        {ConsoleKind::threeDO, "opera", "game.cue"},          {ConsoleKind::n64, "mupen64plus_next", "game.z64"},
        {ConsoleKind::pc98, "np2kai", "game.fdi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runtime);
        FakeRuntime fake(fake_runtime_path("cores", c.runtime));
        TempDir dir;
        write_file(dir / c.game, Bytes{0x80, 0x37, 0x12, 0x40});
        // Refused before the runtime is asked (no file), then refused by the runtime itself.
        for (bool runtimeRefuses : {false, true}) {
            SCOPED_TRACE(runtimeRefuses);
            fake.setLoadResult(!runtimeRefuses);
            auto core = EmulatorCoreFactory::makeCore(c.console);
            const auto path = runtimeRefuses ? dir / c.game : dir / "missing" / c.game;
            EXPECT_ANY_THROW(core->load({}, path));
            core->shutdown();
            core.reset();
        }
        fake.setLoadResult(true);
        auto next = EmulatorCoreFactory::makeCore(c.console);
        EXPECT_NO_THROW(next->load({}, dir / c.game));
        next->shutdown();
    }
}

} // namespace
