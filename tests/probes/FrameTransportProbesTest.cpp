// The frame transport and reader probes from the real Halcyra binary: frame pairs written by the test for
// single reads, the fake Flycast as the live readers' writer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "platform/Json.h"
#include "platform/Process.h"
#include "probes/FrameTransportProbes.h"
#include "probes/HalcyraProbeRun.h"
#include "probes/ProbeTestSupport.h"
#include "support/TestSupport.h"

namespace vestari::testing {
namespace {

namespace fs = std::filesystem;
using Set = FrameTransportProbes::VariableSet;

// The first name is tried, then the second, then the given default. A value that does not parse
// counts as absent and passes the search on.
TEST(FrameTransportProbes, PrimaryThenFallbackThenDefault) {
    const std::string flycast = "VESTARI_FLYCAST_SHARED_MEMORY_MIN_FRAMES", runtime = "VESTARI_RUNTIME_SHARED_MEMORY_MIN_FRAMES";
    struct Case {
        std::optional<std::string> primary, fallback;
        std::int64_t expected;
    };
    // With "abc" and "7" the answer is 7, and with "x" and "y" it is the default 3. A "0" is a
    // real value and stops the search, so {"0", "7"} gives 0; negative numbers are not clamped
    // either.
    const Case cases[] = {
        {"5", "7", 5}, {"abc", "7", 7}, {"", "7", 7}, {std::nullopt, "-2", -2}, {"x", "y", 3}, {std::nullopt, std::nullopt, 3},
        {"0", "7", 0},
    };
    for (const auto& c : cases) {
        ProbeEnvironment env;
        if (c.primary) env[flycast] = *c.primary;
        if (c.fallback) env[runtime] = *c.fallback;
        EXPECT_EQ(FrameTransportProbes::sharedMemoryInt(flycast, runtime, 3, env), c.expected)
            << c.primary.value_or("-") << " / " << c.fallback.value_or("-");
    }
    // An empty primary path falls through to the fallback; the fallback missing names itself.
    EXPECT_EQ(FrameTransportProbes::sharedMemoryPath("FRAME_PATH", Set::flycast,
                                                     {{"VESTARI_FLYCAST_SHARED_MEMORY_FRAME_PATH", ""},
                                                      {"VESTARI_RUNTIME_SHARED_MEMORY_FRAME_PATH", "/r/f.raw"}}),
              "/r/f.raw");
    // The set decides which name comes first. Here the runtime variable is the primary one and is
    // filled, so the single space in the Flycast variable does not matter.
    EXPECT_EQ(FrameTransportProbes::sharedMemoryPath("FRAME_PATH", Set::runtime,
                                                     {{"VESTARI_FLYCAST_SHARED_MEMORY_FRAME_PATH", " "},
                                                      {"VESTARI_RUNTIME_SHARED_MEMORY_FRAME_PATH", "/r/f.raw"}}),
              "/r/f.raw");
}

#if VESTARI_BUILDS_HALCYRA

// Fixture for the runs on frame files: it keeps the pixel file and its metadata in one folder
// under the temporary home, and builds the environments that point a reader at them.
class FrameProbeRun : public HalcyraProbeTest {
protected:
    fs::path dir() const { return home_.path() / "frames"; }
    fs::path frame() const { return dir() / "flycast-frame-bgra8.raw"; }
    fs::path meta() const { return dir() / "flycast-frame-bgra8.json"; }

    // One 4 x 2 frame with the given index whose colour bytes are `value`. Each file is replaced whole,
    // the metadata first, so a reader sees either the old pixels or the new ones, never a torn file.
    void publish(std::uint64_t index, std::uint8_t value = 0x40) {
        // 4 x 2 pixels at four bytes each make 32 bytes, matching the byteCount and the 16 bytes
        // per row in the metadata below.
        Bytes pixels(4 * 2 * 4, value);
        // Every fourth byte is alpha and stays 255 even when `value` is 0, so a blank frame is one
        // whose colour is zero, not one whose bytes are all zero. The 8 alpha bytes leave 24
        // colour bytes.
        for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
        const std::string metadata = Json{{"width", 4}, {"height", 2}, {"bytesPerRow", 16}, {"byteCount", 32},
                                          {"pixelFormat", "BGRA8"}, {"frameIndex", index}}
                                         .dump();
        // The new text goes to a sibling name first, since a rename within one folder replaces the
        // old file in a single step. Writing to the final name directly would let a polling reader
        // see half a file.
        write_file(meta().string() + ".new", metadata);
        fs::rename(meta().string() + ".new", meta());
        write_file(frame().string() + ".new", pixels);
        fs::rename(frame().string() + ".new", frame());
    }

