// The Dreamcast adapter's rules, driven through scripted sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "flycast/DreamcastCore.h"
#include "session/EmulationSession.h"
#include "flycast/FlycastFallbackSharedMemorySession.h"
#include "flycast/FlycastSharedMemoryHostSession.h"
#include "flycast/FlycastServiceSharedMemorySession.h"
#include "ScriptedFrameSession.h"
#include "flycast/NaomiCoreRuntimeError.h"
#include "platform/UserDefaults.h"
#include "session/NESCoreError.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using testing::ScriptedFrameSession;

// Resolution is pinned step by step: the environment variable first, then what lies beside the
// program, then the error. The temporary folders change between the checks, so their order
// matters.
TEST(DreamcastCoreAdapter, HostAppResolution) {
    testing::TempDir dir;
    const fs::path beside = dir / "bin";
    const fs::path onPath = dir / "path";
    // The bundle folder is made without its executable. The refusals below and the first fallback
    // check thus also show that an empty Flycast.app counts as not found.
    fs::create_directories(beside / "Flycast.app/Contents/MacOS");
    fs::create_directories(onPath);
    const auto executable = [](const fs::path& p) {
        testing::write_file(p, std::string("#!/bin/sh\n"));
        fs::permissions(p, fs::perms::owner_all);
    };
    // PATH gets a runnable flycast before anything is resolved, so each refusal below means the
    // resolver passed it over, not that there was nothing to find.
    executable(onPath / "flycast");
    struct Case {
        EnvironmentMap env;
        fs::path expected;
    } cases[] = {
        {{{"VESTARI_DREAMCAST_CORE_HOST_APP", "/opt/My Flycast.app"}}, "/opt/My Flycast.app/Contents/MacOS/Flycast"},
        {{{"VESTARI_DREAMCAST_CORE_HOST_APP", "/opt/flycast/flycast"}}, "/opt/flycast/flycast"}, // never checked
        {{{"VESTARI_DREAMCAST_CORE_HOST_APP", "/opt/Flycast.APP"}}, "/opt/Flycast.APP"},
    };
    // A value ending in ".app" is taken as a bundle and extended to Contents/MacOS/Flycast,
    // whatever the bundle itself is called. The ending is matched by case, so "/opt/Flycast.APP"
    // comes back unchanged.
    for (const auto& c : cases) EXPECT_EQ(DreamcastCoreHostAppResolver::resolve(c.env, beside), c.expected);
    // A "flycast" on PATH is a stock build, which writes no hand-off files: it is never taken. Relative
    // values are not taken either (never relative to the working folder).
    for (const EnvironmentMap& env : {EnvironmentMap{{"VESTARI_DREAMCAST_CORE_HOST_APP", ""}, {"PATH", onPath.string()}},
                                      EnvironmentMap{{"VESTARI_DREAMCAST_CORE_HOST_APP", "flycast"}, {"PATH", onPath.string()}},
                                      EnvironmentMap{{"PATH", "relative:" + onPath.string()}}})
        EXPECT_THROW(DreamcastCoreHostAppResolver::resolve(env, beside), NESCoreError);

    // With no variable set, the folder beside the program is searched. The bundle still has no
    // executable here, so the plain flycast file is the answer.
    executable(beside / "flycast");
    EXPECT_EQ(DreamcastCoreHostAppResolver::resolve({{"PATH", onPath.string()}}, beside), beside / "flycast");
    // Now both forms exist, and the bundle's executable takes precedence over the plain file.
    executable(beside / "Flycast.app/Contents/MacOS/Flycast");
    EXPECT_EQ(DreamcastCoreHostAppResolver::resolve({{"PATH", onPath.string()}}, beside),
              beside / "Flycast.app/Contents/MacOS/Flycast");
    // The search folder does not exist at all. That must end in the same explained error and not
    // in a file system exception, and the full text is compared because it tells the user which
    // variable to set.
    try {
        DreamcastCoreHostAppResolver::resolve({{"PATH", "/nowhere"}}, dir / "empty");
        FAIL();
    } catch (const NESCoreError& e) {
        EXPECT_EQ(e.description(),
                  "Unsupported ROM format: Dreamcast runtime is enabled, but the Flycast host app was not found. Set "
                  "VESTARI_DREAMCAST_CORE_HOST_APP to the Flycast executable path or put a flycast executable in Halcyra's folder.");
    }
}

