// Arcade games through the session, headless on a manual clock: MAME and Model 2 sets in the MAME
// host with its stand-in machine, CPS sets in the FBNeo bridge.
#include <gtest/gtest.h>

#include <chrono>

#include "ArcadeTestSupport.h"
#include "cores/FBNeoCore.h"
#include "cores/MAMECore.h"
#include "cores/RuntimeCoreRegistration.h"
#include "mame/MAMETestSupport.h"
#include "mame-host/MAMEROMSetCatalogue.h"
#include "platform/Process.h"
#include "session/EmulationSession.h"
#include "session/SessionLoopFixture.h"
#include "session/EmulatorCoreFactory.h"

using namespace vestari;
using namespace vestari::testing;
using namespace std::chrono_literals;

namespace {

class ArcadeSession : public mame::testing::MAMEHostTest {
protected:
    // The recorder must be in services before the session is built from them, or play300() would
    // have no samples to count.
    void SetUp() override {
        MAMEHostTest::SetUp();
        register_runtime_cores();
        services.audioOutput = audio;
        session = std::make_unique<EmulationSession>(loop, pool, services);
    }
    // The session goes first, so that it ends while what the base fixture set up is still in
    // place. Left to the member's destructor, it would outlive the base TearDown.
    void TearDown() override {
        session.reset();
        MAMEHostTest::TearDown();
    }
    // The archive must already be in dir_, since file_size throws for a file that isn't there.
    ROMItem add(const std::string& title, ConsoleKind console, const std::string& file) {
        ROMItem item = ROMItem::make(title, console, file, std::int64_t(std::filesystem::file_size(dir_ / file)));
        library.add(item);
        return item;
    }
    // Runs the main loop until the load has settled.
    EmulatorStatus::Kind load(const ROMItem& item) {
        session->load(item, library);
        // The limit is real time, because the manual clock stands still here while the workers
        // run. When it passes, the last status is returned and the caller's ASSERT_EQ reports it.
        // Tests that load more than once build a new session first, so the end of an earlier load
        // can't be taken for the new one.
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < limit) {
            const auto kind = session->status()->kind();
            if (kind == EmulatorStatus::Kind::running || kind == EmulatorStatus::Kind::failed) return kind;
            loop.runPending();
            // Sleeps for up to 5 ms until a worker posts something, which the next round's
            // runPending() then runs.
            loop.waitForPosted(5ms);
        }
        return session->status()->kind();
    }
    std::shared_ptr<mame::standin::StandInBackend> fastStandIn(std::vector<mame::MAMEDriver> drivers = {}) {
        auto standin = installStandIn(std::move(drivers));
        standin->behaviour.checkArchives = false;
        standin->behaviour.width = 288;
        standin->behaviour.height = 224;
        standin->behaviour.frameIntervalUs = 2000;
        standin->behaviour.audioFramesPerVideoFrame = 800;
        return standin;
    }
    // 300 steps; every copied picture is upright at `width` x `height`.
    void play300(int width, int height) {
        const std::size_t samplesBefore = sampleCount();
        // One step is one frame of the core's own rate: 57.524 Hz gives about 17.384 ms, so 300
        // steps cover some 5.2 s of manual time.
        const auto period = std::chrono::nanoseconds(std::int64_t(1e9 / session->core()->nominalFrameRate()));
        int copied = 0;
        for (int i = 0; i < 300; ++i) {
            loop.advance(period);
            const EmulatorFrame frame = session->videoOutput().frame();
            if (frame.diagnosticText) continue; // a pending step: the host had nothing new yet
            ++copied;
            ASSERT_EQ(frame.width(), width) << i;
            ASSERT_EQ(frame.height(), height) << i;
            EXPECT_EQ(frame.displayRotation, EmulatorFrameDisplayRotation::none);
        }
        // Steps with diagnostic text are skipped above, so without this check a run that never
        // copied a picture would pass.
        EXPECT_GT(copied, 0);
        EXPECT_EQ(session->status()->kind(), EmulatorStatus::Kind::running) << session->status()->displayText();
        EXPECT_GT(sampleCount(), samplesBefore);
        EXPECT_EQ(audio->lastChannelCount, 2);
        EXPECT_EQ(audio->lastSourceRate, 48000.0);
    }

    ManualClock clock;
    ManualMainLoop loop{clock};
    WorkerPool pool{2};
    FolderSessionLibrary library{dir_.path()};
    // A running total over all enqueued buffers; play300() compares it before and after its steps
    // to see that new sound arrived.
    std::size_t sampleCount() const {
        std::size_t total = 0;
        for (std::size_t n : audio->enqueued) total += n;
        return total;
    }

    std::shared_ptr<RecordingAudioOutput> audio = std::make_shared<RecordingAudioOutput>();
    SessionServices services;
    std::unique_ptr<EmulationSession> session;
};

