/*
 * Runs the two Flycast process sessions, the child session and the external helper, from the
 * environment they build to the status they report after stopping. The requests come from one
 * helper over a temporary folder, and the fake Flycast takes its behaviour from environment
 * variables, which have to be set before start() launches it. start() returns once frames can be
 * read, from the runtime's own writer or, in the child session, from screenshots that a callback
 * makes. Reads, stop() and the last-status accessors work on the state that start() left, and
 * several tests measure how long these steps take.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "flycast/FlycastProcessFrameSession.h"
#include "flycast/FlycastSharedMemoryHostSession.h"
#include "FlycastProcessSessionSupport.h"
#include "library/model/DisplayPreferences.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

// Works on the steady clock, so a change of the system time during a test can't shorten or
// lengthen a measured wait.
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The child's environment, as both sessions build it over a given application environment.
TEST(FlycastProcessSession, EnvironmentTablesOfBothSessions) {
    TempDir dir;
    auto request = testing::fake_flycast_request(dir);
    // Three of these names also occur in the sessions' fixed tables with other values, so they
    // show which side wins; VESTARI_FLYCAST_ARCADE_MODE is in neither table and has to pass
    // through.
    request.environmentOverrides = {{"HOME", "/override"},
                                    {"VESTARI_FLYCAST_MANAGED_INPUT", "0"},
                                    {"VESTARI_FLYCAST_ARCADE_MODE", "naomi"},
                                    {"SDL_QUIT_ON_LAST_WINDOW_CLOSE", "from-override"}};
    FlycastSharedMemoryHostSession child(request);
    FlycastExternalSharedMemoryHelperSession helper(request);
    const auto shm = request.sharedMemoryDirectory;
    const std::vector<std::pair<std::string, std::string>> childTable = {
        {"HOME", request.homeDirectory.string()},
        {"SDL_QUIT_ON_LAST_WINDOW_CLOSE", "0"},
        {"SDL_VIDEO_HIGHDPI_DISABLED", "1"},
        {"VESTARI_FLYCAST_SHARED_MEMORY_RENDER_WRITER", "1"},
        {"VESTARI_FLYCAST_IGNORE_SDL_QUIT_FOR_PROBE", "1"},
        {"VESTARI_FLYCAST_SHARED_MEMORY_FRAME_PATH", (shm / "flycast-frame-bgra8.raw").string()},
        {"VESTARI_FLYCAST_SHARED_MEMORY_METADATA_PATH", (shm / "flycast-frame-bgra8.json").string()},
        {"VESTARI_FLYCAST_LOW_LATENCY_VIDEO", "1"},
        {"VESTARI_FLYCAST_INPUT_STATE_PATH", (shm / "flycast-input-state.json").string()},
        {"VESTARI_FLYCAST_INPUT_SHARED_MEMORY_PATH", (shm / "flycast-input-state.bin").string()},
        {"VESTARI_FLYCAST_MANAGED_INPUT", "1"},
    };
    // The helper's table is the child's without the two SDL quit entries. Deriving it keeps the
    // shared entries and their order equal for both sessions.
    std::vector<std::pair<std::string, std::string>> helperTable;
    for (const auto& entry : childTable)
        if (entry.first != "SDL_QUIT_ON_LAST_WINDOW_CLOSE" && entry.first != "VESTARI_FLYCAST_IGNORE_SDL_QUIT_FOR_PROBE")
            helperTable.push_back(entry);
    // Eleven child entries less the two left out. A misspelt name in the filter above would remove
    // nothing and show up here.
    ASSERT_EQ(helperTable.size(), 9u);

    // Each row is an application environment and whether it turns the writer trace on. Either
    // trace variable does so, but only with the value "1": "true" and "yes" leave it off.
    struct Case {
        EnvironmentMap app;
        bool trace;
    } cases[] = {
        {{{"PATH", "/bin"}, {"UNRELATED", "kept"}}, false},
        {{{"VESTARI_NAOMI_TRACE", "1"}}, true},
        {{{"VESTARI_DREAMCAST_TRACE", "1"}}, true},
        {{{"VESTARI_DREAMCAST_TRACE", "true"}, {"VESTARI_NAOMI_TRACE", "yes"}}, false},
    };
    for (const auto& c : cases) {
        auto expectedChild = childTable, expectedHelper = helperTable;
        if (c.trace) {
            expectedChild.emplace_back("VESTARI_FLYCAST_SHARED_MEMORY_WRITER_TRACE", "1");
            expectedHelper.emplace_back("VESTARI_FLYCAST_SHARED_MEMORY_WRITER_TRACE", "1");
        }
        // The tables are compared as ordered lists, so the trace entry has to come last and a
        // reordered table fails as well.
        EXPECT_EQ(child.fixedEnvironment(c.app), expectedChild);
        EXPECT_EQ(helper.fixedEnvironment(c.app), expectedHelper);

        const auto childEnv = child.childEnvironment(c.app);
        const auto helperEnv = helper.childEnvironment(c.app);
        // The fixed entries must win over the request's overrides in the merged environment: HOME
        // is the request's home directory rather than "/override", and managed input is "1" rather
        // than "0".
        for (const auto& [k, v] : expectedChild) EXPECT_EQ(childEnv.at(k), v) << k;
        for (const auto& [k, v] : expectedHelper) EXPECT_EQ(helperEnv.at(k), v) << k;
        EXPECT_EQ(childEnv.at("VESTARI_FLYCAST_ARCADE_MODE"), "naomi");
        // Not the helper's own entry: the override reaches it unchanged.
        EXPECT_EQ(helperEnv.at("SDL_QUIT_ON_LAST_WINDOW_CLOSE"), "from-override");
        EXPECT_FALSE(helperEnv.count("VESTARI_FLYCAST_IGNORE_SDL_QUIT_FOR_PROBE"));
        for (const auto& [k, v] : c.app) {
            if (k != "HOME") {
                EXPECT_EQ(childEnv.at(k), v) << k;
            }
        }
    }
    EXPECT_EQ(child.arguments().size(), 5u);
    EXPECT_EQ(child.arguments()[2], request.romURL.string());
    EXPECT_EQ(child.stdoutURL(), request.logDirectory / "flycast-dreamcast-core-stdout.log");
    EXPECT_EQ(helper.stderrURL(), request.logDirectory / "flycast-dreamcast-external-helper-stderr.log");
}

// Both the executable and the game image are absent at first, so the kind of error tells which is
// checked first. The second half supplies a working executable and gets the error about the image.
// Neither failure may leave a folder behind.
TEST(FlycastProcessSession, MissingExecutableFailsBeforeTheGameAndCreatesNothing) {
    TempDir dir;
    auto request = testing::fake_flycast_request(dir);
    request.romURL = dir / "absent.gdi";
    const fs::path plain = dir / "not-executable";
    testing::write_file(plain, std::string("#!/bin/sh\n"));
    // Three ways of not being a host app: a path that doesn't exist, a plain file written without
    // being made executable, and a directory, for which an existence test alone would not be
    // enough.
    for (const fs::path& app : {dir / "absent-flycast", plain, dir.path()}) {
        request.appURL = app;
        FlycastSharedMemoryHostSession session(request);
        try {
            session.start();
            FAIL() << app;
        } catch (const FlycastHostBridgeError& e) {
            EXPECT_EQ(e.kind(), FlycastHostBridgeError::Kind::missingHostApp);
            EXPECT_EQ(e.description(), "Missing Flycast host app at " + app.string() + ".");
        }
        EXPECT_FALSE(fs::exists(request.logDirectory));
    }
    // With the executable in place the check moves on to the game image, which is still absent.
    request.appURL = testing::fake_flycast_path();
    FlycastExternalSharedMemoryHelperSession helper(request);
    try {
        helper.start();
        FAIL();
    } catch (const FlycastHostBridgeError& e) {
        EXPECT_EQ(e.description(), "Missing Dreamcast test image at " + request.romURL.string() + ".");
    }
    EXPECT_FALSE(fs::exists(request.sharedMemoryDirectory));
}

// stop() has to work without a process: it still removes the cleanup folder, while the process
// identifier and termination status stay empty because nothing was launched.
TEST(FlycastProcessSession, StopOfANeverStartedSessionRemovesOnlyTheFolder) {
    TempDir dir;
    auto request = testing::fake_flycast_request(dir);
    fs::create_directories(request.sharedMemoryDirectory);
    FlycastSharedMemoryHostSession session(request);
    session.stop();
    EXPECT_FALSE(fs::exists(*request.cleanupDirectoryURL));
    EXPECT_FALSE(session.lastProcessIdentifier());
    EXPECT_FALSE(session.lastTerminationStatus());
    EXPECT_FALSE(session.usesScreenshotFallback());
}

// A Flycast that exits at once: three launches, each stopped, and the third run's logs in the error.
TEST(FlycastProcessSession, ExitingRuntimeIsRetriedAndTheLastLogsAreReported) {
    TempDir dir;
    ScopedEnv mode("FAKE_FLYCAST_MODE", "exit");
    ScopedEnv counter("FAKE_FLYCAST_LAUNCH_COUNTER", (dir / "launches").string());
    // The first round uses the child session and the second the helper, so both have to follow the
    // same retry rule.
    for (int helper = 0; helper < 2; ++helper) {
        // The fake adds one line per launch to this file. Without the removal the second round
        // would count the first round's launches too, six instead of three.
        fs::remove(dir / "launches");
        // The last two arguments are the seconds allowed for the writer to become ready and the
        // number of launches to try.
        auto request = testing::fake_flycast_request(dir, 5, 3);
        std::unique_ptr<FlycastProcessFrameSession> session;
        if (helper) session = std::make_unique<FlycastExternalSharedMemoryHelperSession>(request);
        else session = std::make_unique<FlycastSharedMemoryHostSession>(request);
        const auto started = Clock::now();
        try {
            session->start();
            FAIL();
        } catch (const FlycastHostBridgeError& e) {
            EXPECT_EQ(e.kind(), FlycastHostBridgeError::Kind::processExitedBeforeFirstFrame);
            const auto launches = testing::text_lines(testing::read_text(dir / "launches"));
            ASSERT_EQ(launches.size(), 3u);
            // A line holds a word, a space and the process identifier. This cuts after the first
            // space, while the check on the first launch below cuts at offset 7; the two agree
            // only while that word is six characters long.
            const std::string thirdPid = launches[2].substr(launches[2].find(' ') + 1);
            // The error must carry the output of the third process and not that of the first, so
            // logs of earlier launches may not pile up in it.
            EXPECT_NE(e.payload().find("pid=" + thirdPid + "\n"), std::string::npos) << e.payload();
            EXPECT_EQ(e.payload().find("pid=" + launches[0].substr(7) + "\n"), std::string::npos);
            // One line although three runs each wrote it, which again shows that only the last
            // run's log is reported.
            EXPECT_EQ(e.stderrText(), "fake_flycast: no display\n");
            // rfind with start position 0 can match only at the beginning, so this tests the
            // prefix and leaves the log text after it open.
            EXPECT_EQ(e.description().rfind("Flycast exited before writing the first shared-memory frame. ", 0), 0u);
        }
        EXPECT_GE(secondsSince(started), 1.0); // two pauses of 0.5 s
        // The exit code of the fake in this mode, kept after the failed start for the caller to
        // read.
        EXPECT_EQ(session->lastTerminationStatus(), 3);
        EXPECT_FALSE(fs::exists(*request.cleanupDirectoryURL));
    }
}

// The fake ignores the termination request, so stop() has to wait out its grace period and then
// kill. The window of 1.9 to 2.9 seconds also tells the child's two seconds from the helper's
// three.
TEST(FlycastProcessSession, ChildSessionIgnoringTerminationIsKilledAfterTwoSeconds) {
    TempDir dir;
    ScopedEnv mode("FAKE_FLYCAST_MODE", "ignore-term");
    FlycastSharedMemoryHostSession session(testing::fake_flycast_request(dir));
    session.start();
    EXPECT_FALSE(session.usesScreenshotFallback());
    const auto pid = session.lastProcessIdentifier();
    const auto stopping = Clock::now();
    session.stop();
    const double took = secondsSince(stopping);
    EXPECT_TRUE(session.lastStopUsedSIGKILL());
    // For a process ended by a signal the status is the signal's number, here 9 for SIGKILL.
    EXPECT_EQ(session.lastTerminationStatus(), 9);
    // The identifier outlives the process, so it can still be reported after stop().
    EXPECT_EQ(session.lastProcessIdentifier(), pid);
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 2.9);
}

// The same stop as for the child session but with a longer grace period. There is no upper bound,
// so a loaded machine can't fail the test.
TEST(FlycastProcessSession, HelperIgnoringTerminationIsKilledAfterThreeSeconds) {
    TempDir dir;
    ScopedEnv mode("FAKE_FLYCAST_MODE", "ignore-term");
    FlycastExternalSharedMemoryHelperSession session(testing::fake_flycast_request(dir));
    session.start();
    const auto stopping = Clock::now();
    session.stop();
    EXPECT_GE(secondsSince(stopping), 2.9);
    EXPECT_TRUE(session.lastStopUsedSIGKILL());
    EXPECT_EQ(session.lastTerminationStatus(), 9);
}

TEST(FlycastProcessSession, CooperativeStopEndsWithoutSIGKILL) {
    TempDir dir;
    FlycastSharedMemoryHostSession session(testing::fake_flycast_request(dir));
    session.start();
    auto frame = session.readFrame();
    // A 4:3 picture checked without division: 640 × 480, for example, gives 1920 on both sides.
    EXPECT_EQ(frame.metadata.width * 3, frame.metadata.height * 4);
    // A single read hands out mapped storage, unlike readLiveFrames, whose frames are copies.
    EXPECT_TRUE(frame.mappedStorage);
    EXPECT_TRUE(session.latestFrameIndex());
    EXPECT_FALSE(session.endedRuntimeStatus());
    session.stop();
    EXPECT_FALSE(session.lastStopUsedSIGKILL());
    EXPECT_EQ(session.lastTerminationStatus(), 0);
    // After stop() the index is empty again, so a caller can't take the last run's number for a
    // frame that is still available.
    EXPECT_FALSE(session.latestFrameIndex());
}

// The capture of the child session's screenshot writer: a 2 × 1 PNG of the given RGBA pixels.
void writePng(const fs::path& path, const std::vector<std::uint8_t>& rgba) {
    // Zero initialisation matters: libpng wants the structure's opaque pointer to be null before a
    // simplified write.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = PNG_FORMAT_RGBA;
    // The stride of 8 is two pixels of four bytes, so rgba must hold at least 8 bytes; libpng gets
    // only the pointer and can't check the length.
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 8, nullptr))
        throw std::runtime_error("png_image_write_to_file failed");
}
// Two opaque black pixels. The alpha of 255 doesn't count as colour, so this picture is still
// refused as black.
const std::vector<std::uint8_t> blackShot = {0, 0, 0, 255, 0, 0, 0, 255};

// Flycast's writer that becomes ready while screenshots are being tried wins: no screenshot frame is used.
TEST(FlycastProcessSession, WriterReadyDuringTheScreenshotWaitEndsIt) {
    TempDir dir;
    ScopedEnv mode("FAKE_FLYCAST_MODE", "slow-start"); // frames from 1.5 s on
    int captures = 0;
    // With a writer budget of 0.3 s the screenshot wait runs from about 0.3 s to 6.3 s, and the
    // fake's first frames at 1.5 s fall well inside it.
    FlycastSharedMemoryHostSession session(testing::fake_flycast_request(dir, 0.3), [&](const fs::path& png) {
        ++captures;
        writePng(png, blackShot);
    });
    session.start();
    EXPECT_FALSE(session.usesScreenshotFallback());
    EXPECT_GE(captures, 1) << "the screenshot wait had begun";
    EXPECT_EQ(session.screenshotFallbackFrameIndex(), 0u);
    const int before = captures;
    EXPECT_EQ(session.readFrame().metadata.source, "fake_flycast");
    EXPECT_EQ(captures, before) << "reads take no screenshot";
    session.stop();
}

// Without a usable screenshot the wait lasts the larger of the writer's budget and 6 s, then fails with the
// last capture error, or with the black-screenshot text when every screenshot was black.
TEST(FlycastProcessSession, ScreenshotWaitFailures) {
    // The total is the writer's budget plus the larger of that budget and 6 s: 2 + 6 = 8 s for the
    // first row and 0.2 + 6 = 6.2 s for the second. In the second row only the first capture fails
    // and the later ones are black, yet the capture error is the one reported.
    const struct {
        double writerReadySeconds;
        bool failFirstCapture;
        std::string error;
    } cases[] = {
        {2, false, "Flycast screenshot capture failed: Screenshot fallback frame has no non-zero color bytes."},
        {0.2, true, "Flycast screenshot capture failed: no window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        TempDir dir;
        ScopedEnv mode("FAKE_FLYCAST_MODE", "never");
        std::vector<Clock::time_point> captures;
        FlycastSharedMemoryHostSession session(testing::fake_flycast_request(dir, c.writerReadySeconds),
                                               [&](const fs::path& png) {
                                                   // The time is noted before the capture can throw, so
                                                   // failed attempts count as attempts too.
                                                   captures.push_back(Clock::now());
                                                   if (c.failFirstCapture && captures.size() == 1)
                                                       throw FlycastHostBridgeError::screenshotFailed("no window");
                                                   writePng(png, blackShot);
                                               });
        const auto started = Clock::now();
        try {
            session.start();
            ADD_FAILURE() << "started";
        } catch (const Error& e) {
            EXPECT_EQ(e.description(), c.error);
        }
        const double failedAfter = secondsSince(started);
        // The second row depends on this: only a later black capture can show that it doesn't
        // replace the earlier error.
        ASSERT_GE(captures.size(), 2u) << "screenshots are tried again during the wait";
        // The first capture may not come before the writer's budget is used up; the 0.05 s allows
        // for small timing differences.
        EXPECT_GE(std::chrono::duration<double>(captures.front() - started).count(), c.writerReadySeconds - 0.05);
        // Its own time after the writer's: a busy machine only makes both later.
        EXPECT_GE(failedAfter, c.writerReadySeconds + std::max(c.writerReadySeconds, 6.0) - 0.001)
            << "the screenshot wait is at least 6 s";
        EXPECT_FALSE(session.usesScreenshotFallback());
        EXPECT_EQ(session.screenshotFallbackFrameIndex(), 0u);
    }
}

// Frames from screenshots: reads used to take each screenshot themselves, on the reading thread (the window's,
// in the application, where captures fail). The captures are made on a thread of the session's own; a read takes
// the newest finished one (the last frame again while none is newer), and a failed capture fails the reads until
// one works again. A black one keeps the last picture without failing.
TEST(FlycastProcessSession, ScreenshotReadsTakeCapturesMadeOffTheReadingThread) {
    TempDir dir;
    ScopedEnv mode("FAKE_FLYCAST_MODE", "never");
    // What the next capture gives. It is held in an atomic because the test changes it while the
    // session's capture thread reads it.
    enum class Shot { colour, black, failure };
    std::atomic<Shot> shot{Shot::colour};
    std::mutex mutex;
    std::set<std::thread::id> capturingThreads;
    FlycastSharedMemoryHostSession session(testing::fake_flycast_request(dir, 0.2), [&](const fs::path& png) {
        {
            std::lock_guard lock(mutex);
            capturingThreads.insert(std::this_thread::get_id());
        }
        if (shot == Shot::failure) throw FlycastHostBridgeError::screenshotFailed("no window");
        const std::uint8_t v = shot == Shot::black ? 0 : 200;
        writePng(png, {v, v, v, 255, v, v, v, 255});
    });
    // start() decides on the fallback with captures of its own, so the thread identifiers noted
    // until then are dropped below and only captures made for the later reads are judged.
    session.start();
    ASSERT_TRUE(session.usesScreenshotFallback());
    {
        std::lock_guard lock(mutex);
        capturingThreads.clear();
    }
    // Reads on this thread until one gives a frame newer than `last`, or fails with the failure given.
    std::uint64_t last = 1;
    // While a frame is wanted, failures are passed over and the loop goes on; while a failure is
    // wanted, frames are passed over. This lets the test wait out captures that began before the
    // mode was switched.
    const auto readUntil = [&](std::optional<std::string> failure) {
        // Ends the loop with false after ten seconds instead of hanging when the awaited result
        // never comes.
        const auto bound = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < bound) {
            try {
                const auto frame = session.readFrame();
                if (!failure && frame.metadata.frameIndex > last) {
                    last = frame.metadata.frameIndex;
                    return true;
                }
            } catch (const Error& e) {
                if (failure && e.description() == *failure) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(readUntil(std::nullopt));
    // Each successful round raises the number by at least one, so three rounds from 1 give 4 or
    // more.
    EXPECT_GE(last, 4u);
    // Black pictures: nothing newer, so nothing to tell and the same frame again.
    shot = Shot::black;
    const auto bound = Clock::now() + std::chrono::seconds(10);
    // A colour capture that was under way at the switch can still deliver a frame. The index is
    // then empty until a read takes that frame, so the loop reads and raises `last`, and it ends
    // once the index equals the last number read.
    while (session.latestFrameIndex() != last && Clock::now() < bound) {
        if (session.latestFrameIndex() == std::nullopt) last = std::max(last, session.readFrame().metadata.frameIndex);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(session.latestFrameIndex(), last);
    EXPECT_EQ(session.readFrame().metadata.frameIndex, last);
    shot = Shot::failure;
    EXPECT_TRUE(readUntil("Flycast screenshot capture failed: no window"));
    // A failing capture also empties the index, so a caller that waits for a change goes on to
    // read and gets the error.
    EXPECT_EQ(session.latestFrameIndex(), std::nullopt);
    shot = Shot::colour;
    // The session recovers by itself: reads may fail until the first new capture succeeds, which
    // readUntil tolerates.
    EXPECT_TRUE(readUntil(std::nullopt));
    {
        std::lock_guard lock(mutex);
        // Without at least one recorded capture the next check would pass for nothing.
        EXPECT_FALSE(capturingThreads.empty());
        EXPECT_EQ(capturingThreads.count(std::this_thread::get_id()), 0u) << "a read captured on the reading thread";
    }
    session.stop();
}

// Frames do arrive here but have no colour, so they don't count as a first frame. The start times
// out on both launches, and the error names the blank frame as the last cause.
TEST(FlycastProcessSession, HelperWithOnlyBlackFramesTimesOutWithTheBlankText) {
    TempDir dir;
    ScopedEnv mode("FAKE_FLYCAST_MODE", "black");
    ScopedEnv counter("FAKE_FLYCAST_LAUNCH_COUNTER", (dir / "launches").string());
    // 0.6 s for the writer and two launches, which the counter file confirms at the end.
    FlycastExternalSharedMemoryHelperSession session(testing::fake_flycast_request(dir, 0.6, 2));
    try {
        session.start();
        FAIL();
    } catch (const FlycastSharedMemoryFrameReaderError& e) {
        EXPECT_EQ(e.kind(), FlycastSharedMemoryFrameReaderError::Kind::liveReadTimedOut);
        // The count is 0 although the fake kept writing, because blank frames are refused before
        // they are counted.
        EXPECT_EQ(e.description(), "Timed out reading live Flycast shared-memory frames after 0 frames. Last error: " +
                                       FlycastSharedMemoryFrameReaderError::blankFrame().description());
    }
    EXPECT_EQ(testing::text_lines(testing::read_text(dir / "launches")).size(), 2u);
}

TEST(FlycastProcessSession, LiveReadCollectsDistinctFrameNumbers) {
    TempDir dir;
    ScopedEnv hz("FAKE_FLYCAST_HZ", "240");
    FlycastExternalSharedMemoryHelperSession session(testing::fake_flycast_request(dir));
    session.start();
    // Polled slower than the fake writes: the numbers are distinct, usually not consecutive.
    auto live = session.readLiveFrames(3, 30, 0.15);
    ASSERT_EQ(live.frames.size(), 3u);
    std::set<std::uint64_t> numbers;
    for (const auto& f : live.frames) numbers.insert(f.metadata.frameIndex);
    EXPECT_EQ(numbers.size(), 3u);
    EXPECT_EQ(live.firstFrameIndex, live.frames.front().metadata.frameIndex);
    EXPECT_EQ(live.lastFrameIndex, live.frames.back().metadata.frameIndex);
    EXPECT_LT(live.firstFrameIndex, live.lastFrameIndex); // gaps depend on the machine's load
    for (const auto& f : live.frames) EXPECT_FALSE(f.mappedStorage); // copied reads
}

// Live reading needs only the frame and metadata files, so the session is never started. The
// number 7 is counted once however often it is polled, and a request for three frames ends with
// one.
TEST(FlycastProcessSession, LiveReadOfARepeatedFrameTimesOutWithItsCount) {
    TempDir dir;
    auto request = testing::fake_flycast_request(dir);
    FlycastExternalSharedMemoryHelperSession session(request);
    // No runtime: one frame file pair that never changes.
    fs::create_directories(request.sharedMemoryDirectory);
    // Two rows of two four-byte pixels, 16 bytes, matching the stride of 8 and the byte count in
    // the metadata. The value isn't zero, so the frame isn't refused as blank.
    Bytes pixels(4 * 2 * 2, 0x40);
    testing::write_file(session.frameURL(), pixels);
    testing::write_file(session.metadataURL(), std::string(R"({"width":2,"height":2,"bytesPerRow":8,"byteCount":16,)"
                                                           R"("pixelFormat":"BGRA8","frameIndex":7})"));
    try {
        session.readLiveFrames(3, 0.4, 0.05);
        FAIL();
    } catch (const FlycastSharedMemoryFrameReaderError& e) {
        EXPECT_EQ(e.description(), "Timed out reading live Flycast shared-memory frames after 1 frames.");
    }
    // The same files satisfy a request for one frame, so the timeout above came from the repeated
    // number and not from an unreadable frame.
    EXPECT_EQ(session.readLiveFrames(1, 30, 0.05).firstFrameIndex, 7u);
}

TEST(FlycastProcessSession, RuntimeThatEndsIsReportedWithItsStatus) {
    TempDir dir;
    FlycastSharedMemoryHostSession session(testing::fake_flycast_request(dir));
    session.start();
    ::kill(*session.lastProcessIdentifier(), SIGKILL);
    // The kill takes effect at some later moment, so the status is polled until it appears, for 30
    // s at most.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!session.endedRuntimeStatus() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The ended runtime is noticed without stop(), and the signal number 9 serves as its status.
    EXPECT_EQ(session.endedRuntimeStatus(), 9);
}

} // namespace
} // namespace vestari