// First the mode is read from a map, then real sessions are built from the process environment and
// their nesting is compared, and last a session is started without its service program.
TEST(DreamcastCoreAdapter, SessionModesAndTheirSessions) {
    // Mode names must match exactly. A different case, a stray space, an empty value or an unknown
    // word all fall back to runtimeService, with no error.
    const std::pair<std::optional<const char*>, DreamcastCoreSessionMode> modes[] = {
        {std::nullopt, DreamcastCoreSessionMode::runtimeService},
        {"", DreamcastCoreSessionMode::runtimeService},
        {"host-session", DreamcastCoreSessionMode::hostSession},
        {"external-helper", DreamcastCoreSessionMode::externalHelper},
        {"xpc-service", DreamcastCoreSessionMode::runtimeService},
        {"Host-Session", DreamcastCoreSessionMode::runtimeService},
        {" host-session", DreamcastCoreSessionMode::runtimeService},
        {"external-helper ", DreamcastCoreSessionMode::runtimeService},
    };
    for (const auto& [value, mode] : modes) {
        EnvironmentMap env{{"OTHER", "x"}};
        // An unset variable leaves the key out of the map, which is a different input from the
        // empty string in the second row.
        if (value) env["VESTARI_DREAMCAST_CORE_SESSION_MODE"] = *value;
        EXPECT_EQ(dreamcast_core_session_mode::current(env), mode) << value.value_or("(unset)");
    }

    FlycastHostSessionRequest request;
    request.runtimeName = "dreamcast";
    request.cleanupDirectoryURL = "/tmp/never-made";
    // The shape column spells out the nesting, primary first. Strict counts only as the exact text
    // "1" and then drops the helper fallback; "true" and "01" keep it. Vulkan adds an outer pair
    // for naomi2 alone, so the plain naomi row has a single pair.
    struct Case {
        std::optional<const char*> mode, strict;
        std::string runtime;
        FlycastRendererPreference renderer;
        const char* shape;
    } cases[] = {
        {"host-session", std::nullopt, "dreamcast", FlycastRendererPreference::openGL, "child"},
        {"external-helper", std::nullopt, "naomi", FlycastRendererPreference::openGL, "helper"},
        {std::nullopt, "1", "dreamcast", FlycastRendererPreference::openGL, "service"},
        {std::nullopt, "true", "dreamcast", FlycastRendererPreference::openGL, "pair(service,helper)"},
        {std::nullopt, "01", "dreamcast", FlycastRendererPreference::openGL, "pair(service,helper)"},
        {std::nullopt, std::nullopt, "naomi", FlycastRendererPreference::vulkanExperimental, "pair(service,helper)"},
        {std::nullopt, std::nullopt, "naomi2", FlycastRendererPreference::vulkanExperimental,
         "pair(service,pair(service,helper))"},
        {"host-session", std::nullopt, "naomi2", FlycastRendererPreference::vulkanExperimental, "pair(service,child)"},
    };
    // Describes a session by its dynamic type and recurses into both halves of a pair. It is a
    // std::function because the lambda has to call itself by name. For naomi2 with Vulkan and no
    // mode set, it yields "pair(service,pair(service,helper))".
    std::function<std::string(FlycastSharedMemoryFrameSession&)> shape = [&](FlycastSharedMemoryFrameSession& s) {
        if (auto* pair = dynamic_cast<FlycastFallbackSharedMemorySession*>(&s))
            return "pair(" + shape(pair->primary()) + "," + shape(pair->fallback()) + ")";
        if (dynamic_cast<FlycastSharedMemoryHostSession*>(&s)) return std::string("child");
        if (dynamic_cast<FlycastExternalSharedMemoryHelperSession*>(&s)) return std::string("helper");
        if (dynamic_cast<FlycastServiceSharedMemorySession*>(&s)) return std::string("service");
        return std::string("?");
    };
    for (const auto& c : cases) {
        // makeSession receives just the request, so mode and strictness have to reach it through
        // the process environment. ScopedEnv confines each row's values to its own pass of the
        // loop.
        ScopedEnv mode("VESTARI_DREAMCAST_CORE_SESSION_MODE", c.mode ? std::optional<std::string>(*c.mode) : std::nullopt);
        ScopedEnv strict("VESTARI_FLYCAST_XPC_STRICT", c.strict ? std::optional<std::string>(*c.strict) : std::nullopt);
        request.runtimeName = c.runtime;
        request.rendererPreference = c.renderer;
        auto session = DreamcastCore::makeSession(request);
        EXPECT_EQ(shape(*session), c.shape) << c.runtime;
        if (auto* pair = dynamic_cast<FlycastFallbackSharedMemorySession*>(session.get())) {
            // The wrapper keeps the folder; the inner sessions get none.
            EXPECT_EQ(pair->cleanupDirectoryURL(), request.cleanupDirectoryURL);
            // Both kinds of pair are the same class and differ in their names: one falls back from
            // Vulkan to OpenGL, the other from the service to the helper. This flag picks which
            // names and which inner renderer to expect.
            const bool vulkan = c.runtime == "naomi2" && c.renderer == FlycastRendererPreference::vulkanExperimental;
            EXPECT_EQ(pair->primaryName(), vulkan ? "Vulkan-Experimental" : "xpc-iosurface");
            EXPECT_EQ(pair->fallbackName(), vulkan ? "OpenGL" : "mmap");
            // The cast is to a reference, so a primary of another type throws std::bad_cast and
            // fails the test. Even in host-session mode the Vulkan attempt runs in the service.
            auto& primary = dynamic_cast<FlycastServiceSharedMemorySession&>(pair->primary());
            EXPECT_FALSE(primary.request().cleanupDirectoryURL);
            EXPECT_EQ(primary.request().rendererPreference, c.renderer);
            if (vulkan) {
                // The OpenGL fallback is itself a pair in the default mode and a bare child
                // process in host-session mode. Either way its first request must ask for OpenGL,
                // or a failed Vulkan start would be tried again with Vulkan. It must not carry the
                // cleanup folder either, which belongs to the outermost wrapper.
                auto* inner = dynamic_cast<FlycastFallbackSharedMemorySession*>(&pair->fallback());
                auto* fallback = inner ? &dynamic_cast<FlycastServiceSharedMemorySession&>(inner->primary()).request()
                                       : &dynamic_cast<FlycastProcessFrameSession&>(pair->fallback()).request();
                EXPECT_EQ(fallback->rendererPreference, FlycastRendererPreference::openGL);
                EXPECT_FALSE(fallback->cleanupDirectoryURL);
            }
        }
    }
    // Without a service program the start fails at once, before anything is sent.
    TempDir dir;
    // The variable is cleared so that a service program configured on the machine running the
    // tests cannot be found. The game file and the folders below are valid, which leaves the
    // missing service as the cause of the failure.
    ScopedEnv noService("VESTARI_FLYCAST_RUNTIME_SERVICE", std::nullopt);
    request.romURL = dir / "game.gdi";
    write_file(request.romURL, std::string("GDI"));
    request.homeDirectory = dir / "home";
    request.logDirectory = dir / "logs";
    request.sharedMemoryDirectory = dir / "shm";
    request.cleanupDirectoryURL.reset();
    FlycastServiceSharedMemorySession service(request);
    try {
        service.start();
        FAIL();
    } catch (const FlycastHostBridgeError& e) {
        EXPECT_EQ(e.description(), "Flycast XPC service proxy is unavailable.");
    }
}