TEST_F(ArcadeSession, MAMEItemPlaysUprightWithStereoSound) {
    fastStandIn({{"vertgame", mame::kOrientationSwapXY | mame::kOrientationFlipX}});
    zip("vertgame.zip", {"x"});
    const ROMItem item = add("Vertical Game", ConsoleKind::mame, "vertgame.zip");
    ASSERT_EQ(load(item), EmulatorStatus::Kind::running) << session->status()->displayText();
    auto* core = dynamic_cast<MAMECore*>(session->core());
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->videoRotation(), MAMECore::VideoRotation::clockwise);
    EXPECT_EQ(mame::mame_last_rom_path(), (dir_ / "vertgame.zip").string());
    EXPECT_EQ(mame::mame_last_bios_directory(), dir_.path().string());
    play300(224, 288);
}

// A catalogue set as a user has it: the game archive in capitals, its BIOS, and the QSound archive under
// its other name. The host checks all three and links the names MAME opens; the stand-in opens its archives
// by exactly those names (it stops with "NOT FOUND" otherwise) and plays on.
TEST_F(ArcadeSession, CatalogueSetWithItsBIOSAndDeviceArchivesPlaysWithArchiveChecking) {
    auto standin = fastStandIn();
    standin->behaviour.checkArchives = true;
    standin->behaviour.extraArchives["rvschool"] = {"coh3002c.zip", "qsound_hle.zip"};
    // One member for each required group, under the first name the group lists.
    std::vector<std::string> members;
    for (const auto& group : mame::find_supported_set_by_short_name("rvschool")->requiredGroups)
        members.push_back(group.names[0]);
    zip("RVSCHOOL.ZIP", members);
    zip("coh3002c.zip", {"m534002c-59.ic353", "cp10.ic652"});
    const ROMItem item = add("Rival Schools", ConsoleKind::mame, "RVSCHOOL.ZIP");

    // Checked: without the QSound archive the load fails with the host's report.
    ASSERT_EQ(load(item), EmulatorStatus::Kind::failed);
    EXPECT_EQ(session->status()->displayText(),
              "Unsupported ROM format: Missing device BIOS set: qsound_hle.zip (or qsound.zip) must be embedded in or "
              "next to rvschool.zip. It must contain dl-1425.bin.");
    EXPECT_EQ(standin->machinesBuilt(), 0);

    zip("qsound.zip", {"dl-1425.bin"});
    // The same item is loaded again by a new session; only the added archive differs. The count of
    // 1 below therefore belongs to this second load alone.
    session = std::make_unique<EmulationSession>(loop, pool, services);
    ASSERT_EQ(load(item), EmulatorStatus::Kind::running) << session->status()->displayText();
    EXPECT_EQ(standin->machinesBuilt(), 1);
    const mame::MAMEOptions options = standin->lastOptions();
    const mame::MAMEOption* rompath = options.find("rompath");
    ASSERT_NE(rompath, nullptr);
    EXPECT_EQ(rompath->value, dir_.path().string());
    EXPECT_EQ(mame::mame_last_rom_path(), (dir_ / "RVSCHOOL.ZIP").string());
    EXPECT_EQ(mame::mame_last_bios_directory(), dir_.path().string());
    play300(288, 224);
    EXPECT_EQ(::vestari_mame_rudovida_runtime_is_running(), 1) << "the stand-in found every archive it opens";
}

TEST_F(ArcadeSession, Model2ItemWhoseSetsPassTheHostsChecks) {
    fastStandIn();
    zip("daytona.zip", {"x"});
    const ROMItem item = add("Daytona USA", ConsoleKind::model2, "daytona.zip");
    ASSERT_EQ(load(item), EmulatorStatus::Kind::running) << session->status()->displayText();
    ASSERT_NE(dynamic_cast<MAMECore*>(session->core()), nullptr);
    EXPECT_DOUBLE_EQ(session->core()->nominalFrameRate(), 57.52416014726185);
    play300(288, 224);
}

TEST_F(ArcadeSession, WithoutAMachineTheLoadFailsWithTheHostsReport) {
    const std::pair<ConsoleKind, std::string> items[] = {{ConsoleKind::mame, "vertgame"}, {ConsoleKind::model2, "daytona"}};
    for (const auto& [console, name] : items) {
        SCOPED_TRACE(name);
        session = std::make_unique<EmulationSession>(loop, pool, services);
        zip(name + ".zip", {"x"});
        const ROMItem item = add(name, console, name + ".zip");
        ASSERT_EQ(load(item), EmulatorStatus::Kind::failed);
        EXPECT_EQ(session->status()->displayText(),
                  "Unsupported ROM format: MAME 0.287 is not part of this build; " + name + " cannot start.");
    }
}

