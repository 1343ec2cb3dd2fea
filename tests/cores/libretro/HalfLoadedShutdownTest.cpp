// Debian's Nestopia and mGBA behind their adapters: shut down after a refused game, as the session does,
// neither crashes nor leaks, and the next game still loads.
#include <gtest/gtest.h>

#include "LibretroTestSupport.h"
#include "cores/LibretroCoreFactory.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

TEST(LibretroCoreShutdownTest, AfterARefusedGameOfEachDebianCore) {
    struct Case {
        ConsoleKind console;
        const char* core;
        std::filesystem::path game;
    } cases[] = {
        {ConsoleKind::nes, "nestopia", std::filesystem::path(VESTARI_FIXTURES_DIR) / "nes" / "tone.nes"},
        {ConsoleKind::gba, "mgba", std::filesystem::path(VESTARI_FIXTURES_DIR) / "gba" / "pattern.gba"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.core);
        ASSERT_TRUE(std::filesystem::exists(debian_core_path(c.core))) << "tools/install-deps provides it";
        ASSERT_TRUE(std::filesystem::exists(c.game)) << "the build makes it";
        TempDir dir;
        const auto junk = dir / c.game.filename();
        write_file(junk, Bytes{1, 2, 3});
        auto refused = make_libretro_core(c.console);
        ASSERT_TRUE(refused);
        EXPECT_ANY_THROW(refused->load(Bytes{1, 2, 3}, junk));
        refused->shutdown();
        refused.reset();

        auto next = make_libretro_core(c.console);
        EXPECT_NO_THROW(next->load(read_file(c.game), c.game));
        EXPECT_GT(next->stepFrame().width(), 0);
        next->shutdown();
    }
}

} // namespace
