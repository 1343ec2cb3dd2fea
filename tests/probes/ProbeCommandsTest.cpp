// The probe modes end to end: the real Halcyra binary, started with no display and no audio
// device, selected by its environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "cores/LibretroCoreLibrary.h"
#include "platform/Process.h"
#include "probes/HalcyraProbeRun.h"
#include "probes/ProbeTestSupport.h"
#include "support/TestSupport.h"
#include "support/XvfbDisplay.h"

// Headless builds make no Halcyra to start.
#if VESTARI_BUILDS_HALCYRA
namespace vestari::testing {
namespace {

// The Model 3 probe runs the game through the host session against the fake runtime and reads back the
// profile the session wrote from the per-game link choice.
TEST_F(HalcyraProbeTest, Model3CabinetNetworkProbeReadsBackTheResolvedProfile) {
    // The emulator started here is a test fixture, not an installed program. Checking for it first
    // turns a missing build into a clear message instead of a probe failure that would have to be
    // traced back.
    const auto runtime = std::filesystem::path(VESTARI_FIXTURES_DIR) / "model3-runtime" / "bin" / "supermodel";
    ASSERT_TRUE(std::filesystem::exists(runtime)) << runtime << " was not built";
    // The content is plain text, not an archive, so nothing inside it names the game. The expected
    // short name scud is also the part of the stored keys that ties a link choice to this game.
    const auto rom = home_.path() / "roms" / "Scud.zip";
    write_file(rom, std::string("model 3 set"));
    struct Case {
        std::string storedDefaults;
        std::string mode, enabled, listen, destination;
    };
    // The two cabinet rows mirror each other: A listens on 1970 and sends to 1971 at its peer, B
    // listens on 1971 and sends to 1970. The solo row keeps a port and a loopback destination in
    // the profile although the network is off.
    const Case cases[] = {
        {"{}", "solo", "false", "1970", "127.0.0.1:1971"},
        {R"({"vestari.model3.cabinetNetwork.scud.mode": "cabinetA",
             "vestari.model3.cabinetNetwork.scud.peerAddress": "192.168.1.20"})",
         "cabinetA", "true", "1970", "192.168.1.20:1971"},
        {R"({"vestari.model3.cabinetNetwork.scud.mode": "cabinetB",
             "vestari.model3.cabinetNetwork.scud.peerAddress": "10.0.0.2"})",
         "cabinetB", "true", "1971", "10.0.0.2:1970"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Written before the start, because each run is a process of its own and takes its link
        // choice from this file. The rewrite also removes the choice of the case before.
        write_file(home_.path() / "config" / "Vestari" / "defaults.json", c.storedDefaults);
        HalcyraRun r = run({{"VESTARI_MODEL3_CABINET_NETWORK_PROBE", "1"},
                            {"VESTARI_MODEL3_CABINET_NETWORK_ROM", rom.string()},
                            {"VESTARI_MODEL3_CABINET_NETWORK_SECONDS", "0"}, // clamped to 1 s
                            {"VESTARI_MODEL3_HOST_EXECUTABLE", runtime.string()}});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto lines = r.lines();
        // One status line and twelve key=value lines. parse_probe_lines skips the first, and its
        // at() throws for an absent key, so the count is asserted before the values are read.
        ASSERT_EQ(lines.size(), 13u) << r.out;
        EXPECT_EQ(lines[0], "VESTARI_MODEL3_CABINET_NETWORK_PROBE_OK");
        ProbeLines values = parse_probe_lines(lines);
        EXPECT_EQ(values.at("model3ShortName"), "scud");
        EXPECT_EQ(values.at("model3RequestedMode"), c.mode);
        EXPECT_EQ(values.at("model3EffectiveMode"), c.mode);
        EXPECT_EQ(values.at("model3NetworkEnabled"), c.enabled);
        EXPECT_EQ(values.at("model3NetworkListenPort"), c.listen);
        EXPECT_EQ(values.at("model3NetworkDestination"), c.destination);
        // 60 frames a second for a second: many changes, the last after the first.
        EXPECT_GT(std::stoull(values.at("model3LastFrameIndex")), std::stoull(values.at("model3FirstFrameIndex")));
        // A loose floor: about 60 frames pass in the second, and a slow machine may show far fewer
        // distinct ones without failing here.
        EXPECT_GT(std::stoll(values.at("model3DistinctFrames")), 5);
        EXPECT_EQ(values.at("model3FrameSize"), "496x384");
        EXPECT_EQ(values.at("model3FrameTransport"), "shared-frame");
        EXPECT_EQ(values.at("model3NetworkProfile"),
                  (home_.path() / "data" / "Vestari" / "Model3Host" / "model3-network-profile.json").string());
    }

    // A refused peer fails the start with the session's own text, and nothing reaches standard output.
    write_file(home_.path() / "config" / "Vestari" / "defaults.json",
               std::string(R"({"vestari.model3.cabinetNetwork.scud.mode": "cabinetA"})"));
    // Cabinet A is stored without its peerAddress key, which is what the session refuses. The ROM
    // and the host executable are both given, so neither can be the cause.
    expectFailure(run({{"VESTARI_MODEL3_CABINET_NETWORK_PROBE", "1"},
                       {"VESTARI_MODEL3_CABINET_NETWORK_ROM", rom.string()},
                       {"VESTARI_MODEL3_HOST_EXECUTABLE", runtime.string()}}),
                  "VESTARI_MODEL3_CABINET_NETWORK_PROBE_FAILED: Invalid Model 3 cabinet network configuration: "
                  "enter the other device's LAN IPv4 address");
    // The defaults with the refused peer are still in place, yet the missing variable is what gets
    // reported: the settings are checked before the network configuration is.
    expectFailure(run({{"VESTARI_MODEL3_CABINET_NETWORK_PROBE", "1"}}),
                  "VESTARI_MODEL3_CABINET_NETWORK_PROBE_FAILED: Missing required environment variable: "
                  "VESTARI_MODEL3_CABINET_NETWORK_ROM.");
}

