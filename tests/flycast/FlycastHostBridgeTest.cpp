/*
 * Checks how a Flycast boot log is turned into evidence, and how a probe run launches a fake
 * Flycast, ends it and reads its logs. The parser is fed text directly; the probe tests go through
 * BootRun, which writes a game file with a header line that steers the fake, followed by the log
 * text. The probe tests then look at the evidence, the error kind, the elapsed time and the
 * captured output file. Environment variables are set before the probe starts, since they decide
 * what the child is given.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "flycast/FlycastHostBridge.h"
#include "flycast/FlycastHostSessionRequest.h"
#include "FlycastProcessSessionSupport.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using Clock = std::chrono::steady_clock;

const std::string gl = "Flycast: OpenGL version 4.5 (Core Profile) Mesa\n";
const std::string blit = "glBlitFramebuffer test successful\n";
// Two lines with separate roles: the first alone makes usedREIOS true, the second counts as the
// boot marker. A log with just the first line fails for want of a boot marker.
const std::string reios = "Did not load BIOS, using reios\nREIOS: Booting up\n";
const std::string naomi = "N[NAOMI]: NAOMI GAME ID [IKARUGA]\n";

// The game ID is the text between the brackets, and an empty one is passed over: "Game ID is []"
// followed by "Game ID is [LATER]" gives LATER, while a lone empty one counts as a missing marker.
// The renderer line is the first line that contains "OpenGL version", whatever else it says. The
// markers may come in another order or on either stream.
TEST(FlycastHostBridge, ParseBootEvidence) {
    struct Case {
        std::string out, err;
        std::optional<std::string> missing; // the marker named by the failure
        std::string gameID;
        bool usedREIOS;
        std::string renderer;
    } cases[] = {
        {gl + blit + reios + "Game ID is [T-9501M]\n", "", std::nullopt, "T-9501M", true,
         "Flycast: OpenGL version 4.5 (Core Profile) Mesa"},
        {"", gl + blit + naomi + "Game ID is [IKARUGA]", std::nullopt, "IKARUGA", false,
         "Flycast: OpenGL version 4.5 (Core Profile) Mesa"},
        // Split over both streams: standard output, a line feed, then standard error.
        {gl + "Game ID is [", "X]\n" + blit + naomi, std::nullopt, "\nX", false,
         "Flycast: OpenGL version 4.5 (Core Profile) Mesa"},
        {"second OpenGL version line\n" + gl + blit + naomi + "Game ID is [A]", "", std::nullopt, "A", false,
         "second OpenGL version line"},
        {"Did not load BIOS, using reios\n" + gl + blit + naomi + "Game ID is []\nGame ID is [LATER]", "", std::nullopt,
         "LATER", true, "Flycast: OpenGL version 4.5 (Core Profile) Mesa"},
        {blit + reios + "Game ID is [X]", "", "OpenGL version", "", false, ""},
        {gl + reios + naomi + "Game ID is [X]", "", "glBlitFramebuffer test successful", "", false, ""},
        {gl + blit + "Did not load BIOS, using reios\nGame ID is [X]", "", "REIOS or NAOMI BIOS boot", "", false, ""},
        {gl + blit + reios + "Game ID is []", "", "Game ID is [", "", false, ""},
    };
    for (const auto& c : cases) {
        try {
            auto e = FlycastHostBridge::parseBootEvidence(c.out, c.err);
            // The optional is read only when this check fails, which is when it holds a value.
            EXPECT_FALSE(c.missing) << *c.missing;
            EXPECT_EQ(e.gameID, c.gameID);
            EXPECT_EQ(e.usedREIOS, c.usedREIOS);
            EXPECT_EQ(e.rendererLine, c.renderer);
            EXPECT_TRUE(e.blitFramebufferSucceeded);
            // The joining line feed appears only when both streams have text; a single stream is
            // kept unchanged.
            EXPECT_EQ(e.logText, c.out.empty() ? c.err : c.err.empty() ? c.out : c.out + "\n" + c.err);
            EXPECT_FALSE(e.screenshotURL);
        } catch (const FlycastHostBridgeError& e) {
            // Must be an ASSERT: it leaves the test before the next line would dereference an
            // empty optional.
            ASSERT_TRUE(c.missing) << e.description();
            EXPECT_EQ(e.description(), "Flycast boot log did not include marker: " + *c.missing + ".");
        }
    }
}

// Owns the folder that holds the game file, home and logs, so it has to outlive the probe and the
// reading of the logs.
struct BootRun {
    testing::TempDir dir;
    FlycastHostBootRequest request;
    explicit BootRun(const std::string& header, const std::string& log, double seconds = 1) {
        request.appURL = testing::fake_flycast_path();
        request.romURL = dir / "game.gdi";
        // The header takes the first line and the log follows it; "ignore-term" in the header asks
        // for a runtime that does not end on SIGTERM.
        testing::write_file(request.romURL, header + "\n" + log);
        request.homeDirectory = dir / "home";
        request.logDirectory = dir / "logs";
        request.runSeconds = seconds;
    }
};

TEST(FlycastHostBridge, BootRunPassesTheDisplayAndReadsTheLog) {
    ScopedEnv display("DISPLAY", ":77");
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv ours("VESTARI_SOMETHING", "not passed");
    BootRun run("FAKE-BOOT-LOG", gl + blit + reios + "Game ID is [MK-51000]\n", 0.5);
    const auto evidence = FlycastHostBridge().runBootProbe(run.request);
    EXPECT_EQ(evidence.gameID, "MK-51000");
    EXPECT_TRUE(evidence.usedREIOS);
    const std::string out = testing::read_text(run.dir / "logs" / "flycast-host-stdout.log");
    EXPECT_NE(out.find("env DISPLAY=:77\n"), std::string::npos) << out;
    EXPECT_NE(out.find("env HOME=" + (run.dir / "home").string() + "\n"), std::string::npos);
    // DISPLAY is passed on, but this variable is not, so the child does not simply inherit the
    // whole environment. WAYLAND_DISPLAY is unset here and must not appear even as an empty entry.
    EXPECT_EQ(out.find("VESTARI_SOMETHING"), std::string::npos);
    EXPECT_EQ(out.find("WAYLAND_DISPLAY"), std::string::npos);
    // Both settings travel in one argument, joined by a comma.
    EXPECT_NE(out.find("argv[2]=config:Dynarec.Enabled=no,config:rend.ThreadedRendering=no\n"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(run.dir / "home/Library/Application Support/Flycast/data"));
}

// A Flycast that ignores SIGTERM used to hold the probe forever.
TEST(FlycastHostBridge, RuntimeIgnoringTerminationIsKilled) {
    BootRun run("FAKE-BOOT-LOG ignore-term", gl + blit + naomi + "Game ID is [X]\n");
    const auto started = Clock::now();
    // The log is still parsed after a forced kill, so the evidence does not depend on a clean
    // exit.
    EXPECT_EQ(FlycastHostBridge().runBootProbe(run.request).gameID, "X");
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_GE(took, 2.9); // 1 s of running, 2 s of grace
    EXPECT_LT(took, 8);
}

TEST(FlycastHostBridge, FailedScreenshotEndsTheRuntimeToo) {
    // Without a display the screenshot cannot succeed. The runtime also ignores SIGTERM, so this
    // failure path needs the forced kill as well.
    ScopedEnv display("DISPLAY", std::nullopt);
    BootRun run("FAKE-BOOT-LOG ignore-term", gl + blit + naomi + "Game ID is [X]\n");
    run.request.screenshotURL = run.dir / "shot.png";
    const auto started = Clock::now();
    try {
        FlycastHostBridge().runBootProbe(run.request);
        FAIL();
    } catch (const FlycastHostBridgeError& e) {
        EXPECT_EQ(e.kind(), FlycastHostBridgeError::Kind::screenshotFailed) << e.description();
    }
    // A loose bound that leaves room for the running time, the capture attempt and the grace
    // period, yet fails if the probe waits on the runtime.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - started).count(), 20);
    EXPECT_NE(testing::read_text(run.dir / "logs" / "flycast-host-stdout.log").find("Game ID is [X]"),
              std::string::npos);
}

TEST(FlycastHostBridge, MissingAppAndGame) {
    BootRun run("FAKE-BOOT-LOG", "");
    // The file exists but is no program, so existence alone does not make a host app. The game is
    // absent too, and the message about the app shows that the app is checked first.
    const fs::path plain = run.dir / "flycast";
    testing::write_file(plain, std::string("x"));
    run.request.appURL = plain;
    run.request.romURL = run.dir / "absent.gdi";
    try {
        FlycastHostBridge().runBootProbe(run.request);
        FAIL();
    } catch (const FlycastHostBridgeError& e) {
        EXPECT_EQ(e.description(), "Missing Flycast host app at " + plain.string() + ".");
    }
    run.request.appURL = testing::fake_flycast_path();
    try {
        FlycastHostBridge().runBootProbe(run.request);
        FAIL();
    } catch (const FlycastHostBridgeError& e) {
        EXPECT_EQ(e.kind(), FlycastHostBridgeError::Kind::missingROM);
    }
    // Both refusals come before the log folder is created, so a rejected request leaves nothing
    // behind.
    EXPECT_FALSE(fs::exists(run.dir / "logs"));
}

} // namespace
} // namespace vestari