// The count is one sixtieth of a second of frames times the channels: 48000 / 60 = 800 frames,
// times 2 = 1600 samples. A rate that is zero, negative, infinite or not a number is replaced by
// 48000. Frames are rounded, 90 / 60 = 1.5 giving 2, with at least one frame, and a channel count
// below 1 becomes 1.
TEST(DreamcastCoreAdapter, SilentAudioSamples) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double rate;
        int channels;
        std::size_t count;
    } cases[] = {{48000, 2, 1600}, {44100, 2, 1470}, {0, 2, 1600},     {-1, 2, 1600}, {inf, 2, 1600},
                 {std::nan(""), 2, 1600}, {30, 0, 1}, {30, 2, 2}, {90, 1, 2}, {48000, -3, 800}};
    for (const auto& c : cases) {
        const auto samples = DreamcastCore::silentAudioSamples(c.rate, c.channels);
        EXPECT_EQ(samples.size(), c.count) << c.rate << " Hz, " << c.channels << " channels";
        for (float s : samples) ASSERT_EQ(s, 0.0f);
    }
}

// The expected numbers follow from clamping the value, rounding it to the nearest 1/1024 and then
// scaling it. For a stick, 0.8 becomes 819/1024, times 32767 is 26207; 0.021 becomes 22/1024 and
// gives 704. For a trigger, 0.3 becomes 307/1024, times 65535 is 19648.
TEST(DreamcastCoreAdapter, AnalogMappingWorkedValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A stick value of 0.02 is still dead, 0.021 is live. A dead, absent or NaN stick leaves the
    // decision to the two digital directions, which cancel out when both are held. Full deflection
    // is symmetric, so even -7 stops at -32767 and does not reach -32768.
    const struct {
        std::optional<float> value;
        bool negative, positive;
        std::int16_t expected;
    } sticks[] = {
        {0.5f, false, false, 16384},   {-0.5f, false, false, -16384}, {1.0f, false, false, 32767},
        {7.0f, false, false, 32767},   {-7.0f, false, false, -32767}, {0.02f, false, true, 32767},
        {0.02f, false, false, 0},      {0.021f, false, false, 704},   {0.015f, true, false, -32767},
        {std::nullopt, true, true, 0}, {std::nullopt, false, true, 32767}, {nan, true, false, -32767},
        {-0.8f, false, false, -26207}, {nan, false, false, 0},
    };
    for (const auto& c : sticks)
        EXPECT_EQ(DreamcastCore::signedAxis(c.value, c.negative, c.positive), c.expected)
            << (c.value ? *c.value : -99.f) << " " << c.negative << c.positive;
    // A trigger is dead up to 0.01, and then the pressed flag decides between 0 and 65535. A live
    // value outranks the flag: 0.3 with the button pressed stays 19648. Negative and NaN values
    // without a press give 0.
    const struct {
        std::optional<float> value;
        bool pressed;
        std::uint16_t expected;
    } triggers[] = {{0.5f, false, 32768},          {0.01f, false, 0}, {0.01f, true, 65535}, {1.0f, false, 65535},
                    {3.0f, false, 65535},          {0.005f, true, 65535}, {0.3f, true, 19648}, {0.25f, false, 16384},
                    {0.75f, false, 49151},         {std::nullopt, true, 65535}, {nan, false, 0}, {-0.5f, false, 0}};
    for (const auto& c : triggers)
        EXPECT_EQ(DreamcastCore::triggerAxis(c.value, c.pressed), c.expected) << (c.value ? *c.value : -99.f);

    // The vertical axis changes sign on the way: a stick pushed up is positive in ControllerState
    // and negative in joyY.
    ControllerState up;
    up.leftStickY = 0.8f;
    EXPECT_EQ(DreamcastCore::analogInput(up).joyY, -26207);
    // A centred stick must not mask the direction pad, and r without an analog value must pull the
    // right trigger fully.
    ControllerState pad;
    pad.up = true;
    pad.leftStickY = 0.0f;
    pad.r = true;
    EXPECT_EQ(DreamcastCore::analogInput(pad).joyY, -32767);
    EXPECT_EQ(DreamcastCore::analogInput(pad).rightTrigger, 65535);
    // The names come out in the mapping's own fixed order, which the sidecar's pressedButtons list
    // can rely on.
    ControllerState named;
    named.start = named.a = named.up = true;
    EXPECT_EQ(DreamcastCore::pressedButtonNames(named), (std::vector<std::string>{"up", "a", "start"}));
}

