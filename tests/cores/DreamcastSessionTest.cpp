// A Dreamcast game played end to end: the factory's row, the default session mode (the service stand-in
// failing over to the helper), the fake Flycast, input out and frames in, and an unload that leaves nothing.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "cores/RuntimeCoreRegistration.h"
#include "flycast/DreamcastCore.h"
#include "flycast/FlycastFallbackSharedMemorySession.h"
#include "flycast/FlycastSharedMemoryHostSession.h"
#include "session/EmulatorCoreFactory.h"
#include "session/PlaceholderCore.h"
#include "session/SessionLoopFixture.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

TEST(DreamcastFactoryRow, FollowsTheRuntimeSwitch) {
    register_runtime_cores();
    const std::pair<std::optional<const char*>, bool> cases[] = {
        {std::nullopt, true}, {"1", true}, {"yes", true}, {"0", false}, {"False", false}, {"NO", false}, {" no", true}};
    for (const auto& [value, adapter] : cases) {
        ScopedEnv enabled("VESTARI_DREAMCAST_CORE_ENABLED", value ? std::optional<std::string>(*value) : std::nullopt);
        auto core = EmulatorCoreFactory::makeCore(ConsoleKind::dreamcast);
        EXPECT_EQ(dynamic_cast<DreamcastCore*>(core.get()) != nullptr, adapter) << value.value_or("(unset)");
        EXPECT_EQ(dynamic_cast<PlaceholderCore*>(core.get()) != nullptr, !adapter);
        EXPECT_EQ(core->console(), ConsoleKind::dreamcast);
    }
}

TEST(DreamcastSession, LoadsThroughTheFactoryAndLeavesNothingAfterUnload) {
    const fs::path fake = fs::path(VESTARI_FIXTURES_DIR) / "fake_flycast" / "fake_flycast";
    ASSERT_TRUE(fs::exists(fake)) << fake;
    register_runtime_cores();
    testing::SessionLoopFixture f;
    const fs::path work = f.home.path() / "dreamcast-work";
    ScopedEnv enabled("VESTARI_DREAMCAST_CORE_ENABLED", std::nullopt);
    ScopedEnv mode("VESTARI_DREAMCAST_CORE_SESSION_MODE", std::nullopt);
    ScopedEnv strict("VESTARI_FLYCAST_XPC_STRICT", std::nullopt);
    ScopedEnv app("VESTARI_DREAMCAST_CORE_HOST_APP", fake.string());
    ScopedEnv workDir("VESTARI_DREAMCAST_CORE_WORK_DIR", work.string());
    ScopedEnv scale("VESTARI_FLYCAST_RENDER_SCALE", "Native");
    ScopedEnv fakeMode("FAKE_FLYCAST_MODE", std::nullopt);

    SessionServices services;
    services.audioOutput = std::make_shared<testing::RecordingAudioOutput>();
    services.batterySaves = std::make_shared<testing::RecordingBatteryStorage>(f.home.path() / "Saves");
    services.makeCore = [](ConsoleKind console) { return EmulatorCoreFactory::makeCore(console); };
    f.session = std::make_unique<EmulationSession>(f.loop, f.pool, services);
    ASSERT_TRUE(f.load(ConsoleKind::dreamcast, "crazy.gdi", "Crazy Taxi")) << "loaded and running";

    auto* core = dynamic_cast<DreamcastCore*>(f.session->core());
    ASSERT_TRUE(core);
    auto* pair = dynamic_cast<FlycastFallbackSharedMemorySession*>(core->session());
    ASSERT_TRUE(pair);
    auto& helper = dynamic_cast<FlycastExternalSharedMemoryHelperSession&>(pair->fallback());
    const pid_t pid = *helper.lastProcessIdentifier();
    ASSERT_EQ(::kill(pid, 0), 0);

    f.session->setTouchButton(ControllerButton::a, true);
    std::optional<std::uint16_t> echoed;
    EmulatorFrame frame;
    for (int step = 0; step < 600 && echoed != 0x0020; ++step) {
        f.session->stepOneFrame();
        frame = core->stepFrame();
        frame.withPixelBytes([&](std::span<const std::uint8_t> bytes, std::size_t) {
            if (bytes.size() >= 2) echoed = std::uint16_t(bytes[0] | bytes[1] << 8);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(echoed, 0x0020) << "holding A reaches Flycast as mask 0x0020";
    EXPECT_EQ(frame.audioSamples().size(), 1600u);
    for (float s : frame.audioSamples()) ASSERT_EQ(s, 0.0f);
    ASSERT_TRUE(frame.diagnosticText);
    EXPECT_NE(frame.diagnosticText->find(" activeRenderer:mmap fallbackFrom:xpc-iosurface fallbackReason:Flycast XPC "
                                         "service proxy is unavailable."),
              std::string::npos)
        << *frame.diagnosticText;
    EXPECT_EQ(frame.diagnosticText->rfind("Dreamcast Flycast frameIndex:", 0), 0u);
    EXPECT_NE(frame.diagnosticText->find(" transport:mmap-metal-direct "), std::string::npos);
    EXPECT_EQ(frame.width(), 640);
    EXPECT_TRUE(fs::exists(work / "sessions"));
    EXPECT_FALSE(fs::is_empty(work / "sessions"));

    f.session->unloadCurrentROM();
    for (int i = 0; i < 400 && (::kill(pid, 0) == 0 || !fs::is_empty(work / "sessions")); ++i) {
        f.loop.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(::kill(pid, 0), -1) << "no child after unload";
    EXPECT_TRUE(fs::is_empty(work / "sessions")) << "no session folder after unload";
}

} // namespace
} // namespace vestari