// The process-wide FBNeo bridge opens its core on first use: this test runs in a process of its own
// (as CTest runs every test), where no bridge was made before.
TEST(ArcadeCPSSession, WithoutTheCoreFileTheLoadFailsNamingIt) {
    ScopedHome home;
    TempDir noCores;
    // The override only comes first in the search: the expected message also lists the folder
    // beside the executable and the system one, so the core must be absent from those too.
    set_libretro_core_search_override({noCores.path()});
    register_runtime_cores();
    ManualClock clock;
    ManualMainLoop loop(clock);
    WorkerPool pool(2);
    FolderSessionLibrary library(home.path() / "ROMs");
    // Four bytes, the signature that opens a ZIP entry, matching the size of 4 given to the item.
    write_file(home.path() / "ROMs" / "sf2.zip", std::string("PK\x03\x04"));
    const ROMItem item = ROMItem::make("Street Fighter II", ConsoleKind::cps, "sf2.zip", 4);
    library.add(item);
    EmulationSession session(loop, pool, SessionServices{});
    session.load(item, library);
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (session.status()->kind() != EmulatorStatus::Kind::failed && std::chrono::steady_clock::now() < limit) {
        loop.runPending();
        loop.waitForPosted(5ms);
    }
    // Reset before the assertions, because a failing ASSERT returns at once and would leave the
    // override set.
    set_libretro_core_search_override({});
    ASSERT_EQ(session.status()->kind(), EmulatorStatus::Kind::failed);
    EXPECT_EQ(session.status()->displayText(),
              "FBNeo runtime is unavailable: fbneo_libretro.so was not found in the cores folders (" +
                  noCores.path().string() + ", " + (executable_directory() / "cores").string() +
                  ", /usr/lib/x86_64-linux-gnu/libretro)");
}

TEST(ArcadeFactory, CPSCoresShareOneBridgeAndStartWithTheFirstPreset) {
    ScopedHome home;
    set_libretro_core_search_override({fake_core_path("cores", "fbneo").parent_path()});
    register_runtime_cores();
    auto first = EmulatorCoreFactory::makeCore(ConsoleKind::cps);
    auto* cps = dynamic_cast<FBNeoCore*>(first.get());
    ASSERT_NE(cps, nullptr);
    // Changed before the second core is made: that one must still start with beatEmUp2, which
    // shows that the preset belongs to each core although the bridge is shared.
    cps->setCPSButtonPreset(CPSButtonPreset::fighter6);
    auto second = EmulatorCoreFactory::makeCore(ConsoleKind::cps);
    auto neo = EmulatorCoreFactory::makeCore(ConsoleKind::neoGeo);
    set_libretro_core_search_override({});
    auto* cps2 = dynamic_cast<FBNeoCore*>(second.get());
    auto* neoGeo = dynamic_cast<FBNeoCore*>(neo.get());
    ASSERT_NE(cps2, nullptr);
    ASSERT_NE(neoGeo, nullptr);
    // Addresses are compared, so this holds only for one and the same bridge object, for Neo Geo
    // as well as CPS.
    EXPECT_EQ(&cps2->backend(), &cps->backend());
    EXPECT_EQ(&neoGeo->backend(), &cps->backend());
    EXPECT_EQ(cps2->buttonPreset(), CPSButtonPreset::beatEmUp2);
    EXPECT_EQ(neoGeo->console(), ConsoleKind::neoGeo);
    EXPECT_EQ(cps2->audioSampleRate(), 48000.0);
    EXPECT_FALSE(cps2->lastInputSample().has_value());

    // Two cores of the same console must share a backend, yet each starts with neutral state: no
    // rotation, default calibration, empty input masks and no lightgun touch.
    for (ConsoleKind console : {ConsoleKind::mame, ConsoleKind::model2}) {
        auto a = EmulatorCoreFactory::makeCore(console);
        auto b = EmulatorCoreFactory::makeCore(console);
        auto* ma = dynamic_cast<MAMECore*>(a.get());
        auto* mb = dynamic_cast<MAMECore*>(b.get());
        ASSERT_NE(ma, nullptr);
        ASSERT_NE(mb, nullptr);
        EXPECT_EQ(&ma->backend(), &mb->backend());
        EXPECT_EQ(ma->console(), console);
        EXPECT_EQ(ma->videoRotation(), MAMECore::VideoRotation::none);
        EXPECT_EQ(ma->lightgunCalibration(), MAMELightgunCalibration{});
        EXPECT_EQ(ma->inputMasks(), (std::array<std::uint32_t, 4>{}));
        EXPECT_FALSE(ma->isLightgunTouchActive());
        EXPECT_EQ(ma->audioSampleRate(), 48000.0);
    }
}

} // namespace
