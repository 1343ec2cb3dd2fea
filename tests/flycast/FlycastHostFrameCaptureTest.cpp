// Window capture over a private Xvfb.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "flycast/FlycastHostFrameCapture.h"
#include "flycast/FlycastScreenshotFrameWriter.h"
#include "flycast/FlycastSharedMemoryHostSession.h"
#include "FlycastProcessSessionSupport.h"
#include "support/XvfbDisplay.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;
using testing::FixtureWindow;
using testing::ScopedEnv;
using testing::XvfbDisplay;
using Clock = std::chrono::steady_clock;

// Holds the colour in the byte order of the frame, so {0, 0, 255} is pure red. Alpha is left out
// of the comparison.
struct Pixel {
    int b, g, r;
    bool operator==(const Pixel&) const = default;
};
Pixel pixelAt(const FlycastScreenshotFrameWriter::BGRAFrame& f, int x, int y) {
    // Assumes rows without padding. In a frame of 320 × 240 the pixel (319, 239) starts at (239 ×
    // 320 + 319) × 4 = 307196, the last four of 307200 bytes.
    const auto* p = f.data.data() + (std::size_t(y) * f.width + x) * 4;
    return {p[0], p[1], p[2]};
}

// Off the main thread, as the session's start runs in the application.
FlycastHostFrameCapture::Result captureOffMainThread(const fs::path& png) {
    // get() waits for the capture, which keeps the reference to png valid, and rethrows its
    // exception in the caller, so the tests can catch errors as if the call were direct.
    return std::async(std::launch::async, [&] { return FlycastHostFrameCapture::captureScreenshot(png); }).get();
}

TEST(FlycastHostFrameCapture, RedWindowIsCapturedAtItsSize) {
    XvfbDisplay xvfb;
    testing::TempDir dir;
    // The class is "Other", so the window has to be recognised by its title, which carries more
    // than the bare name.
    FixtureWindow red(0xff0000, 320, 240, "Flycast 2.4", "Other");
    FixtureWindow other(0x00ff00, 100, 100, "Terminal", "XTerm", 600, 300);
    const fs::path png = dir / "shots" / "flycast.png";
    // Old content at the target path: the size and decoding checks below pass only if the capture
    // replaced it.
    testing::write_file(dir / "shots" / "flycast.png", std::string("stale"));
    // Runs the same capture from both kinds of thread, the second pass overwriting the picture of
    // the first.
    for (bool mainThread : {false, true}) {
        const auto result = mainThread ? FlycastHostFrameCapture::captureScreenshot(png) : captureOffMainThread(png);
        EXPECT_FALSE(result.isWholeScreen);
        EXPECT_EQ(result.byteCount, std::int64_t(fs::file_size(png)));
        const auto frame = FlycastScreenshotFrameWriter::makeBGRAFrameData(png);
        EXPECT_EQ(frame.width, 320);
        EXPECT_EQ(frame.height, 240);
        EXPECT_EQ(pixelAt(frame, 0, 0), (Pixel{0, 0, 255}));
        // Opposite corners together with the exact size show that the picture has no border and no
        // offset.
        EXPECT_EQ(pixelAt(frame, 319, 239), (Pixel{0, 0, 255}));
    }
    EXPECT_EQ(FlycastHostFrameCapture::flycastWindowID(), red.id());
}

// A window under another one (Halcyra's full-screen player over Flycast) is captured as it shows itself, never
// as the screen where it stands. The composited image used to come without colour masks: every pixel black.
TEST(FlycastHostFrameCapture, CoveredWindowIsCapturedAsItShowsItself) {
    XvfbDisplay xvfb;
    testing::TempDir dir;
    // Three different channel values, so a swapped order shows: 0xc02001 must come back as blue
    // 0x01, green 0x20, red 0xc0.
    FixtureWindow red(0xc02001, 320, 240, "Flycast", "Flycast");
    // Created later and larger, so it lies on top. If the screen were read instead of the window,
    // the pixels would be its green.
    FixtureWindow cover(0x00ff00, 640, 480, "Player", "Halcyra");
    const fs::path png = dir / "flycast.png";
    const auto result = captureOffMainThread(png);
    EXPECT_FALSE(result.isWholeScreen);
    const auto frame = FlycastScreenshotFrameWriter::makeBGRAFrameData(png);
    ASSERT_EQ(frame.width, 320);
    ASSERT_EQ(frame.height, 240);
    // The centre is tested along with two corners, since a picture that is right only at its edges
    // would otherwise pass.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{160, 120}, std::pair{319, 239}})
        EXPECT_EQ(pixelAt(frame, x, y), (Pixel{0x01, 0x20, 0xc0})) << x << "," << y;
}

