/*
 * Runs the fake_flycast program as a real child process and checks it against the production
 * configuration, frame reader and input writer. FakeFlycastRun prepares a temporary folder, builds
 * the command line and environment and spawns the child; the child's mode comes from an
 * environment variable. Frames travel back through a raw file and a JSON file, which waitFrame
 * polls, and input travels the other way through the shared input file. Tests that examine the log
 * or exit status end the child first, or wait for it, so that both are final.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "flycast/DreamcastInput.h"
#include "flycast/FlycastProductRuntimeConfiguration.h"
#include "flycast/FlycastSharedMemoryFrameReader.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

// POSIX leaves the declaration of environ to the program, so it is declared here, outside the
// namespaces, where it names the global variable of the C library.
extern char** environ;

namespace vestari {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using E = FlycastSharedMemoryFrameReaderError;

const fs::path fakeFlycast = fs::path(VESTARI_FIXTURES_DIR) / "fake_flycast" / "fake_flycast";

// One run of the fake with the files and command line a session hands Flycast.
class FakeFlycastRun {
public:
    explicit FakeFlycastRun(const std::string& mode, double hz = 60, std::vector<std::string> args = {}) {
        // A constructor can't use ASSERT macros, which return from the function. The exception
        // makes GoogleTest fail the test with this text.
        if (!fs::exists(fakeFlycast)) throw std::runtime_error("fake_flycast was not built: " + fakeFlycast.string());
        testing::write_file(rom(), std::string("GDI"));
        UserDefaults defaults(dir / "defaults.json");
        // The render scale is fixed, and the defaults file lies in the temporary folder, so the
        // options do not depend on the settings of the person running the tests.
        EnvironmentMap env{{"VESTARI_FLYCAST_RENDER_SCALE", "Native"}};
        options = FlycastProductRuntimeConfiguration::commandLineValue("dreamcast", FlycastRendererPreference::openGL,
                                                                       {}, env, defaults);
        ProcessOptions o;
        o.executable = fakeFlycast;
        // Non-empty args replace the whole command line and are not appended to it. That is how a
        // test hands over an incomplete one.
        o.arguments = args.empty() ? std::vector<std::string>{"-config", options, rom().string(),
                                                               "-ApplePersistenceIgnoreState", "YES"}
                                   : args;
        std::map<std::string, std::string> environment;
        // The child inherits the test's environment, and the entries set below replace inherited
        // ones of the same name. Splitting at the first '=' keeps any later '=' in the value:
        // "A=b=c" becomes A with "b=c".
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            auto eq = entry.find('=');
            if (eq != std::string::npos) environment[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        environment["FAKE_FLYCAST_MODE"] = mode;
        environment["FAKE_FLYCAST_HZ"] = std::to_string(hz);
        // HOME points into the temporary folder, so whatever the child keeps under its home stays
        // out of the real one.
        environment["HOME"] = (dir / "home").string();
        environment["VESTARI_FLYCAST_SHARED_MEMORY_FRAME_PATH"] = frame().string();
        environment["VESTARI_FLYCAST_SHARED_MEMORY_METADATA_PATH"] = meta().string();
        environment["VESTARI_FLYCAST_INPUT_SHARED_MEMORY_PATH"] = input().string();
        environment["VESTARI_FLYCAST_INPUT_STATE_PATH"] = (dir / "flycast-input-state.json").string();
        o.environment = environment;
        o.workingDirectory = dir.path();
        o.stdoutPath = dir / "stdout.log";
        o.stderrPath = dir / "stderr.log";
        child = ChildProcess::spawn(o);
    }

    fs::path rom() const { return dir / "game.gdi"; }
    fs::path frame() const { return dir / "flycast-frame-bgra8.raw"; }
    fs::path meta() const { return dir / "flycast-frame-bgra8.json"; }
    fs::path input() const { return dir / "flycast-input-state.bin"; }
    std::string out() const { return testing::read_text(dir / "stdout.log"); }
    std::string err() const { return testing::read_text(dir / "stderr.log"); }

    // Polls the reader as a session does, until a frame satisfies `done` or the time is up.
    template <class Done>
    std::optional<FlycastSharedMemoryFrameReadResult> waitFrame(FlycastMappedFramePool* pool, Done done,
                                                                double seconds = 5, bool require = true) {
        // The limit is checked between attempts, so one slow read can overrun it. A steady clock
        // keeps the wait unaffected by changes to the system time.
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < deadline) {
            try {
                auto r = FlycastSharedMemoryFrameReader::readFrame(frame(), meta(), pool, require);
                if (done(r)) return r;
            } catch (const Error& e) {
                // Errors are expected while the child is starting or rewriting a frame, so they
                // are noted and the polling goes on. lastError serves failure messages, while the
                // set also keeps errors that a later one has overwritten.
                lastError = e.description();
                errorsSeen.insert(lastError);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    // Members are destroyed in reverse order, so the child object goes before the folder in which
    // its files and logs lie. Moving dir below child would turn that around.
    testing::TempDir dir;
    std::string options;
    std::string lastError;
    std::set<std::string> errorsSeen;
    std::unique_ptr<ChildProcess> child;
};

// Accepts the first frame that can be read at all.
auto any = [](const FlycastSharedMemoryFrameReadResult&) { return true; };


TEST(FakeFlycast, NormalRunSpeaksTheContract) {
    FakeFlycastRun run("normal");
    FlycastMappedFramePool pool;
    auto first = run.waitFrame(&pool, any);
    ASSERT_TRUE(first) << run.lastError;
    EXPECT_EQ(first->descriptor.width, 640);
    EXPECT_EQ(first->descriptor.height, 480);
    // Four bytes per pixel without padding: 640 * 4 = 2560.
    EXPECT_EQ(first->descriptor.bytesPerRow, 2560);
    ASSERT_TRUE(first->mappedStorage);
    EXPECT_EQ(first->metadata.isVerticallyFlipped, true);
    EXPECT_GT(first->nonZeroByteCount, 0);
    auto later = run.waitFrame(&pool, [&](const auto& r) { return r.metadata.frameIndex > first->metadata.frameIndex; });
    ASSERT_TRUE(later);
    EXPECT_EQ(later->mappedStorage, first->mappedStorage); // written in place: one mapping serves
    EXPECT_EQ(first->metadata.source, "fake_flycast");

    DreamcastInputSharedMemoryWriter writer(run.input());
    writer.write(0, 0x31, {});
    writer.write(1, 0x0c31, {});
    // The fake puts the mask it last received into the first two frame bytes, low byte first, so
    // 0x0c31 comes back as 0x31, 0x0c. A null pool asks for a copied frame, whose bytes are in
    // frameData.
    auto echoed = run.waitFrame(nullptr, [](const auto& r) { return r.frameData[0] == 0x31 && r.frameData[1] == 0x0c; });
    EXPECT_TRUE(echoed) << run.lastError;

    run.child->terminate();
    EXPECT_EQ(run.child->exitStatus(), 0);
    const std::string log = run.out();
    // The masks appear in decimal: 0x31 is 49 and 0x0c31 is 3121. Each expected text ends in a
    // newline, so a longer value such as mask=490 can't pass for mask=49.
    for (const std::string& line : std::vector<std::string>{"argv[1]=-config\n", "argv[2]=" + run.options + "\n", "argv[3]=" + run.rom().string() + "\n",
          "argv[4]=-ApplePersistenceIgnoreState\n", "argv[5]=YES\n", "env HOME=" + (run.dir / "home").string() + "\n",
          "env VESTARI_FLYCAST_SHARED_MEMORY_FRAME_PATH=" + run.frame().string() + "\n",
          "cwd=" + run.dir.path().string() + "\n", "input sequence=1 player=0 mask=49\n",
          "input sequence=2 player=1 mask=3121\n", "fake_flycast: terminated\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST(FakeFlycast, FrameModes) {
    struct Case {
        std::string mode;
        // An ASSERT inside a check returns from that lambda only, so the loop below still ends the
        // child and looks at its exit status.
        std::function<void(FakeFlycastRun&)> check;
    } cases[] = {
        {"padded",
         [](FakeFlycastRun& run) {
             auto r = run.waitFrame(nullptr, any);
             ASSERT_TRUE(r) << run.lastError;
             // Each row carries 64 bytes of padding, 2560 + 64 = 2624. The copied frame leaves
             // them out and has 640 * 480 * 4 = 1228800 bytes.
             EXPECT_EQ(r->descriptor.bytesPerRow, 2624);
             EXPECT_EQ(r->frameData.size(), 640u * 480 * 4);
         }},
        {"no-flip-key",
         [](FakeFlycastRun& run) {
             auto r = run.waitFrame(nullptr, any);
             ASSERT_TRUE(r) << run.lastError;
             EXPECT_FALSE(r->metadata.isVerticallyFlipped);
         }},
        {"no-count-key",
         [](FakeFlycastRun& run) {
             FlycastMappedFramePool pool;
             auto r = run.waitFrame(&pool, any);
             ASSERT_TRUE(r) << run.lastError;
             EXPECT_FALSE(r->metadata.nonZeroColorBytes);
             EXPECT_EQ(r->nonZeroByteCount, 640 * 480); // counted by the storage: every pixel has red
         }},
        {"black",
         [](FakeFlycastRun& run) {
             // A slow reader can also meet a frame mid-write; the blank frame must be what it is told.
             EXPECT_FALSE(run.waitFrame(nullptr, any, 1));
             EXPECT_EQ(run.errorsSeen.count(E::blankFrame().description()), 1u) << run.lastError;
             // With the last argument false the reader accepts a blank frame, so the earlier
             // refusals came from the content and not from missing files.
             EXPECT_TRUE(run.waitFrame(nullptr, any, 2, false));
         }},
        {"never",
         [](FakeFlycastRun& run) {
             // Absence can't be polled for, so the test gives the child half a second in which it
             // could have written something.
             std::this_thread::sleep_for(std::chrono::milliseconds(500));
             EXPECT_FALSE(fs::exists(run.meta()));
         }},
        {"slow-start",
         [](FakeFlycastRun& run) {
             // The child was spawned before this point, so the measured time is a little shorter
             // than its real delay. That delay must exceed one second by at least this gap.
             const auto start = Clock::now();
             ASSERT_TRUE(run.waitFrame(nullptr, any));
             EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000));
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.mode);
        FakeFlycastRun run(c.mode);
        c.check(run);
        run.child->terminate();
        EXPECT_EQ(run.child->exitStatus(), 0);
    }
}

TEST(FakeFlycast, ExitsAndTermination) {
    {
        FakeFlycastRun run("exit");
        EXPECT_EQ(run.child->wait(), 3);
        EXPECT_NE(run.out().find("fake_flycast: exiting early"), std::string::npos);
        EXPECT_EQ(run.err(), "fake_flycast: no display\n");
    }
    {
        // Two arguments instead of the usual five: the fake rejects the command line with exit
        // code 2.
        FakeFlycastRun run("normal", 60, {"-config", "x"});
        EXPECT_EQ(run.child->wait(), 2);
    }
    {
        FakeFlycastRun run("ignore-term");
        // Waiting for a frame makes sure the child is up and running. A signal sent too early
        // could end it before it has begun to ignore SIGTERM.
        ASSERT_TRUE(run.waitFrame(nullptr, any));
        // After 300 ms without an exit, terminate moves on to SIGKILL, which no process can
        // ignore.
        run.child->terminate(std::chrono::milliseconds(300));
        EXPECT_EQ(run.child->terminatingSignal(), SIGKILL);
    }
}

TEST(FakeFlycast, RingOfThreeKeepsCopiedReadsWhole) {
    // At 240 frames a second a ring of three comes round to the same buffer after 3 / 240 s, or
    // 12.5 ms, so a copy can be overtaken by the writer.
    FakeFlycastRun run("ring3", 240);
    ASSERT_TRUE(run.waitFrame(nullptr, any)) << run.lastError;
    int good = 0, changed = 0, wrongStamp = 0;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        try {
            auto r = FlycastSharedMemoryFrameReader::readFrame(run.frame(), run.meta(), nullptr, true);
            const auto index = r.metadata.frameIndex;
            // Pixel 1 and the last pixel carry the index the frame was written with.
            const std::size_t last = r.frameData.size() - 4;
            // Compares the stamps in the pixels with the metadata. For frame 700, or 0x2bc, byte 4
            // is 0xbc, byte 5 is 0x02 and the buffer is 700 % 3 = 1. A stamp at both ends of the
            // frame reveals a copy that mixes two frames.
            if (r.frameData[4] != std::uint8_t(index) || r.frameData[5] != std::uint8_t(index >> 8) ||
                r.frameData[last] != std::uint8_t(index) || r.metadata.bufferIndex != std::int64_t(index % 3))
                ++wrongStamp;
            ++good;
        } catch (const E& e) {
            if (e.kind() == E::Kind::frameChangedWhileReading) ++changed;
        } catch (const Error&) {
        }
    }
    run.child->terminate();
    EXPECT_EQ(wrongStamp, 0);
    EXPECT_GT(good, 100);
    // At least one read must have been refused because the frame changed. Otherwise the writer
    // never caught up with a read, and zero wrong stamps would prove little.
    EXPECT_GT(changed, 0);
}

} // namespace
} // namespace vestari