// Each row changes one thing in a valid record, so a refusal points to that change. Unknown extra
// keys are tolerated; missing keys, wrong types, wrong case and numbers outside the field's range
// are not.
TEST(DreamcastCoreAdapter, StrictSidecarReads) {
    const std::string valid = R"({"version":1,"player":0,"mask":3121,"maskHex":"0xc31","joyX":16384,"joyY":0,)"
                              R"("leftTrigger":16384,"rightTrigger":49151,"pressedButtons":["up"]})";
    // The replacements hit the first match, so "16384" alters joyX and not leftTrigger. The limits
    // are those of the integer types: 70000 overflows a 16-bit mask and 40000 a signed axis, while
    // -32768 is still readable even though the stick mapping stops at -32767. The first refused
    // row lacks pressedButtons.
    const struct {
        std::string json;
        bool readable;
    } cases[] = {
        {valid, true},
        {R"({"extra":true,)" + valid.substr(1), true},
        {R"({"version":1,"player":0,"mask":3121,"maskHex":"0xc31","joyX":1,"joyY":0,"leftTrigger":1,"rightTrigger":1})",
         false},
        {std::string(valid).replace(valid.find("3121"), 4, "70000"), false},
        {std::string(valid).replace(valid.find("16384"), 5, "40000"), false},
        {std::string(valid).replace(valid.find("16384"), 5, "-32768"), true},
        {std::string(valid).replace(valid.find("49151"), 5, "65536"), false},
        {std::string(valid).replace(valid.find("\"version\":1"), 11, "\"version\":18446744073709551615"), false},
        {std::string(valid).replace(valid.find("16384"), 5, "1.5"), false},
        {std::string(valid).replace(valid.find("\"0xc31\""), 7, "null"), false},
        {std::string(valid).replace(valid.find("\"joyX\""), 6, "\"JoyX\""), false},
        {"[1]", false},
    };
    for (const auto& c : cases) {
        bool read = true;
        try {
            // Parsing and conversion share one try block, so malformed text and a record that
            // breaks the rules both count as unreadable.
            json_parse(c.json).get<DreamcastInputSidecarState>();
        } catch (const std::exception&) {
            read = false;
        }
        EXPECT_EQ(read, c.readable) << c.json;
    }
}

// A core whose sessions the test scripts: each made session is kept for inspection.
class ScriptedCore : public ::testing::Test {
protected:
    // The files need to exist but not to be real games, because the scripted sessions run no
    // emulator.
    void SetUp() override {
        testing::write_file(rom, std::string("GDI"));
        testing::write_file(naomiRom, std::string("PK"));
    }
    // Builds a core whose session factory records the request, then creates a session named by its
    // number: "s1", "s2" and so on. The factory captures the fixture, so a core must not outlive
    // the test body.
    std::unique_ptr<DreamcastCore> make(ConsoleKind console = ConsoleKind::dreamcast) {
        return std::make_unique<DreamcastCore>(console, [this](const FlycastHostSessionRequest& r) {
            requests.push_back(r);
            auto s = std::make_unique<ScriptedFrameSession>("s" + std::to_string(requests.size()), log);
            // The script runs before the core receives the session, so it can prepare a failing
            // start or failing reads. It must therefore be set before the load or reset that it is
            // meant to affect.
            if (script) script(*s);
            // A borrowed pointer: the core owns the session, so it may be used only while the core
            // still holds that session.
            sessions.push_back(s.get());
            return s;
        });
    }
    testing::ScopedHome home;
    // Declared before the paths and environment overrides because they are built from it. Members
    // are destroyed in reverse, so the variables are restored before the folder goes away.
    testing::TempDir dir;
    fs::path rom = dir / "game.gdi";
    fs::path naomiRom = dir / "ROMs" / "NAOMI" / "ikaruga.zip";
    // The path need not exist, since a value from this variable is not checked. The tests thus run
    // without Flycast installed.
    ScopedEnv app{"VESTARI_DREAMCAST_CORE_HOST_APP", "/opt/flycast/flycast"};
    ScopedEnv work{"VESTARI_DREAMCAST_CORE_WORK_DIR", (dir / "dc-work").string()};
    ScopedEnv naomiWork{"VESTARI_NAOMI_CORE_WORK_DIR", (dir / "naomi-work").string()};
    ScopedEnv naomi2Work{"VESTARI_NAOMI2_CORE_WORK_DIR", (dir / "naomi2-work").string()};
    // One log serves all sessions of a test, which makes the order of calls across two sessions
    // visible, such as the old one stopping before the new one starts.
    std::shared_ptr<ScriptedFrameSession::Log> log = std::make_shared<ScriptedFrameSession::Log>();
    std::function<void(ScriptedFrameSession&)> script;
    std::vector<FlycastHostSessionRequest> requests;
    std::vector<ScriptedFrameSession*> sessions;
};