    // Returns the environment for one reader run, with the path names taken from `set`. The switch
    // and the two paths are written last, so they replace entries of the same name in `extra`;
    // time-outs and minimums pass through.
    std::map<std::string, std::string> reader(const std::string& mode, Set set, std::map<std::string, std::string> extra = {}) {
        extra[mode] = "1";
        extra[FrameTransportProbes::variableName(set, "FRAME_PATH")] = frame().string();
        extra[FrameTransportProbes::variableName(set, "METADATA_PATH")] = meta().string();
        return extra;
    }

    // The fake Flycast writing 64 x 48 frames at 60 Hz into the two files until it is dropped.
    std::unique_ptr<ChildProcess> startWriter() {
        const fs::path fake = fs::path(VESTARI_FIXTURES_DIR) / "fake_flycast" / "fake_flycast";
        EXPECT_TRUE(fs::exists(fake)) << fake;
        // The frame folder lies in a fresh temporary home, so it is made before the writer is told
        // to put files there.
        fs::create_directories(dir());
        write_file(home_.path() / "game.gdi", std::string("game"));
        ProcessOptions options;
        options.executable = fake;
        options.arguments = {"-config", "config:rend.Resolution=48", (home_.path() / "game.gdi").string(),
                             "-ApplePersistenceIgnoreState", "YES"};
        // The writer is given the Flycast names whichever set the reader uses; the two meet only
        // through the file paths.
        options.environment = std::map<std::string, std::string>{
            {"VESTARI_FLYCAST_SHARED_MEMORY_FRAME_PATH", frame().string()},
            {"VESTARI_FLYCAST_SHARED_MEMORY_METADATA_PATH", meta().string()},
            {"FAKE_FLYCAST_HZ", "60"}};
        options.stdoutPath = home_.path() / "writer.out";
        options.stderrPath = home_.path() / "writer.err";
        return ChildProcess::spawn(options);
    }
};

// The cases run against one folder in turn, so a later run finds the frame file an earlier one
// left behind.
TEST_F(FrameProbeRun, TransportTable) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string bytes;     // sharedMemoryBytes on success
        std::string failure;   // else the description
    };
    const std::string folder = dir().string();
    // The default size gives 1228800 bytes, which equals 640 x 480 x 4, and a width that is no
    // number falls back to it. 320 x 240 x 4 is 307200, and the leading plus sign in "+240" is
    // accepted. Zero and negative sizes do parse, so they are refused rather than replaced by the
    // default.
    const std::vector<Case> cases = {
        {{{"VESTARI_FLYCAST_SHARED_MEMORY_DIR", folder}}, "1228800", ""},
        {{{"VESTARI_FLYCAST_SHARED_MEMORY_DIR", folder}, {"VESTARI_FLYCAST_FRAME_WIDTH", "abc"}}, "1228800", ""},
        {{{"VESTARI_FLYCAST_SHARED_MEMORY_DIR", folder}, {"VESTARI_FLYCAST_FRAME_WIDTH", "320"},
          {"VESTARI_FLYCAST_FRAME_HEIGHT", "+240"}}, "307200", ""},
        {{{"VESTARI_FLYCAST_SHARED_MEMORY_DIR", folder}, {"VESTARI_FLYCAST_FRAME_WIDTH", "0"}}, "",
         "Flycast frame transport dimensions must be positive."},
        {{{"VESTARI_FLYCAST_SHARED_MEMORY_DIR", folder}, {"VESTARI_FLYCAST_FRAME_HEIGHT", "-4"}}, "",
         "Flycast frame transport dimensions must be positive."},
        {{}, "", "Missing required environment variable: VESTARI_FLYCAST_SHARED_MEMORY_DIR."},
    };
    for (const auto& c : cases) {
        auto env = c.env;
        env["VESTARI_FLYCAST_FRAME_TRANSPORT_PROBE"] = "1";
        HalcyraRun r = run(env);
        // A case with a failure text expects no output on stdout, so the line checks below are
        // skipped for it.
        if (!c.failure.empty()) {
            expectFailure(r, "VESTARI_FLYCAST_FRAME_TRANSPORT_PROBE_FAILED: " + c.failure);
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        const auto lines = r.lines();
        // The exact count is checked first, because the fixed indexes below would read past the
        // end of a shorter answer.
        ASSERT_EQ(lines.size(), 9u) << r.out;
        EXPECT_EQ(lines[0], "VESTARI_FLYCAST_FRAME_TRANSPORT_PROBE_OK");
        EXPECT_EQ(lines[1], "transport=ioSurface");
        EXPECT_EQ(lines[3], "pixelFormat=BGRA8");
        EXPECT_EQ(lines[6], "transport=sharedMemory");
        EXPECT_EQ(lines[7], "sharedMemoryPath=" + frame().string());
        EXPECT_EQ(lines[8], "sharedMemoryBytes=" + c.bytes);
        // The file on disk must have the reported size. The 320 x 240 case follows two larger ones
        // in the same folder, so this also shows that an existing file ends up at the smaller
        // size.
        EXPECT_EQ(std::to_string(fs::file_size(frame())), c.bytes);
    }
}

TEST_F(FrameProbeRun, SingleReadersPrintTheFrameAndNameTheirFallback) {
    publish(7);
    for (auto [mode, set] : {std::pair{"VESTARI_FLYCAST_SHARED_MEMORY_READER_PROBE", Set::flycast},
                             std::pair{"VESTARI_RUNTIME_SHARED_MEMORY_READER_PROBE", Set::runtime}}) {
        SCOPED_TRACE(mode);
        // Given through the other set only: the fallback is read.
        HalcyraRun r = run(reader(mode, set == Set::flycast ? Set::runtime : Set::flycast));
        ASSERT_EQ(r.status, 0) << r.err;
        // The frame has 32 bytes, but both non-zero counts are 24: the 8 alpha bytes are left out
        // of nonZeroBytes too, although they are 255.
        EXPECT_EQ(r.lines(), (std::vector<std::string>{std::string(mode) + "_OK", "readerFramePath=" + frame().string(),
                                                       "readerMetadataPath=" + meta().string(), "width=4", "height=2",
                                                       "bytesPerRow=16", "byteCount=32", "pixelFormat=BGRA8",
                                                       "frameIndex=7", "nonZeroBytes=24", "nonZeroColorBytes=24"}));
    }
    struct Missing {
        const char* mode;
        std::map<std::string, std::string> env;
        const char* named;
    };
    // When neither name is set, the message gives the one tried last, which is the other set's
    // variable. In the final case the frame path is found, so the search moves on to the metadata
    // path and fails there.
    const Missing missing[] = {
        {"VESTARI_FLYCAST_SHARED_MEMORY_READER_PROBE", {}, "VESTARI_RUNTIME_SHARED_MEMORY_FRAME_PATH"},
        {"VESTARI_RUNTIME_SHARED_MEMORY_READER_PROBE", {}, "VESTARI_FLYCAST_SHARED_MEMORY_FRAME_PATH"},
        {"VESTARI_FLYCAST_SHARED_MEMORY_LIVE_READER_PROBE", {{"VESTARI_FLYCAST_SHARED_MEMORY_FRAME_PATH", ""}},
         "VESTARI_RUNTIME_SHARED_MEMORY_FRAME_PATH"},
        {"VESTARI_RUNTIME_SHARED_MEMORY_LIVE_READER_PROBE",
         {{"VESTARI_RUNTIME_SHARED_MEMORY_FRAME_PATH", frame().string()}}, "VESTARI_FLYCAST_SHARED_MEMORY_METADATA_PATH"},
    };
    for (const auto& m : missing) {
        auto env = m.env;
        env[m.mode] = "1";
        expectFailure(run(env), std::string(m.mode) + "_FAILED: Missing required environment variable: " + m.named + ".");
    }
    // A blank frame is a failed read.
    publish(8, 0);
    // This frame's alpha bytes are still 255, so the read fails on the colour bytes alone.
    HalcyraRun blank = run(reader("VESTARI_FLYCAST_SHARED_MEMORY_READER_PROBE", Set::flycast));
    expectFailure(blank, "VESTARI_FLYCAST_SHARED_MEMORY_READER_PROBE_FAILED: Flycast shared-memory frame has no non-zero color bytes.");
}

TEST_F(FrameProbeRun, LiveReaderCollectsDistinctFramesFromTheWriter) {
    // The handle must stay in scope for the whole test: the writer stops when it is dropped, and
    // the runs below all need its frame index to keep moving.
    auto writer = startWriter();
    for (auto [mode, set] : {std::pair{"VESTARI_FLYCAST_SHARED_MEMORY_LIVE_READER_PROBE", Set::flycast},
                             std::pair{"VESTARI_RUNTIME_SHARED_MEMORY_LIVE_READER_PROBE", Set::runtime}}) {
        SCOPED_TRACE(mode);
        // At 60 Hz a new frame comes about every 0.017 seconds, so a poll every 0.02 seconds will
        // usually meet a new index. The 60 second limit leaves room for a slow machine.
        HalcyraRun r = run(reader(mode, set, {{FrameTransportProbes::variableName(set, "TIMEOUT_SECONDS"), "60"},
                                              {FrameTransportProbes::variableName(set, "POLL_INTERVAL_SECONDS"), "0.02"}}));
        ASSERT_EQ(r.status, 0) << r.err;
        const auto lines = r.lines();
        ASSERT_EQ(lines.size(), 13u) << r.out;
        EXPECT_EQ(lines[0], std::string(mode) + "_OK");
        const ProbeLines values = parse_probe_lines(lines);
        // No minimum is set in these runs, so the 3 is the reader's default.
        EXPECT_EQ(values.at("liveFramesRead"), "3");
        // The indexes are compared as numbers; as text, "10" would sort before "9".
        EXPECT_LT(std::stoull(values.at("firstFrameIndex")), std::stoull(values.at("lastFrameIndex")));
        EXPECT_EQ(values.at("width"), "64");
        EXPECT_EQ(values.at("height"), "48");
        EXPECT_EQ(values.at("pixelFormat"), "BGRA8");
        EXPECT_EQ(values.at("nonZeroBytes"), values.at("nonZeroColorBytes"));
    }
    // A minimum of 0 still needs one frame, and that frame is first and last.
    HalcyraRun one = run(reader("VESTARI_FLYCAST_SHARED_MEMORY_LIVE_READER_PROBE", Set::flycast,
                                {{"VESTARI_FLYCAST_SHARED_MEMORY_MIN_FRAMES", "0"},
                                 {"VESTARI_FLYCAST_SHARED_MEMORY_TIMEOUT_SECONDS", "60"}}));
    ASSERT_EQ(one.status, 0) << one.err;
    // Only the minimum and the time-out are given here, so this run also works with the default
    // poll interval.
    const ProbeLines values = parse_probe_lines(one.lines());
    EXPECT_EQ(values.at("liveFramesRead"), "1");
    EXPECT_EQ(values.at("firstFrameIndex"), values.at("lastFrameIndex"));
}

TEST_F(FrameProbeRun, LiveReaderTimesOutWithTheDistinctCountAndTheLastError) {
    // The same index over and over never completes the read.
    publish(5);
    // One index counts as one frame however often it is read, so the default minimum of 3 is out
    // of reach. The reads themselves succeed, which is why the message ends without a last error.
    expectFailure(run(reader("VESTARI_FLYCAST_SHARED_MEMORY_LIVE_READER_PROBE", Set::flycast,
                             {{"VESTARI_FLYCAST_SHARED_MEMORY_TIMEOUT_SECONDS", "0.5"}})),
                  "VESTARI_FLYCAST_SHARED_MEMORY_LIVE_READER_PROBE_FAILED: Timed out reading live Flycast shared-memory "
                  "frames after 1 frames.");
    // A time-out of 0 reads nothing.
    expectFailure(run(reader("VESTARI_RUNTIME_SHARED_MEMORY_LIVE_READER_PROBE", Set::runtime,
                             {{"VESTARI_RUNTIME_SHARED_MEMORY_TIMEOUT_SECONDS", "0"}})),
                  "VESTARI_RUNTIME_SHARED_MEMORY_LIVE_READER_PROBE_FAILED: Timed out reading live Flycast shared-memory "
                  "frames after 0 frames.");
    // Blank reads first, then a good frame: the last error stays in the message. (The new index is
    // published over the blank pixels first, so the only failed reads are blank ones.)
    publish(6, 0);
    // The delay gives the child time to start and meet the blank frame before the good one
    // replaces it. It has to stay well below the 4 second time-out, or frame 9 would not be
    // counted.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        publish(9);
    });
    // The blank reads add nothing to the count and index 9 adds one, hence "after 1 frames". The
    // later good read does not clear the remembered error.
    HalcyraRun r = run(reader("VESTARI_FLYCAST_SHARED_MEMORY_LIVE_READER_PROBE", Set::flycast,
                              {{"VESTARI_FLYCAST_SHARED_MEMORY_TIMEOUT_SECONDS", "4"}}));
    // Joined before the result is checked, since destroying a thread that is still joinable ends
    // the whole test program.
    later.join();
    expectFailure(r, "VESTARI_FLYCAST_SHARED_MEMORY_LIVE_READER_PROBE_FAILED: Timed out reading live Flycast shared-memory "
                     "frames after 1 frames. Last error: Flycast shared-memory frame has no non-zero color bytes.");
}

#endif

} // namespace
} // namespace vestari::testing