TEST(FlycastHostFrameCapture, BlackWindowGivesTheWholeScreenWhichTheFallbackRefuses) {
    XvfbDisplay xvfb;
    testing::TempDir dir;
    FixtureWindow black(0x000000, 320, 240, "Game", "Flycast");
    // Gives the screen something that is not black. It stands at (700, 400) and is 50 pixels
    // square, so the point (710, 410) read below lies inside it.
    FixtureWindow colour(0x808080, 50, 50, "Desktop", "Other", 700, 400);
    const fs::path png = dir / "flycast-screenshot-fallback.png";
    const auto result = captureOffMainThread(png);
    EXPECT_TRUE(result.isWholeScreen);
    const auto frame = FlycastScreenshotFrameWriter::makeBGRAFrameData(png);
    // The size of the whole screen, not the 320 × 240 of the black window.
    EXPECT_EQ(frame.width, 1280);
    EXPECT_EQ(frame.height, 720);
    EXPECT_EQ(pixelAt(frame, 710, 410), (Pixel{0x80, 0x80, 0x80}));

    // The screen used to become the game's picture; the writer's window capture now refuses it.
    FlycastScreenshotFrameWriter writer(dir.path(),
                                        [](const fs::path& p) { FlycastHostFrameCapture::captureWindowScreenshot(p); });
    try {
        // Goes through the window-only capture passed to the writer, which throws where
        // captureScreenshot accepted the whole screen.
        writer.tryWriteScreenshotFallbackFrame();
        FAIL();
    } catch (const FlycastHostBridgeError& e) {
        EXPECT_EQ(e.kind(), FlycastHostBridgeError::Kind::screenshotFailed);
    }
    // The capture above had already written this file, so its absence means the refused attempt
    // removed it. Otherwise a later reader could take the screen for a game frame.
    EXPECT_FALSE(fs::exists(png));
    EXPECT_FALSE(fs::exists(dir / "flycast-frame-bgra8.raw"));
    // A refused capture does not count as a frame, so the index stays where it was.
    EXPECT_EQ(writer.screenshotFallbackFrameIndex(), 0u);
}

TEST(FlycastHostFrameCapture, CaptureToolIsKilledAfterItsTimeLimit) {
    XvfbDisplay xvfb;
    testing::TempDir dir;
    const fs::path tool = dir / "import";
    // exec replaces the shell with sleep, so killing the started process ends the sleep too and
    // leaves no child behind.
    testing::write_file(tool, std::string("#!/bin/sh\nexec sleep 60\n"));
    fs::permissions(tool, fs::perms::owner_all);
    // Makes the capture run this script in place of the real tool; the script needs its execute
    // permission from the line above.
    ScopedEnv importPath("VESTARI_IMAGEMAGICK_IMPORT_PATH", tool.string());
    const auto started = Clock::now();
    try {
        FlycastHostFrameCapture::captureScreenshot(dir / "shot.png");
        FAIL();
    } catch (const FlycastHostBridgeError& e) {
        EXPECT_EQ(e.description(), "Flycast screenshot capture failed: import did not finish within 10 seconds.");
    }
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    // The script would sleep for 60 seconds, so returning between 9.5 and 30 means it was cut off
    // at the limit and had not ended by itself.
    EXPECT_GE(took, 9.5);
    EXPECT_LT(took, 30);
}

