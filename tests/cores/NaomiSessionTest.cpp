// A NAOMI game played end to end through the runtime service stand-in: the factory's row, the firmware
// installed beside Flycast, frames from the service's surfaces, and what happens when the service breaks.
#include <gtest/gtest.h>

#include <filesystem>

#include "cores/RuntimeCoreRegistration.h"
#include "flycast/FlycastFallbackSharedMemorySession.h"
#include "flycast/FlycastServiceSharedMemorySession.h"
#include "flycast/NaomiCore.h"
#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "session/EmulatorCoreFactory.h"
#include "flycast/FlycastProcessSessionSupport.h"
#include "session/SessionLoopFixture.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

void writeFirmware(const fs::path& path, const char* entry) { ASSERT_TRUE(testing::write_zip(path, {entry})); }

// A session wired to the fake Flycast programs, with its environment set before any core is made.
// Members are initialised in declaration order, so f must stay first and fixtures near the top:
// the work folder, the log and the program paths are built from them. Tests unload the game as
// their last step.
struct NaomiSession {
    testing::SessionLoopFixture f;
    fs::path fixtures = VESTARI_FIXTURES_DIR;
    fs::path work = f.home.path() / "naomi-work";
    ScopedEnv enabled{"VESTARI_NAOMI_CORE_ENABLED", std::nullopt};
    ScopedEnv mode{"VESTARI_DREAMCAST_CORE_SESSION_MODE", std::nullopt};
    ScopedEnv app{"VESTARI_DREAMCAST_CORE_HOST_APP", (fixtures / "fake_flycast/fake_flycast").string()};
    ScopedEnv service{"VESTARI_FLYCAST_RUNTIME_SERVICE", (fixtures / "fake_flycast_service/fake_flycast_service").string()};
    ScopedEnv workDir{"VESTARI_NAOMI_CORE_WORK_DIR", work.string()};
    ScopedEnv work2Dir{"VESTARI_NAOMI2_CORE_WORK_DIR", work.string()};
    ScopedEnv scale{"VESTARI_FLYCAST_RENDER_SCALE", "Native"};
    ScopedEnv serviceLog{"FAKE_FLYCAST_SERVICE_LOG", (f.home.path() / "service.log").string()};
    std::unique_ptr<ScopedEnv> serviceMode, strict;

