// The Model 3 session against the real ringhost and the stand-in machine library: the cabinet
// start, the first frame and the frames after it, as the fake runtime stands for them elsewhere.
#include <gtest/gtest.h>

#include <thread>

#include "cores/Model3Core.h"
#include "model3/Model3HostError.h"
#include "model3/Model3SessionFixture.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;
using testing::Model3SessionHarness;

const fs::path standIn = fs::path(VESTARI_SOURCE_DIR) / "tests/fixtures/model3_machine";

// Scud as cabinet A on the real ringhost with the stand-in machine.
std::unique_ptr<Model3HostSession> cabinet_session(Model3SessionHarness& h) {
    fs::copy_file(standIn / "scud.zip", h.rom, fs::copy_options::overwrite_existing);
    h.setEnv("VESTARI_MODEL3_LINKED_HOST_EXECUTABLE", RINGHOST_EXECUTABLE);
    h.setEnv("VESTARI_MODEL3_MACHINE_LIBRARY", MODEL3_STANDIN_MACHINE);
    h.setEnv("SDL_AUDIODRIVER", "dummy");
    h.defaults.set("vestari.model3.cabinetNetwork.scud.mode", "cabinetA");
    h.defaults.set("vestari.model3.cabinetNetwork.scud.peerAddress", "127.0.0.1");
    // The session waits in real time here: the real process needs it to start and to stop.
    Model3HostSessionServices services = h.services();
    services.sleep = [&h](Nanoseconds d) {
        h.clock.advance(d);
        std::this_thread::sleep_for(d);
    };
    return std::make_unique<Model3HostSession>(h.rom, services);
}

TEST(Model3RinghostTest, CabinetSessionReadsTheRealRuntimesFrames) {
    Model3SessionHarness h("scud.zip");
    auto session = cabinet_session(h);
    session->start();
    const Model3MappedFrame first = session->readFrame();
    EXPECT_EQ(first.width, 496);
    EXPECT_EQ(first.height, 384);
    std::uint64_t later = first.frameIndex;
    for (int i = 0; i < 500 && later <= first.frameIndex + 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        later = session->readFrame().frameIndex;
    }
    EXPECT_GT(later, first.frameIndex + 3);
    // Rows come bottom first: the last row is the picture's top line, inside the black border.
    ASSERT_TRUE(first.pixels) << "the first frame carries its pixels";
    const std::uint8_t* topRow = &(*first.pixels)[std::size_t(first.height - 1) * first.width * 4];
    EXPECT_EQ(topRow[first.width * 2 + 2], 0);
    const std::uint8_t* middle = &(*first.pixels)[(std::size_t(first.height / 2) * first.width + first.width / 2) * 4];
    EXPECT_GT(middle[2], 0) << "the machine's background";
    session->stop();
    const std::string log = testing::read_text(h.runtimeDirectory() / "Supermodel.log");
    EXPECT_NE(log.find("[Info] VESTARI_MODEL3_MACHINE name=standin-model3-1"), std::string::npos) << log;
    EXPECT_NE(log.find("[Info] VESTARI_MODEL3_EXACT_HOST_STOP frames="), std::string::npos) << log;
}

// Another program holds cabinet A's port: the start fails with the runtime's own words naming
// the port, which is the text the load shows, instead of waiting as if connecting.
TEST(Model3RinghostTest, ATakenCabinetPortFailsTheStartNamingIt) {
    const testing::LoopbackListener taker(1970);
    ASSERT_TRUE(taker.listening()) << taker.error();

    Model3SessionHarness h("scud.zip");
    // The stand-in's own game list, where scud has its link board.
    fs::copy_file(standIn / "Games.xml", h.tree.path() / "Config" / "Games-exact6aca.xml",
                  fs::copy_options::overwrite_existing);
    auto session = cabinet_session(h);
    const auto [kind, text] = testing::start_failure(*session);
    EXPECT_EQ(kind, Model3HostError::Kind::exited) << text;
    EXPECT_EQ(text.rfind("Upstream Supermodel exited before its first frame.", 0), 0u) << text;
    EXPECT_NE(text.find("[Error] runtime start failed: NetBoard cannot listen on port 1970: Address already in use"),
              std::string::npos)
        << text;
}

} // namespace
} // namespace vestari