// Building a Dreamcast request computes paths and settings without touching the disk. The session
// folder is marked for cleanup unless the keep variable is exactly "1"; "yes" and "true" do not
// keep it.
TEST_F(ScriptedCore, RequestOfADreamcastGame) {
    const struct {
        std::optional<const char*> keep;
        bool cleanup;
    } cases[] = {{std::nullopt, true}, {"1", false}, {"yes", true}, {"true", true}};
    for (const auto& c : cases) {
        ScopedEnv keep("VESTARI_FLYCAST_KEEP_SESSION_DIRECTORY",
                       c.keep ? std::optional<std::string>(*c.keep) : std::nullopt);
        auto request = make()->sessionRequest(rom);
        EXPECT_EQ(request.cleanupDirectoryURL.has_value(), c.cleanup);
        EXPECT_EQ(request.appURL, "/opt/flycast/flycast");
        EXPECT_EQ(request.romURL, rom);
        EXPECT_EQ(request.runtimeName, "dreamcast");
        EXPECT_TRUE(request.environmentOverrides.empty());
        EXPECT_EQ(request.writerReadySeconds, 4);
        EXPECT_EQ(request.maxStartAttempts, 3);
        EXPECT_EQ(request.homeDirectory, dir / "dc-work" / "home");
        // The layout is sessions/<id>/<shared memory folder>, so two steps up from the shared
        // memory folder lies the common sessions folder.
        EXPECT_EQ(request.sharedMemoryDirectory.parent_path().parent_path(), dir / "dc-work" / "sessions");
        EXPECT_FALSE(fs::exists(dir / "dc-work")); // nothing made on disk
    }
    // NAOMI differs from Dreamcast in two ways here: it waits 36 seconds for the first frame
    // instead of 4, and it passes the arcade mode on to Flycast through an environment override.
    auto naomi = make(ConsoleKind::naomi)->sessionRequest(naomiRom);
    EXPECT_EQ(naomi.writerReadySeconds, 36);
    EXPECT_EQ(naomi.environmentOverrides, (std::map<std::string, std::string>{{"VESTARI_FLYCAST_ARCADE_MODE", "naomi"}}));
    // Each request gets a new session folder, even for the same game from an equal core, so that
    // two runs cannot share an input file.
    EXPECT_NE(make()->sessionRequest(rom).sharedMemoryDirectory, make()->sessionRequest(rom).sharedMemoryDirectory);
}

// Flycast's own first frame, then a screenshot of its window, then the load's time-out: in that order for
// every Flycast platform, so that the screenshot fallback can serve a load at all.
TEST(DreamcastCoreBudget, FirstFrameWaitsEndBeforeTheLoadTimesOut) {
    for (const ConsoleKind console : {ConsoleKind::dreamcast, ConsoleKind::naomi, ConsoleKind::naomi2}) {
        SCOPED_TRACE(console_kind::rawValue(console));
        const double writer = DreamcastCore::writerReadySeconds(console);
        // The screenshot phase lasts as long as the first wait but at least 6 seconds, and 2
        // seconds are left as a margin. A wait of 4 needs 4 + 6 + 2 = 12 seconds of loading time,
        // a wait of 36 needs 36 + 36 + 2 = 74.
        const double screenshots = std::max(writer, 6.0);
        const double load = std::chrono::duration<double>(EmulationSession::loadingTimeout(console)).count();
        EXPECT_GE(writer, 4);
        EXPECT_LE(writer + screenshots + 2, load);
    }
}

// The cabinet network settings are stored per game and read anew for each request. For this game
// they become a profile that travels in the request and is also written as JSON to the session
// folder.
TEST_F(ScriptedCore, LinkedNaomi2GamesGetTheirProfile) {
    const fs::path initd = dir / "ROMs" / "NAOMI2" / "initdv3e.zip";
    testing::write_file(initd, std::string("PK"));
    auto& defaults = UserDefaults::standard();
    defaults.set("vestari.naomi.cabinetNetwork.initdv3e.mode", "host");
    auto linked = make(ConsoleKind::naomi2)->sessionRequest(initd);
    ASSERT_TRUE(linked.cabinetNetworkProfile);
    EXPECT_TRUE(linked.cabinetNetworkProfile->enabled);
    EXPECT_EQ(linked.writerReadySeconds, 44);
    // With the link on, the session gets a single start attempt; with the link off, as below, it
    // gets the usual three. The 44 second wait is the same in both.
    EXPECT_EQ(linked.maxStartAttempts, 1);
    // The profile lies in the session folder itself, one level above the shared memory. Reading it
    // back must give the same values as the request holds, since the file and the request describe
    // one setting.
    const fs::path profileFile = linked.sharedMemoryDirectory.parent_path() / "naomi-network-profile.json";
    EXPECT_EQ(json_parse(testing::read_file(profileFile)).get<NaomiCabinetNetworkProfile>(), *linked.cabinetNetworkProfile);

    // Off still yields a profile, with enabled false, and still writes the file. Callers must
    // therefore test the flag and not just whether a profile is present.
    defaults.set("vestari.naomi.cabinetNetwork.initdv3e.mode", "off");
    auto unlinked = make(ConsoleKind::naomi2)->sessionRequest(initd);
    ASSERT_TRUE(unlinked.cabinetNetworkProfile);
    EXPECT_FALSE(unlinked.cabinetNetworkProfile->enabled);
    EXPECT_EQ(unlinked.writerReadySeconds, 44);
    EXPECT_EQ(unlinked.maxStartAttempts, 3);
    EXPECT_TRUE(fs::exists(unlinked.sharedMemoryDirectory.parent_path() / "naomi-network-profile.json"));
    // The same set as NAOMI gets no profile.
    EXPECT_FALSE(make(ConsoleKind::naomi)->sessionRequest(initd).cabinetNetworkProfile);

    // Joining needs a server to connect to, so an empty address is refused while the request is
    // built, before any session starts.
    defaults.set("vestari.naomi.cabinetNetwork.initdv3e.mode", "join");
    defaults.set("vestari.naomi.cabinetNetwork.initdv3e.serverAddress", "");
    EXPECT_THROW(make(ConsoleKind::naomi2)->sessionRequest(initd), NaomiCoreRuntimeError);
    // UserDefaults::standard() is shared by the whole process, so the keys are removed to keep
    // them out of later tests.
    defaults.remove("vestari.naomi.cabinetNetwork.initdv3e.mode");
    defaults.remove("vestari.naomi.cabinetNetwork.initdv3e.serverAddress");
}