// Runs a real core over a real cartridge and holds the report, the picture file and standard error
// to fixed values. This test passes no frame count of its own, unlike the later ones that ask for
// 4, and expects 120.
TEST_F(HalcyraProbeTest, NestopiaRunsHeadlessAndReportsInputEffects) {
    ASSERT_TRUE(haveNestopia()) << "Nestopia (libretro-nestopia) or the cc65 cartridge " << rom_ << " is missing";
    const auto ppm = home_.path() / "last.ppm";
    HalcyraRun r = run(coreProbe("nes", rom_.string(),
                                 {{"VESTARI_CORE_PROBE_VERIFY_INPUT", "1"}, {"VESTARI_CORE_PROBE_PPM", ppm.string()}}));
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = r.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "VESTARI_CORE_RUNTIME_PROBE_OK");
    EXPECT_EQ(r.out.back(), '\n');
    ProbeLines values = parse_probe_lines(lines);
    EXPECT_EQ(values.at("console"), "nes");
    EXPECT_EQ(values.at("coreType"), "Halcyra.NestopiaNESCore");
    // The rates are compared as text, so their decimals belong to the output format: six for the
    // frame rate, one for the sample rate.
    EXPECT_EQ(values.at("nominalFrameRate"), "60.098800");
    EXPECT_EQ(values.at("audioSampleRate"), "48000.0");
    EXPECT_EQ(values.at("frames"), "120");
    EXPECT_EQ(values.at("inputReplayChangedState"), "true");
    EXPECT_GE(std::stoll(values.at("distinctFrameChecksums")), 2); // the transient press blanks the background
    EXPECT_GT(std::stoll(values.at("nonZeroColorPixels")), 0);
    EXPECT_EQ(values.at("videoTransport"), "cpu-upload");
    // 256 x 240 pixels at 4 bytes each are 245760 bytes.
    EXPECT_EQ(values.at("cpuPixelBytes"), "245760");
    // The map in ProbeLines sorts its keys, so the position of a line can only be checked through
    // order.
    EXPECT_EQ(values.order.back(), "frameDiagnostic");
    EXPECT_EQ(r.err.find("_FAILED"), std::string::npos) << r.err;
    // A binary PPM is this header followed by 3 bytes per pixel: 15 + 256 x 240 x 3 = 184335
    // bytes. Comparing the whole size catches a cut-off picture as well as a wrong header length.
    const std::string ppmHeader = "P6\n256 240\n255\n";
    EXPECT_EQ(read_file(ppm).size(), ppmHeader.size() + 256 * 240 * 3);
}

