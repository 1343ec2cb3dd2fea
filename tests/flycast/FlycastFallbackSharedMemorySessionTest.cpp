/*
 * Checks how a session with two video sources moves from its primary to its fallback, using
 * scripted sessions that fail on demand and record calls in a shared log. A failure of the primary
 * at start or at a read brings in the fallback, and the reason is kept for the diagnostic text.
 * Later fallback failures reach the caller unchanged until a new start tries the primary again.
 * The last tests cover the session folder, which must be gone after a stop, a failed start or the
 * release of the session.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "flycast/FlycastFallbackSharedMemorySession.h"
#include "ScriptedFrameSession.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedFrameSession;

// Holds the session under test together with plain pointers to its two parts, so a test can script
// them after ownership has moved. The pointers are valid only while the session lives; the log is
// shared and outlasts it.
struct Pair {
    std::shared_ptr<ScriptedFrameSession::Log> log = std::make_shared<ScriptedFrameSession::Log>();
    ScriptedFrameSession* primary;
    ScriptedFrameSession* fallback;
    std::unique_ptr<FlycastFallbackSharedMemorySession> session;
    explicit Pair(std::optional<fs::path> cleanup = std::nullopt) {
        auto p = std::make_unique<ScriptedFrameSession>("p", log);
        auto f = std::make_unique<ScriptedFrameSession>("ff", log);
        // The addresses must be taken before the moves below, which leave p and f empty.
        primary = p.get();
        fallback = f.get();
        // Different frame numbers show which part delivered a frame: 10 is the primary, 20 the
        // fallback.
        primary->frameIndex = 10;
        fallback->frameIndex = 20;
        session = std::make_unique<FlycastFallbackSharedMemorySession>(std::move(p), std::move(f), "xpc-iosurface", "mmap",
                                                                       std::move(cleanup));
    }
};

TEST(FlycastFallbackSession, StartReadAndDiagnosticCases) {
    const std::string longReason(300, 'r');
    struct Case {
        const char* name;
        // A text here makes the primary's start fail with that text; no value lets it start.
        std::optional<std::string> primaryStart;
        // Scripted outcomes for the primary's reads, taken from the front. An empty queue means
        // that reads succeed.
        std::deque<std::optional<std::string>> primaryReads;
        std::optional<std::string> diagnostic;
        std::uint64_t readFrom; // frame index of the first read
        std::optional<std::uint64_t> latestAfter;
        bool restarted; // the fallback began the game again after the primary had run
    } cases[] = {
        {"primary starts", std::nullopt, {}, "activeRenderer:xpc-iosurface", 10, 10, false},
        {"two-line start failure", "first line\nsecond line", {},
         "activeRenderer:mmap fallbackFrom:xpc-iosurface fallbackReason:first line second line", 20, 20, false},
        {"long reason", longReason, {},
         "activeRenderer:mmap fallbackFrom:xpc-iosurface fallbackReason:" + std::string(240, 'r'), 20, 20, false},
        {"first read fails", std::nullopt, {std::string("read broke")},
         "activeRenderer:mmap fallbackFrom:xpc-iosurface fallbackReason:read broke", 20, 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        pair.primary->startFailure = c.primaryStart;
        pair.primary->readFailures = c.primaryReads;
        pair.session->start();
        // When the primary's first read fails, this same call already returns the fallback's frame
        // 20, so the caller sees no exception.
        EXPECT_EQ(pair.session->readFrame().metadata.frameIndex, c.readFrom);
        EXPECT_EQ(pair.session->diagnosticSummary(), c.diagnostic);
        EXPECT_EQ(pair.session->latestFrameIndex(), c.latestAfter);
        // True only where the primary had started and then failed. If its start fails, the
        // fallback's start is the first boot and there is nothing to tell.
        EXPECT_EQ(pair.session->takeRestartedFromBoot(), c.restarted);
        EXPECT_FALSE(pair.session->takeRestartedFromBoot()) << "told once";
        pair.session->stop();
        // The reason survives a stop; without a switch nothing is left to report.
        EXPECT_EQ(pair.session->diagnosticSummary(),
                  c.readFrom == 20 ? c.diagnostic : std::optional<std::string>());
        // The frame number belongs to a running session, so a stop clears it even where the
        // failure reason stays.
        EXPECT_FALSE(pair.session->latestFrameIndex());
    }
}

TEST(FlycastFallbackSession, SwitchesOnceAndPassesFallbackFailuresOn) {
    Pair pair;
    pair.primary->readFailures = {std::string("primary read")};
    pair.session->start();
    EXPECT_EQ(pair.session->readFrame().metadata.frameIndex, 20u);
    pair.fallback->readFailures = {std::string("fallback read")};
    try {
        pair.session->readFrame();
        FAIL();
    } catch (const FlycastHostBridgeError& e) {
        EXPECT_EQ(e.description(), "fallback read"); // unchanged; never back to the primary
    }
    // One read in all: after the switch, neither the good fallback read nor the failed one went to
    // the primary.
    EXPECT_EQ(pair.primary->reads, 1);
    // A new start tries the primary again and clears the reason.
    pair.session->start();
    EXPECT_EQ(pair.session->diagnosticSummary(), "activeRenderer:xpc-iosurface");
}

TEST(FlycastFallbackSession, BothFailingGivesTheCombinedText) {
    Pair pair;
    pair.primary->startFailure = "no service";
    pair.fallback->startFailure = "no helper";
    try {
        pair.session->start();
        FAIL();
    } catch (const FlycastHostBridgeError& e) {
        EXPECT_EQ(e.kind(), FlycastHostBridgeError::Kind::processLaunchFailed);
        EXPECT_EQ(e.description(), "Flycast XPC video failed (no service); mmap fallback also failed (no helper).");
    }
    // When both starts fail no session is active, so a read reports that instead of repeating the
    // combined text.
    try {
        pair.session->readFrame();
        FAIL();
    } catch (const FlycastHostBridgeError& e) {
        EXPECT_EQ(e.description(), "Flycast fallback session has not started.");
    }
    // The reason for leaving the primary is still available after the failed start, so it can be
    // shown to explain what happened.
    EXPECT_EQ(pair.session->diagnosticSummary(),
              "activeRenderer:mmap fallbackFrom:xpc-iosurface fallbackReason:no service");

    // The fallback failing its first read after a primary read failure: the combined text, and the fallback
    // stays the (stopped) active session whose failures pass on unchanged.
    Pair reads;
    reads.primary->readFailures = {std::string("p read")};
    // The first text is used up inside the read that switches over and ends in the combined
    // message. The second is left for the read after it.
    reads.fallback->readFailures = {std::string("f read"), std::string("f again")};
    reads.session->start();
    try {
        reads.session->readFrame();
        FAIL();
    } catch (const FlycastHostBridgeError& e) {
        EXPECT_EQ(e.description(), "Flycast XPC video failed (p read); mmap fallback also failed (f read).");
    }
    try {
        reads.session->readFrame();
        FAIL();
    } catch (const FlycastHostBridgeError& e) {
        EXPECT_EQ(e.description(), "f again");
    }
}

TEST(FlycastFallbackSession, ReasonIsCutAfter240CharactersNeverInsideOne) {
    // The limit counts characters, not bytes. In the first case 239 letters and one two-byte
    // character make 240 characters in 241 bytes, so that character stays whole and "tail" goes.
    // Line breaks turn into spaces, a trailing one included, and runs of spaces are not merged: 80
    // + 200 blanks are cut to 240.
    struct Case {
        std::string reason;
        std::string expected;
    } cases[] = {
        {std::string(239, 'a') + "\xc3\xa9" + "tail", std::string(239, 'a') + "\xc3\xa9"},
        {std::string(100, 'x'), std::string(100, 'x')},
        {"a\nb\n", "a b "},
        {std::string(80, ' ') + std::string(200, '\n'), std::string(240, ' ')},
    };
    // 240 Chinese characters of three bytes each stay whole.
    std::string chinese;
    for (int i = 0; i < 250; ++i) chinese += "\xe5\xa4\xb1";
    for (const auto& c : cases) EXPECT_EQ(FlycastFallbackSharedMemorySession::shortenedReason(c.reason), c.expected);
    // 240 characters of three bytes each are 720 bytes, so 30 of the 750 bytes are dropped.
    EXPECT_EQ(FlycastFallbackSharedMemorySession::shortenedReason(chinese), chinese.substr(0, 720));
}

TEST(FlycastFallbackSession, StopRemovesTheCleanupFolderAndStopsBoth) {
    testing::TempDir dir;
    const fs::path folder = dir / "session";
    fs::create_directories(folder / "logs");
    Pair pair(folder);
    // Even without a start, a stop reaches both parts, the primary first, and removes the folder
    // with the logs inside it.
    pair.session->stop(); // never started
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(pair.log->calls, (std::vector<std::string>{"p.stop", "ff.stop"}));
}

// A failed start of the pair used to leave the session folder (logs, frame files) behind.
TEST(FlycastFallbackSession, FailedStartRemovesTheSessionFolder) {
    testing::TempDir dir;
    const fs::path folder = dir / "session";
    Pair pair(folder);
    pair.primary->startFailure = "no service";
    pair.fallback->startFailure = "no helper";
    fs::create_directories(folder / "logs");
    // A file inside a subfolder makes sure the removal is recursive; a plain remove would fail on
    // a folder that is not empty.
    testing::write_file(folder / "logs" / "flycast-dreamcast-external-helper-stderr.log", std::string("x"));
    EXPECT_THROW(pair.session->start(), FlycastHostBridgeError);
    EXPECT_FALSE(fs::exists(folder));
}

// Releasing the pair without a stop used to leave the folder too.
TEST(FlycastFallbackSession, ReleasingThePairStopsIt) {
    testing::TempDir dir;
    const fs::path folder = dir / "session";
    auto pair = std::make_unique<Pair>(folder);
    pair->session->start();
    // The folder is made after the start, so its disappearance must come from the release below.
    fs::create_directories(folder / "shared-memory");
    auto log = pair->log;
    // Drops what the start recorded, so that only calls made during the release are compared.
    log->calls.clear();
    // This destroys the scripted sessions as well, so the primary and fallback pointers must not
    // be used from here on. The log can still be read because it is shared.
    pair->session.reset();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(log->calls, (std::vector<std::string>{"p.stop", "ff.stop"}));
}

} // namespace
} // namespace vestari