// One session is followed from before the load to its second frame. The read counter shows when
// the core really fetches a picture and when it reuses the one it has.
TEST_F(ScriptedCore, StepRules) {
    auto core = make();
    try {
        core->stepFrame();
        FAIL();
    } catch (const NESCoreError& e) {
        EXPECT_EQ(e.description(), "Unsupported ROM format: Dreamcast has not started a Flycast host session.");
    }
    // The ROM bytes do not matter here, but the path does: empty data is accepted with a path and
    // refused without one, because Flycast opens the file itself.
    EXPECT_THROW(core->load({}, std::nullopt), NESCoreError);
    core->load({}, rom);
    auto* s = sessions.back();
    const EmulatorFrame first = core->stepFrame();
    // The load itself reads nothing; the first step makes the first read.
    EXPECT_EQ(s->reads, 1);
    // No new frame number: the cached frame, nothing read.
    const EmulatorFrame second = core->stepFrame();
    EXPECT_EQ(s->reads, 1);
    EXPECT_EQ(second.diagnosticText, first.diagnosticText);
    EXPECT_EQ(first.audioSamples().size(), 1600u);
    EXPECT_EQ(first.audioChannelCount, 2);
    EXPECT_EQ(first.pixelFormat, EmulatorFramePixelFormat::bgra8);
    EXPECT_TRUE(first.isVerticallyFlipped);
    EXPECT_EQ(first.sourceFrameID, 1u);
    EXPECT_EQ(first.diagnosticText,
              "Dreamcast Flycast frameIndex:1 transport:cpu-upload nonZeroColorBytes:24 audioSamples:1600 "
              "activeRenderer:OpenGL");

    // A failing read after a frame shows the earlier frame again; five attempts.
    s->frameIndex = 2;
    // Five failures use up all the attempts of one step, so the counter goes from 1 to 6 and the
    // step falls back to frame 1.
    s->readFailures.assign(5, std::string("gone"));
    EXPECT_EQ(core->stepFrame().sourceFrameID, 1u);
    EXPECT_EQ(s->reads, 6);
    // Metadata without the flip flag gives a flipped frame; 44,100 Hz gives 1,470 samples; 0 keeps the rate.
    s->flipped.reset();
    // Zero and negative rates are ignored, so 44100 is still in force for the next frame: 44100 /
    // 60 = 735, times 2 channels = 1470 samples.
    core->setAudioSampleRate(44100);
    core->setAudioSampleRate(0);
    core->setAudioSampleRate(-5);
    // The failed step did not mark frame 2 as seen. Its number still differs from the cached one,
    // so this step reads it after all.
    const EmulatorFrame third = core->stepFrame();
    EXPECT_TRUE(third.isVerticallyFlipped);
    EXPECT_EQ(third.audioSamples().size(), 1470u);
    EXPECT_EQ(third.sourceFrameID, 2u);
}