    NaomiSession(const char* modeName, bool strictMode) {
        // Stops with a clear message if the fixture was not built, rather than failing later
        // inside a load.
        if (!fs::exists(fixtures / "fake_flycast_service/fake_flycast_service"))
            throw std::runtime_error("fake_flycast_service was not built");
        serviceMode = std::make_unique<ScopedEnv>("FAKE_FLYCAST_SERVICE_MODE", modeName);
        strict = std::make_unique<ScopedEnv>("VESTARI_FLYCAST_XPC_STRICT",
                                             strictMode ? std::optional<std::string>("1") : std::nullopt);
        register_runtime_cores();
        SessionServices services;
        services.audioOutput = std::make_shared<testing::RecordingAudioOutput>();
        services.batterySaves = std::make_shared<testing::RecordingBatteryStorage>(f.home.path() / "Saves");
        // Cores come from the real factory, so the registered row is tested too; audio and battery
        // storage are recorders.
        services.makeCore = [](ConsoleKind console) { return EmulatorCoreFactory::makeCore(console); };
        f.session = std::make_unique<EmulationSession>(f.loop, f.pool, services);
    }
    // Null unless the session holds a NaomiCore. stepUntil uses the result unchecked, so call it
    // only after a load has succeeded.
    NaomiCore* core() { return dynamic_cast<NaomiCore*>(f.session->core()); }
    // Steps until the frame's diagnostic holds the text, or a step fails; the last diagnostic or the failure.
    std::string stepUntil(const std::string& wanted) {
        std::string last;
        // Up to 1500 steps with a 10 ms pause after each give the service at least 15 seconds. If
        // the text never appears, the last diagnostic is returned and the caller's check fails
        // with it shown.
        for (int i = 0; i < 1500; ++i) {
            try {
                const EmulatorFrame frame = core()->stepFrame();
                last = frame.diagnosticText.value_or("");
                if (last.find(wanted) != std::string::npos) return last;
            } catch (const Error& e) {
                // An Error becomes text, so a test can compare the way a run ended as it would a
                // diagnostic.
                return "failed: " + e.description();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return last;
    }
};

TEST(NaomiSession, FirmwareInstalledAndFramesFromTheServiceSurfaces) {
    NaomiSession s("normal", false);
    writeFirmware(s.f.home.path() / "ROMs" / "naomi.zip", "epr-21576h.ic27");
    ASSERT_TRUE(s.f.load(ConsoleKind::naomi, "ggx.zip", "Guilty Gear X")) << "loaded and running";
    ASSERT_TRUE(s.core());
    const fs::path installed = s.work / "home/Library/Application Support/Flycast/data/naomi.zip";
    EXPECT_EQ(testing::read_file(installed), testing::read_file(s.f.home.path() / "ROMs" / "naomi.zip"));
    const std::string diagnostic = s.stepUntil(" transport:xpc-iosurface ");
    EXPECT_NE(diagnostic.find(" transport:xpc-iosurface "), std::string::npos) << diagnostic;
    EXPECT_NE(diagnostic.find("activeRenderer:xpc-iosurface"), std::string::npos) << diagnostic;
    s.f.session->unloadCurrentROM();
}

TEST(NaomiSession, BrokenServiceFallsBackToTheHelperUnlessStrict) {
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "default");
        NaomiSession s("break-after-frames", strict);
        writeFirmware(s.f.home.path() / "ROMs" / "naomi.zip", "epr-21576h.ic27");
        ASSERT_TRUE(s.f.load(ConsoleKind::naomi, "ggx.zip", "Guilty Gear X"));
        // In the default mode this returns the first diagnostic that names a fallback; in strict
        // mode the step throws and the text starts with "failed: ".
        const std::string outcome = s.stepUntil("fallbackReason:");
        // Exit status 137 is 128 + 9, the form in which a shell reports death by signal 9, so the
        // last two texts describe the same end.
        if (strict) {
            // The crash breaks the connection and ends Flycast at once: on a busy machine either can be seen first,
            // and either way the run ends instead of falling back.
            EXPECT_TRUE(outcome == "failed: Flycast XPC connection was interrupted." ||
                        outcome == "failed: Flycast stopped unexpectedly (exit status 137)" ||
                        outcome == "failed: Flycast stopped unexpectedly (signal 9)")
                << outcome;
        } else {
            EXPECT_NE(outcome.find("activeRenderer:mmap fallbackFrom:xpc-iosurface fallbackReason:Flycast XPC "
                                   "connection was interrupted."),
                      std::string::npos)
                << outcome;
        }
        s.f.session->unloadCurrentROM();
    }
}

TEST(NaomiSession, LinkedNaomi2GamePassesItsNetworkOptions) {
    NaomiSession s("normal", true);
    auto& defaults = UserDefaults::standard();
    // The settings key carries the game's file name in lower case without its extension:
    // InitDv3e.zip is looked up as initdv3e.
    const std::string key = "vestari.naomi.cabinetNetwork.initdv3e.";
    defaults.set(key + "mode", "join");
    defaults.set(key + "localPort", 40000);
    // The spaces around the address must be gone from the option handed to Flycast.
    defaults.set(key + "serverAddress", " 10.0.0.2 ");
    defaults.set(key + "serverPort", 41000);
    writeFirmware(s.f.home.path() / "ROMs" / "naomi2.zip", "epr-23605c.ic27");
    ScopedEnv deps("FAKE_FLYCAST_SERVICE_DEPENDENCIES", "naomi2.zip");
    const bool loaded = s.f.load(ConsoleKind::naomi2, "InitDv3e.zip", "Initial D");
    // The mode is switched off before the assertion, which would return early on a failed load and
    // leave the join setting in the shared defaults for later tests.
    defaults.set(key + "mode", "off");
    ASSERT_TRUE(loaded);
    std::string config;
    for (const auto& line : testing::text_lines(testing::read_text(s.f.home.path() / "service.log"))) {
        const Json entry = json_parse(line);
        // Each log line is one JSON object. The third argument of a start request holds the
        // options; with several starts the last one counts.
        if (entry["request"] == "start") config = entry["arguments"][2];
    }
    // Joining shows as ActAsServer=no, and the address and port are put together into one server
    // option. The run is compared as a whole, so order matters as well.
    EXPECT_NE(config.find("network:Enable=yes,network:ActAsServer=no,network:LocalPort=40000,network:EnableUPnP=no,"
                          "network:Stats=yes,network:server=10.0.0.2:41000"),
              std::string::npos)
        << config;
    s.f.session->unloadCurrentROM();
}

} // namespace
} // namespace vestari