// Each row stops the probe at a different point: a game file that is not there, a console without
// a usable core here, an unknown console name, and an empty name, which counts as a missing
// variable. The game path is valid in the last three, so it cannot be what fails.
TEST_F(HalcyraProbeTest, FailuresPrintOneLineOnStandardErrorAndExitTwo) {
    struct Case {
        std::string console;
        std::string rom;
        std::string description; // a prefix of the description after "_FAILED: "
    } cases[] = {
        {"nes", (home_.path() / "missing.nes").string(), "readFile failed for \""},
        {"nds", rom_.string(), "Nintendo DS is routed to PlaceholderCore on macOS"},
        {"famicom", rom_.string(), "Unknown console: famicom"},
        {"", rom_.string(), "Missing required environment variable: VESTARI_CORE_PROBE_CONSOLE"},
    };
    for (const auto& c : cases) {
        HalcyraRun r = run(coreProbe(c.console, c.rom));
        EXPECT_EQ(r.status, 2) << c.console;
        // Results belong on standard output and failures on standard error, so a failed run must
        // leave the first one empty.
        EXPECT_EQ(r.out, "") << c.console;
        const std::string prefix = "VESTARI_CORE_RUNTIME_PROBE_FAILED: " + c.description;
        // Searched from the end, because other text may come before the failure line on standard
        // error.
        const auto at = r.err.rfind("VESTARI_CORE_RUNTIME_PROBE_FAILED: ");
        // This must stop the test: compare() throws when it is given npos as its start.
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.compare(at, prefix.size(), prefix), 0) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        // The first line break after the failure text has to be the last character, which proves
        // both that the description is a single line and that nothing follows it.
        EXPECT_EQ(r.err.find('\n', at), r.err.size() - 1) << "the failure line is the last output";
    }
}

TEST_F(HalcyraProbeTest, MissingCoreFileIsReportedAsUnavailable) {
    // Beetle Saturn is not packaged by Debian; where it is installed there is nothing to test.
    if (find_libretro_core("mednafen_saturn")) GTEST_SKIP() << "a Saturn core is installed";
    // The expected message is about the core, not the game, so the NES cartridge serves as the
    // game file.
    HalcyraRun r = run(coreProbe("saturn", rom_.string()));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("VESTARI_CORE_RUNTIME_PROBE_FAILED: Beetle Saturn runtime is unavailable"), std::string::npos)
        << r.err;
}

TEST_F(HalcyraProbeTest, FlycastHostProbeWithoutSettingsNamesTheApplication) {
    HalcyraRun r = run({{"VESTARI_FLYCAST_HOST_PROBE", "1"}});
    expectFailure(r, "VESTARI_FLYCAST_HOST_PROBE_FAILED: Missing required environment variable: "
                     "VESTARI_FLYCAST_HOST_APP.");
    // An exact comparison of all of standard error: with no settings, not even a log line may come
    // before the failure.
    EXPECT_EQ(r.err, "VESTARI_FLYCAST_HOST_PROBE_FAILED: Missing required environment variable: "
                     "VESTARI_FLYCAST_HOST_APP.\n");
}

// The boot probe runs the (fake) Flycast once and prints what its log shows.
TEST_F(HalcyraProbeTest, FlycastHostProbeReportsTheBootEvidence) {
    const auto fake = std::filesystem::path(VESTARI_FIXTURES_DIR) / "fake_flycast" / "fake_flycast";
    ASSERT_TRUE(std::filesystem::exists(fake)) << fake;
    // The game file is the script of the fake: its text holds the log lines the probe has to read.
    // For example "Game ID is [T-36802N]" becomes gameID=T-36802N, and the blit test line becomes
    // blitFramebuffer=true.
    const auto game = home_.path() / "game.gdi";
    write_file(game, std::string("FAKE-BOOT-LOG window\nOpenGL version 4.5 Mesa\nglBlitFramebuffer test successful\n"
                                 "Did not load BIOS, using reios\nREIOS: Booting up\nGame ID is [T-36802N]\n"));
    std::map<std::string, std::string> env{{"VESTARI_FLYCAST_HOST_PROBE", "1"},
                                           {"VESTARI_FLYCAST_HOST_APP", fake.string()},
                                           {"VESTARI_FLYCAST_HOST_ROM", game.string()},
                                           {"VESTARI_FLYCAST_HOST_HOME", (home_.path() / "fc-home").string()},
                                           {"VESTARI_FLYCAST_HOST_LOG_DIR", (home_.path() / "fc-logs").string()},
                                           {"VESTARI_FLYCAST_HOST_SECONDS", "1"}};
    HalcyraRun r = run(env);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> six = {"VESTARI_FLYCAST_HOST_PROBE_OK",
                                          "gameID=T-36802N",
                                          "usedREIOS=true",
                                          "renderer=OpenGL version 4.5 Mesa",
                                          "blitFramebuffer=true",
                                          "logDirectory=" + (home_.path() / "fc-logs").string()};
    // The whole list is compared, so the order is fixed and a run that asked for no screenshot may
    // not print anything about one.
    EXPECT_EQ(r.lines(), six);

    // The screenshot run gets a display of its own. The object has to stay alive until that run is
    // over, which its place in the test body ensures.
    XvfbDisplay xvfb;
    env["DISPLAY"] = xvfb.name();
    env["VESTARI_FLYCAST_HOST_SCREENSHOT"] = (home_.path() / "boot.png").string();
    env["VESTARI_FLYCAST_HOST_SECONDS"] = "2";
    r = run(env);
    EXPECT_EQ(r.status, 0) << r.err;
    auto eight = six;
    eight.push_back("screenshot=" + (home_.path() / "boot.png").string());
    // The size is read from disk after the run, so the reported number must match the finished
    // file. If no file was written, file_size throws and the test fails.
    eight.push_back("screenshotBytes=" + std::to_string(std::filesystem::file_size(home_.path() / "boot.png")));
    EXPECT_EQ(r.lines(), eight);
}