TEST(FlycastHostFrameCapture, FailingToolReportsItsStatus) {
    XvfbDisplay xvfb;
    testing::TempDir dir;
    const fs::path tool = dir / "import";
    // Ends at once without writing a picture; the 7 must reach the message unchanged.
    testing::write_file(tool, std::string("#!/bin/sh\nexit 7\n"));
    fs::permissions(tool, fs::perms::owner_all);
    ScopedEnv importPath("VESTARI_IMAGEMAGICK_IMPORT_PATH", tool.string());
    try {
        FlycastHostFrameCapture::captureScreenshot(dir / "shot.png");
        FAIL();
    } catch (const FlycastHostBridgeError& e) {
        EXPECT_EQ(e.description(), "Flycast screenshot capture failed: screencapture exited with status 7.");
    }
}

// Flycast showing its picture only in its window: the child session runs on screenshots of it.
TEST(FlycastHostFrameCapture, ChildSessionRunsOnScreenshotsOfTheWindow) {
    XvfbDisplay xvfb;
    testing::TempDir dir;
    ScopedEnv mode("FAKE_FLYCAST_MODE", "window");
    ScopedEnv hz("FAKE_FLYCAST_HZ", "20");
    ScopedEnv scale("VESTARI_FLYCAST_RENDER_SCALE", "Native");
    auto request = testing::fake_flycast_request(dir, 0.5);
    FlycastSharedMemoryHostSession session(request);
    // Waiting on the future rethrows a failed start here and makes sure the session has started
    // before this thread reads from it.
    std::async(std::launch::async, [&] { session.start(); }).get();
    ASSERT_TRUE(session.usesScreenshotFallback());
    // The start already takes one capture, which is why the loop below waits for indexes 2 and 3.
    EXPECT_EQ(session.screenshotFallbackFrameIndex(), 1u);
    // The fake paints colour 0xC020xx with xx = (k × 40) mod 256 | 1 at its k-th frame.
    const auto isWindowColour = [](const std::uint8_t* p) {
        // Bytes are in BGRA order. At k = 7 the blue byte is 280 mod 256 = 24, then 24 | 1 = 25,
        // so its lowest bit is set at any k. That lets the check accept any frame of the fake
        // without knowing which one was captured.
        return p[2] == 0xC0 && p[1] == 0x20 && (p[0] & 1) == 1 && p[3] == 255;
    };
    // Reads on this (the main) thread take the captures finished off it: until a new one is there, a read gives
    // the last frame again.
    for (std::uint64_t expected : {2u, 3u}) {
        auto frame = session.readFrame();
        // Bounds the polling: if no new capture arrives within 10 seconds the loop ends and the
        // index check fails, so the test does not hang.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (frame.metadata.frameIndex < expected && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            frame = session.readFrame();
        }
        // Equality and not "at least": a capture must not be skipped between two reads.
        EXPECT_EQ(frame.metadata.frameIndex, expected);
        EXPECT_EQ(frame.metadata.width, 640);
        EXPECT_EQ(frame.metadata.height, 480);
        EXPECT_EQ(frame.metadata.source, "Flycast macOS screenshot fallback");
        // A frame carries its pixels either inline or in a mapped storage. Both are brought into
        // one buffer, and the mapped bytes are copied because the span belongs to the callback.
        Bytes pixels = frame.frameData;
        if (frame.mappedStorage)
            frame.mappedStorage->withUnsafeBytes(
                [&](std::span<const std::uint8_t> b) { pixels.assign(b.begin(), b.end()); });
        // Stops before the reads below, which reach up to the last of the 1228800 bytes.
        ASSERT_EQ(pixels.size(), 640u * 480 * 4);
        EXPECT_TRUE(isWindowColour(pixels.data()));
        // The last pixel starts at (479 × 640 + 639) × 4 = 1228796. The fake paints one colour per
        // frame, so a difference from the first pixel would mean a picture mixed from two paints.
        EXPECT_EQ(std::memcmp(pixels.data(), pixels.data() + (479 * 640 + 639) * 4, 4), 0);
        // The saved screenshot is the same picture.
        const auto png = FlycastScreenshotFrameWriter::makeBGRAFrameData(request.sharedMemoryDirectory /
                                                                         "flycast-screenshot-fallback.png");
        EXPECT_EQ(png.data, Bytes(pixels.begin(), pixels.end()));
    }
    session.stop();
    // Stopping also takes the session out of fallback mode.
    EXPECT_FALSE(session.usesScreenshotFallback());
}

} // namespace
} // namespace vestari