// A picture that stopped coming used to be held for good while the run went on as running: one failed read
// shows the last frame again, a long run of them in a row ends the run with the read's error. A black frame
// is a picture all the same, and a read that works starts the count again.
TEST_F(ScriptedCore, ARunOfFailedReadsEndsTheRun) {
    // The limit comes from the core itself, so the rows stay right if it is changed.
    constexpr int bound = DreamcastCore::failedReadsEndingTheRun;
    // In the second row one read works at step bound / 2, and bound - 1 failures follow it. The
    // failures add up to at least the bound, but no unbroken run reaches it, so the run must go
    // on. The third row goes 10 steps past the bound and must not end either.
    const struct {
        const char* name;
        bool blank;
        int worksAtStep; // -1: none
        int steps;
        bool ends;
    } cases[] = {
        {"failures in a row", false, -1, bound, true},
        {"a read that works among them", false, bound / 2, bound / 2 + bound, false},
        {"black frames", true, -1, bound + 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto core = make();
        core->load({}, rom);
        ASSERT_EQ(core->stepFrame().sourceFrameID, 1u);
        auto* s = sessions.back();
        // Number 2 differs from the cached 1, which forces a read at every step. With an unchanged
        // number the core would serve its cache and no read could fail.
        s->frameIndex = 2;
        s->blankReads = c.blank;
        std::uint64_t held = 1;
        int endedAt = -1;
        for (int step = 0; step < c.steps && endedAt < 0; ++step) {
            const bool works = step == c.worksAtStep;
            // The queue is emptied first so that the working step does not meet old failures.
            // Otherwise it is filled with five, one for each attempt, so that a step counts as a
            // single failed read.
            s->readFailures.clear();
            if (!works) s->readFailures.assign(5, std::string("gone"));
            try {
                EXPECT_EQ(core->stepFrame().sourceFrameID, works ? *s->frameIndex : held);
                // After a success the session moves on to another number. Without that the
                // following steps would be answered from the cache and the second row would prove
                // nothing.
                if (works) {
                    held = *s->frameIndex;
                    s->frameIndex = held + 1;
                }
            } catch (const FlycastHostBridgeError& e) {
                EXPECT_EQ(e.description(), "gone");
                endedAt = step;
            }
        }
        // Steps count from 0, so the failure that reaches the bound happens at step bound - 1, and
        // -1 means the run did not end.
        EXPECT_EQ(endedAt, c.ends ? bound - 1 : -1);
    }
}

TEST_F(ScriptedCore, ReadFailuresBeforeAnyFrameAndSessionsWithoutNumbers) {
    // Two conditions are set up before the load: the session reports no frame number, and its
    // first five reads fail.
    script = [](ScriptedFrameSession& s) {
        s.frameIndex.reset();
        s.readFailures.assign(5, std::string("not yet"));
    };
    auto core = make();
    core->load({}, rom);
    try {
        // Without an earlier frame there is nothing to show again, so the read's own error reaches
        // the caller after the fifth attempt.
        core->stepFrame();
        FAIL();
    } catch (const FlycastHostBridgeError& e) {
        EXPECT_EQ(e.description(), "not yet");
    }
    EXPECT_EQ(sessions.back()->reads, 5);
    // No number and no cached frame: every step reads.
    core->stepFrame();
    EXPECT_EQ(sessions.back()->reads, 6);
    // The frame carries number 0 while the session tells none: they differ, so this step reads too.
    core->stepFrame();
    EXPECT_EQ(sessions.back()->reads, 7);
}

// A Flycast that died mid-game used to leave the last picture frozen with no word, then was reported as a ROM
// format problem with a signal shown as an exit status. The run ends with what happened, its session stopped.
TEST_F(ScriptedCore, RuntimeThatEndsMidGameFailsTheStep) {
    const struct {
        int status;
        bool bySignal;
        bool cached; // the number stood still (else a new number whose read failed)
        const char* text;
    } cases[] = {
        {9, true, true, "Flycast stopped unexpectedly (signal 9)"},
        {0, false, true, "Flycast stopped unexpectedly (exit status 0)"},
        {3, false, false, "Flycast stopped unexpectedly (exit status 3)"},
        {15, true, false, "Flycast stopped unexpectedly (signal 15)"},
    };
    for (const auto& c : cases) {
        auto core = make();
        core->load({}, rom);
        core->stepFrame();
        ScriptedFrameSession& session = *sessions.back();
        session.ended = c.status;
        session.endedBySignal = c.bySignal;
        // All five attempts fail with "no file", yet the expected text is the one about the
        // stopped process: the cause outranks the read error.
        if (!c.cached) {
            session.frameIndex = 5;
            session.readFailures.assign(5, std::string("no file"));
        }
        // The name is copied now because the core gives up the session during the failing step,
        // after which the reference must not be used.
        const std::string stop = session.name + ".stop"; // the session goes with the failed run
        const auto stopsBefore = std::count(log->calls.begin(), log->calls.end(), stop);
        try {
            core->stepFrame();
            // ADD_FAILURE does not return as FAIL would, so the checks on the stop and the
            // remaining rows still run.
            ADD_FAILURE() << c.text;
        } catch (const NESCoreError& e) {
            ADD_FAILURE() << "reported as a ROM format problem: " << e.description();
        } catch (const Error& e) {
            EXPECT_EQ(e.description(), c.text);
        }
        EXPECT_EQ(std::count(log->calls.begin(), log->calls.end(), stop), stopsBefore + 1)
            << c.text << ": the failed run's runtime was left running";
        EXPECT_EQ(core->session(), nullptr) << c.text;
    }
}

// Rotation depends on the platform and the game together. The same ikaruga file is turned only as
// NAOMI, and another NAOMI game stays upright. A turned frame also gets the aspect ratio 0.75,
// which is 3:4; the others leave it unset.
TEST_F(ScriptedCore, VerticalNaomiGamesAreRotated) {
    const struct {
        ConsoleKind console;
        fs::path rom;
        bool rotated;
    } cases[] = {
        {ConsoleKind::naomi, naomiRom, true},
        {ConsoleKind::naomi2, naomiRom, false},
        {ConsoleKind::dreamcast, naomiRom, false},
        {ConsoleKind::naomi, dir / "ROMs" / "NAOMI" / "mvsc2.zip", false},
    };
    testing::write_file(dir / "ROMs" / "NAOMI" / "mvsc2.zip", std::string("PK"));
    for (const auto& c : cases) {
        auto core = make(c.console);
        core->load({}, c.rom);
        const EmulatorFrame frame = core->stepFrame();
        EXPECT_EQ(frame.displayRotation == EmulatorFrameDisplayRotation::counterclockwise, c.rotated) << c.rom;
        EXPECT_EQ(frame.displayAspectRatio, c.rotated ? std::optional<double>(0.75) : std::nullopt) << c.rom;
    }
}

// The writer's sequence number counts published records, so an unchanged number proves that
// nothing was written. Repeated states, repeated presets and presets on a Dreamcast must all leave
// it alone.
TEST_F(ScriptedCore, InputIsWrittenOnlyWhenItChanges) {
    auto core = make(ConsoleKind::naomi);
    core->load({}, naomiRom);
    auto* writer = core->inputSharedMemoryWriter();
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->sequence(), 1u); // the load's record
    const fs::path sidecar = *core->inputStateURL();
    // The load writes a neutral sidecar with mask 0x0. The text is kept to show later that input
    // goes through shared memory and not into this file.
    const std::string sidecarText = testing::read_text(sidecar);
    EXPECT_NE(sidecarText.find("\"maskHex\" : \"0x0\""), std::string::npos) << sidecarText;

    ControllerState held;
    held.x = true;
    core->setControllerState(held, 0);
    EXPECT_EQ(writer->sequence(), 2u);
    core->setControllerState(held, 0);
    EXPECT_EQ(writer->sequence(), 2u);
    EXPECT_TRUE(core->lastControllerInputSidecarWriteSucceeded());
    // A negative player number with the same buttons publishes nothing new.
    core->setControllerState(held, -1);
    EXPECT_EQ(writer->sequence(), 2u);
    EXPECT_EQ(testing::read_text(sidecar), sidecarText); // with a writer the sidecar is untouched
    // x is 0x80 under beatEmUp2 and 0x40 under fighter6: a preset change re-publishes the held button.
    EXPECT_EQ(core->lastControllerInputMask(), 0x80);
    core->setCPSButtonPreset(CPSButtonPreset::fighter6);
    EXPECT_EQ(core->lastControllerInputMask(), 0x40);
    EXPECT_EQ(writer->sequence(), 3u);
    core->setCPSButtonPreset(CPSButtonPreset::fighter6);
    EXPECT_EQ(writer->sequence(), 3u);

    // A Dreamcast ignores the button preset both before any input and while x is held. Its
    // sequence moves from 1 to 2 through setControllerState alone.
    auto dreamcast = make();
    dreamcast->load({}, rom);
    dreamcast->setCPSButtonPreset(CPSButtonPreset::fighter6); // no state yet, and not NAOMI
    EXPECT_EQ(dreamcast->inputSharedMemoryWriter()->sequence(), 1u);
    dreamcast->setControllerState(held, 0);
    dreamcast->setCPSButtonPreset(CPSButtonPreset::soccer3);
    EXPECT_EQ(dreamcast->inputSharedMemoryWriter()->sequence(), 2u);
}