// Halcyra alone, without its window library beside it: a probe still runs, since it needs none of
// the window side, and a normal start says plainly what is missing instead of crashing.
TEST_F(HalcyraProbeTest, WithoutItsWindowLibraryProbesRunAndAStartNamesTheLibrary) {
    ASSERT_TRUE(haveNestopia()) << "Nestopia (libretro-nestopia) or the cc65 cartridge " << rom_ << " is missing";
    TempDir alone;
    // Only the executable is copied, so no libhalcyra-ui.so lies beside it. binary_ then points at
    // the copy, and the path expected in the error below is in the copy's folder.
    std::filesystem::copy_file(binary_, alone.path() / "Halcyra");
    binary_ = alone.path() / "Halcyra";

    HalcyraRun probe = run(coreProbe("nes", rom_.string(), {{"VESTARI_CORE_PROBE_FRAMES", "4"}}));
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(probe.lines().at(0), "VESTARI_CORE_RUNTIME_PROBE_OK");

    // A display name is given so that a missing display cannot be the reason for the stop.
    HalcyraRun start = run({{"DISPLAY", ":99"}});
    // Status 1 keeps a failed start apart from a failed probe, which ends with 2.
    EXPECT_EQ(start.status, 1);
    EXPECT_EQ(start.out, "");
    EXPECT_NE(start.err.find("Halcyra cannot load its user interface library: "), std::string::npos) << start.err;
    EXPECT_NE(start.err.find((alone.path() / "libhalcyra-ui.so").string()), std::string::npos) << start.err;
}

TEST_F(HalcyraProbeTest, CoreRuntimeProbeIsTestedBeforeTheOtherModes) {
    ASSERT_TRUE(haveNestopia()) << "Nestopia (libretro-nestopia) or the cc65 cartridge " << rom_ << " is missing";
    // Three switches are on at once and only one probe may answer. The settings are complete for
    // the core runtime probe, so it succeeds if it is the one chosen.
    HalcyraRun r = run(coreProbe("nes", rom_.string(),
                                 {{"VESTARI_DREAMCAST_CORE_PROBE", "1"}, {"VESTARI_DREAMCAST_SHUTDOWN_PROBE", "1"},
                                  {"VESTARI_CORE_PROBE_FRAMES", "4"}}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("VESTARI_CORE_RUNTIME_PROBE_OK\n", 0), 0u);

    // Without the first switch the Dreamcast core probe comes before the shutdown probe. Neither
    // has any settings, so the chosen one shows itself by the name in its failure line.
    r = run({{"VESTARI_DREAMCAST_SHUTDOWN_PROBE", "1"}, {"VESTARI_DREAMCAST_CORE_PROBE", "1"}});
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 tests only the start of the text, so this is a "starts with" check.
    EXPECT_EQ(r.err.rfind("VESTARI_DREAMCAST_CORE_PROBE_FAILED: ", 0), 0u) << r.err;
}

TEST_F(HalcyraProbeTest, ValuesOtherThanOneStartTheApplicationNormally) {
    // With no display the normal start-up stops at its display check, after the probes declined.
    for (const char* value : {"true", "yes", "0", " 1"}) {
        HalcyraRun r = run({{"VESTARI_CORE_RUNTIME_PROBE", value}, {"VESTARI_FLYCAST_HOST_PROBE", value}});
        EXPECT_NE(r.status, 0) << value;
        // Status 2 would mean that a probe had taken the value as its switch and then failed.
        EXPECT_NE(r.status, 2) << value;
        EXPECT_EQ(r.out, "") << value;
        EXPECT_EQ(r.err.find("_PROBE"), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace vestari::testing
#endif