// Shutdown drops the session and its input writer but keeps the ROM path and the last controller
// state. Reset needs both to start the same game again with the buttons still held.
TEST_F(ScriptedCore, ShutdownKeepsTheGameAndResetStartsItAgain) {
    auto core = make();
    ControllerState held;
    held.a = true;
    core->load({}, rom);
    core->setControllerState(held, 1);
    core->stepFrame();
    core->shutdown();
    EXPECT_FALSE(core->session());
    EXPECT_FALSE(core->inputSharedMemoryWriter());
    EXPECT_EQ(log->calls.back(), "s1.stop");
    EXPECT_EQ(core->romURL(), rom);
    core->reset();
    ASSERT_TRUE(core->session());
    ASSERT_EQ(requests.size(), 2u);
    // The restarted session must not see files of the stopped one, so it gets a folder of its own.
    EXPECT_NE(requests[1].sharedMemoryDirectory, requests[0].sharedMemoryDirectory);
    // The new session's input file starts with the last input received.
    EXPECT_EQ(core->inputSharedMemoryWriter()->sequence(), 1u);
    // Button a is 0x20 in the Dreamcast mask, which the sidecar writes in decimal as 32. The
    // player number 1 has to survive the restart together with the button.
    EXPECT_EQ(core->lastControllerInputMask(), 0x20);
    const std::string sidecar = testing::read_text(*core->inputStateURL());
    EXPECT_NE(sidecar.find("\"mask\" : 32"), std::string::npos) << sidecar;
    EXPECT_NE(sidecar.find("\"player\" : 1"), std::string::npos) << sidecar;

    // A reset whose start fails leaves the core without a session and says nothing.
    script = [](ScriptedFrameSession& s) { s.startFailure = "no runtime"; };
    // reset throws nothing when the start fails. The failure shows through the missing session and
    // at the next step, which reports that none was started.
    core->reset();
    EXPECT_FALSE(core->session());
    EXPECT_THROW(core->stepFrame(), NESCoreError);
}

// The previous session is stopped before the next one starts, so two runtimes do not overlap. When
// that start fails the old game does not come back, and the log shows no stop for the session that
// failed to start.
TEST_F(ScriptedCore, FailedLoadLeavesThePreviousSessionStopped) {
    auto core = make();
    core->load({}, rom);
    script = [](ScriptedFrameSession& s) { s.startFailure = "boom"; };
    EXPECT_THROW(core->load({}, rom), FlycastHostBridgeError);
    EXPECT_EQ(log->calls, (std::vector<std::string>{"s1.start", "s1.stop", "s2.start"}));
}

} // namespace
} // namespace vestari
