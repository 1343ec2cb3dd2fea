// The PSP and GameCube cores over the fake emulator: frames, input sequences, pausing, restarts and failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <fstream>
#include <thread>

#include "extapps/UpstreamTestSupport.h"
#include "external-apps/UpstreamEmulatorCore.h"
#include "session/NESCoreError.h"

using namespace vestari;
using namespace vestari::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// One row per core under test. The ppsspp flag picks the expected values wherever the two cores
// differ, and the three variable names are what Rig sets in the environment before it builds the
// core.
struct Flavor {
    const char* name;
    bool ppsspp;
    const char* hostVariable;
    const char* workVariable;
    const char* scaleVariable;
};
// Tests for a single core index this table directly, [0] for PPSSPP and [1] for Dolphin, so the
// order matters. The name is also compared against error texts such as "Dolphin exited with status
// 9.", so it is more than a trace label.
const Flavor kFlavors[] = {
    {"PPSSPP", true, "VESTARI_PPSSPP_HOST_APP", "VESTARI_PSP_CORE_WORK_DIR", "VESTARI_PPSSPP_DISPLAY_SCALE"},
    {"Dolphin", false, "VESTARI_DOLPHIN_HOST_APP", "VESTARI_NGC_CORE_WORK_DIR", "VESTARI_DOLPHIN_DISPLAY_SCALE"},
};

// A core of the flavour over the fake, its folders in a temporary home, at the native scale.
struct Rig {
    // Member order carries this constructor: home comes before the environment entries and rom,
    // which take their paths from it, and core comes last. The core is thus built with the
    // environment in place and destroyed before the environment and the temporary home go away.
    explicit Rig(const Flavor& flavor)
        : flavor(flavor), app(flavor.hostVariable, fake_upstream_emulator().string()),
          work(flavor.workVariable, (home.path() / "work").string()), scale(flavor.scaleVariable, "Native") {
        fs::create_directories(rom.parent_path());
        std::ofstream(rom) << "disc";
        if (flavor.ppsspp) core = std::make_unique<PPSSPPCore>();
        else core = std::make_unique<DolphinCore>();
    }
    // Reads the sequence number straight from the shared input file: eight bytes at offset 8, in
    // the machine's byte order. It needs a live session, since the file's path comes from there.
    std::uint64_t inputSequence() const {
        const Bytes b = read_file(core->session()->inputURL());
        std::uint64_t sequence;
        std::memcpy(&sequence, b.data() + 8, 8);
        return sequence;
    }
    // Loads the game and pauses its emulator; null when it did not stop.
    UpstreamHostSession* loadPaused() {
        // Pausing takes effect in another process, so this waits for state 'T', Linux's letter for
        // a stopped process. From then on the emulator can't publish, and a test may watch or
        // replace its files without a race.
        core->load({}, rom);
        core->setRuntimePaused(true);
        const pid_t pid = core->session()->process()->pid();
        return wait_until([&] { return process_state(pid) == 'T'; }) ? core->session() : nullptr;
    }
    // Steps until a frame newer than `after` arrives; the limit only stops a broken test.
    EmulatorFrame nextFrame(std::optional<std::uint64_t> after) {
        // A step may hand back the frame already seen, hence the polling. After 20 seconds the
        // stale frame is returned as it is, and the caller's own check on the number then fails
        // instead of the test hanging.
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (true) {
            EmulatorFrame frame = core->stepFrame();
            // Both sides are optionals: a frame without a number compares as less than any number,
            // so it keeps the loop going. With an empty `after` the first step's frame is returned
            // whatever it holds.
            if (!after || frame.sourceFrameID > after || std::chrono::steady_clock::now() > limit) return frame;
            std::this_thread::sleep_for(2ms);
        }
    }

    const Flavor& flavor;
    ScopedHome home;
    ScopedEnv app, work, scale;
    fs::path rom = home.path() / "games/game.iso";
    std::unique_ptr<UpstreamEmulatorCore> core;
};

TEST(UpstreamEmulatorCoreTest, FramesComeWithRisingSourceNumbersAndTheEmulatorsLook) {
    for (const char* mode : {"normal", "ring3"})
    for (const auto& flavor : kFlavors) {
        SCOPED_TRACE(std::string(flavor.name) + " " + mode);
        // Set before the load so that the child process inherits it.
        ScopedEnv fakeMode("FAKE_UPSTREAM_MODE", mode);
        Rig rig(flavor);
        rig.core->load({}, rig.rom);
        std::optional<std::uint64_t> last;
        for (int step = 0; step < 10; ++step) {
            EmulatorFrame frame = rig.nextFrame(last);
            ASSERT_TRUE(frame.sourceFrameID);
            if (last) {
                EXPECT_GT(*frame.sourceFrameID, *last);
            }
            last = frame.sourceFrameID;
            EXPECT_EQ(frame.width(), flavor.ppsspp ? 480 : 640);
            EXPECT_EQ(frame.height(), flavor.ppsspp ? 272 : 480);
            EXPECT_EQ(frame.pixelFormat, EmulatorFramePixelFormat::bgra8);
            EXPECT_EQ(frame.presentationID, 0u);
            EXPECT_TRUE(frame.audioSamples().empty());
            // The default used when the metadata is silent; FlipFlagOfTheMetadataWins covers the
            // case where it is not.
            EXPECT_EQ(frame.audioChannelCount, 2);
            // No flag in the metadata: PPSSPP's picture is upside down, Dolphin's is not.
            EXPECT_EQ(frame.isVerticallyFlipped, flavor.ppsspp);
            EXPECT_DOUBLE_EQ(*frame.displayAspectRatio, flavor.ppsspp ? 480.0 / 272.0 : 4.0 / 3.0);
            // The pixels are reached through the mapped storage, and the frame's own pixel vector
            // stays empty.
            ASSERT_NE(frame.mappedPixelStorage(), nullptr);
            EXPECT_TRUE(frame.pixels().empty());
            EXPECT_EQ(frame.diagnosticText, std::string(flavor.ppsspp ? "PSP PPSSPP" : "NGC Dolphin") +
                                                " frameIndex:" + std::to_string(*last) + " transport:mmap-metal-direct");
        }
        // Compared before the shutdown, while the core still holds the last frame it delivered.
        EXPECT_EQ(rig.core->lastFrameIndex(), last);
        EXPECT_EQ(rig.core->lastVideoSize(), std::make_pair(flavor.ppsspp ? 480 : 640, flavor.ppsspp ? 272 : 480));
        rig.core->shutdown();
        EXPECT_EQ(describe([&] { rig.core->stepFrame(); }),
                  std::string("Unsupported ROM format: ") + (flavor.ppsspp ? "PSP has not started a PPSSPP host session."
                                                                           : "GameCube has not started a Dolphin host session."));
    }
}

TEST(UpstreamEmulatorCoreTest, FlipFlagOfTheMetadataWins) {
    // PPSSPP is the telling choice here: its default is flipped, so a false result can come from
    // nowhere but the metadata.
    ScopedEnv flip("FAKE_UPSTREAM_FLIP", "false");
    Rig rig(kFlavors[0]);
    rig.core->load({}, rig.rom);
    EXPECT_FALSE(rig.nextFrame(std::nullopt).isVerticallyFlipped);
}

TEST(UpstreamEmulatorCoreTest, InputSequenceGrowsPerChangeForPPSSPPAndPerCallForDolphin) {
    for (const auto& flavor : kFlavors) {
        SCOPED_TRACE(flavor.name);
        Rig rig(flavor);
        ControllerState pressed;
        pressed.a = true;
        // The load must pass this state on to the new session, which the byte check after the load
        // confirms.
        rig.core->setControllerState(pressed, 0); // before any session: only remembered
        rig.core->load({}, rig.rom);
        EXPECT_EQ(rig.inputSequence(), 2u) << "the session's default state, then the core's";
        const Bytes afterLoad = read_file(rig.core->session()->inputURL());
        // Byte 16 directly follows the eight-byte sequence and holds button bits. The values
        // checked in these tests are 0x20 for a, 0x40 for b and 0x30 for a with start.
        EXPECT_EQ(afterLoad[16], 0x20) << "the state given before the load";

        rig.core->setControllerState(pressed, 0);
        rig.core->setControllerState(pressed, 0);
        // Both calls repeat the state the load already wrote. PPSSPP drops them and stays at 2,
        // while Dolphin writes each one: 2 + 2 = 4.
        EXPECT_EQ(rig.inputSequence(), flavor.ppsspp ? 2u : 4u);
        rig.core->setControllerState(ControllerState{}, 1); // other players are ignored
        rig.core->setControllerState(ControllerState{}, -1);
        EXPECT_EQ(rig.inputSequence(), flavor.ppsspp ? 2u : 4u);
        rig.core->setControllerState(ControllerState{}, 0);
        // Releasing the button is a real change, so both cores write once: 2 to 3 for PPSSPP, 4 to
        // 5 for Dolphin.
        EXPECT_EQ(rig.inputSequence(), flavor.ppsspp ? 3u : 5u);
        EXPECT_EQ(read_file(rig.core->session()->inputURL())[16], 0);

        // The emulator reads what was written.
        const fs::path log = rig.core->session()->stdoutURL();
        // `pressed` still has a set, so adding start gives 0x20 | 0x10 = 0x30, written under the
        // next number: 4 or 6.
        pressed.start = true;
        rig.core->setControllerState(pressed, 0);
        const std::string seen = "input sequence=" + std::to_string(flavor.ppsspp ? 4 : 6) + " buttons=0x30 ";
        // The emulator picks the input up in its own time, so its log is polled. Any matching line
        // will do, as later lines may follow it.
        EXPECT_TRUE(wait_until([&] {
            for (const auto& line : lines_starting(log, "input "))
                if (line.starts_with(seen)) return true;
            return false;
        })) << read_text(log);
    }
}

TEST(UpstreamEmulatorCoreTest, FreshPPSSPPCoreWritesNothingForTheDefaultState) {
    Rig rig(kFlavors[0]);
    rig.core->load({}, rig.rom);
    rig.core->setControllerState(ControllerState{}, 0);
    // The load left the default state in the file as number 2, so an equal state is no change,
    // even on the first call after it.
    EXPECT_EQ(rig.inputSequence(), 2u);
}

// The reader's lock held by the emulator makes a write fail; PPSSPP makes it at the next call even though the
// state did not change again.
TEST(UpstreamEmulatorCoreTest, PPSSPPWriteSkippedUnderTheReadersLockIsMadeAtTheNextCall) {
    Rig rig(kFlavors[0]);
    rig.core->load({}, rig.rom);
    const fs::path input = rig.core->session()->inputURL();
    ControllerState pressed;
    pressed.b = true;
    {
        // flock locks belong to the open file, not the process, so this second descriptor
        // conflicts with the core's writer just as another process would. The same thread holds
        // the lock during the call, so a writer that waited for it would hang here.
        int reader = ::open(input.c_str(), O_RDONLY);
        ASSERT_EQ(::flock(reader, LOCK_SH), 0);
        rig.core->setControllerState(pressed, 0);
        ::flock(reader, LOCK_UN);
        ::close(reader);
    }
    // The failed write used up no number. The repeated call below then gets 3, which shows that a
    // state counts as written only after its write succeeded; otherwise it would be dropped as
    // unchanged.
    EXPECT_EQ(rig.inputSequence(), 2u);
    rig.core->setControllerState(pressed, 0);
    EXPECT_EQ(rig.inputSequence(), 3u);
    EXPECT_EQ(read_file(input)[16], 0x40);
}

TEST(UpstreamEmulatorCoreTest, UnchangedIndexReadsOnlyTheMetadata) {
    for (const auto& flavor : kFlavors) {
        SCOPED_TRACE(flavor.name);
        Rig rig(flavor);
        auto* session = rig.loadPaused();
        ASSERT_NE(session, nullptr);
        const pid_t pid = session->process()->pid();
        // This step maps the current frame and records its index. Without it the next step would
        // have to open the frame file, and the counts below would not be (0, 1).
        const EmulatorFrame first = rig.core->stepFrame(); // whatever was published before it stopped

        // Non-blocking, so the read loop below ends once the queue is drained instead of waiting
        // for more events.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // The frame file must be added first: a new inotify instance numbers its watches from 1,
        // and the counting below takes 1 for the frame file. The metadata is watched for opens
        // alone, so one read of it counts once, however many read calls it takes.
        ASSERT_GE(::inotify_add_watch(watch, session->frameURL().c_str(), IN_OPEN | IN_ACCESS), 0);
        ASSERT_GE(::inotify_add_watch(watch, session->metadataURL().c_str(), IN_OPEN), 0);
        // Events of one step at a time: inotify folds a repeated event that was not read yet into one.
        auto eventsOf = [&](EmulatorFrame& frame) {
            frame = rig.core->stepFrame();
            std::pair<int, int> counts{0, 0};
            alignas(inotify_event) char buffer[4096];
            for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
                for (char* p = buffer; p < buffer + n;) {
                    auto* event = reinterpret_cast<inotify_event*>(p);
                    (event->wd == 1 ? counts.first : counts.second) += 1;
                    // Events vary in length: a fixed header followed by `len` bytes of name, so
                    // the pointer moves on by both.
                    p += sizeof(inotify_event) + event->len;
                }
            return counts;
        };
        EmulatorFrame second, third;
        EXPECT_EQ(eventsOf(second), std::make_pair(0, 1)) << "frame file, metadata file";
        EXPECT_EQ(eventsOf(third), std::make_pair(0, 1));
        EXPECT_EQ(second.sourceFrameID, first.sourceFrameID);
        EXPECT_EQ(third.sourceFrameID, first.sourceFrameID);
        // The same address means the old mapping is reused rather than the file being mapped
        // again.
        EXPECT_EQ(third.mappedPixelStorage(), first.mappedPixelStorage());
        ::close(watch);

        rig.core->setRuntimePaused(false);
        ASSERT_TRUE(wait_until([&] { return process_state(pid) != 'T'; }));
        // Proves that the unchanged index above was due to the pause and that new frames are
        // picked up again afterwards.
        EXPECT_GT(*rig.nextFrame(first.sourceFrameID).sourceFrameID, *first.sourceFrameID);
        EXPECT_TRUE(wait_until([&] { return !lines_starting(session->stdoutURL(), "signal SIGCONT").empty(); }));
        // One resume must send one signal. The wait above is needed because the child logs it in
        // its own time.
        EXPECT_EQ(lines_starting(session->stdoutURL(), "signal SIGCONT").size(), 1u);
    }
}

// A frame that cannot be read (here: metadata that does not match its file) is hidden behind the last frame;
// with none yet, the reader's error is the step's.
TEST(UpstreamEmulatorCoreTest, UnreadableFrameFallsBackToTheLastOne) {
    for (const auto& flavor : kFlavors) {
        SCOPED_TRACE(flavor.name);
        Rig rig(flavor);
        // The emulator has to be stopped, or its next frame would overwrite the metadata planted
        // below.
        auto* session = rig.loadPaused();
        ASSERT_NE(session, nullptr);
        const std::string good = read_text(session->metadataURL());
        // Consistent in itself (2 pixels * 4 bytes = 8 per row, 2 rows = 16 bytes) but far from
        // the real frame file, which for 480 x 272 holds 522240 bytes. The index differs from the
        // real one, so the core can't take the shortcut for an unchanged frame.
        const std::string bad = "{\"width\":2,\"height\":2,\"bytesPerRow\":8,\"byteCount\":16,"
                                "\"pixelFormat\":\"BGRA8\",\"frameIndex\":999999}";
        // Written beside the target and renamed over it, so a reader sees either the old text or
        // the new one, never half of it.
        auto publish = [&](const std::string& text) {
            write_file(session->metadataURL().string() + ".tmp", text);
            fs::rename(session->metadataURL().string() + ".tmp", session->metadataURL());
        };
        publish(bad);
        const std::string error = describe([&] { rig.core->stepFrame(); });
        EXPECT_NE(error, "no failure");
        // A failed read must not be remembered as the last frame, or the fallback would have
        // nothing to show.
        EXPECT_FALSE(rig.core->lastFrameIndex());
        publish(good);
        const EmulatorFrame frame = rig.core->stepFrame();
        ASSERT_TRUE(frame.sourceFrameID);
        publish(bad);
        const EmulatorFrame again = rig.core->stepFrame();
        // The step succeeds although the metadata is bad again: same number, same mapping as the
        // good frame.
        EXPECT_EQ(again.sourceFrameID, frame.sourceFrameID);
        EXPECT_EQ(again.mappedPixelStorage(), frame.mappedPixelStorage());
        rig.core->setRuntimePaused(false);
    }
}

TEST(UpstreamEmulatorCoreTest, ChildThatDiesIsReportedInsteadOfAFrozenPicture) {
    for (const auto& flavor : kFlavors) {
        SCOPED_TRACE(flavor.name);
        Rig rig(flavor);
        rig.core->load({}, rig.rom);
        const EmulatorFrame frame = rig.nextFrame(std::nullopt);
        ASSERT_TRUE(frame.sourceFrameID);
        ::kill(rig.core->session()->process()->pid(), SIGKILL);
        // 9 is the number of SIGKILL, reported as the exit status of a child ended by that signal.
        const std::string expected =
            std::string("Unsupported ROM format: ") + flavor.name + " exited with status 9.";
        std::string text;
        // The kill is asynchronous: steps may still succeed until the death is noticed. `text`
        // keeps the first failure for the comparison below.
        ASSERT_TRUE(wait_until([&] {
            text = describe([&] { rig.core->stepFrame(); });
            return text != "no failure";
        }));
        EXPECT_EQ(text, expected);
    }
}

// A shut-down while the game is paused lets the emulator end on its own instead of being killed where it stopped.
TEST(UpstreamEmulatorCoreTest, PausedChildEndsByItselfOnShutdown) {
    for (const auto& flavor : kFlavors) {
        SCOPED_TRACE(flavor.name);
        Rig rig(flavor);
        rig.core->load({}, rig.rom);
        // The log path and pid are taken now because the session can't be asked after the
        // shutdown.
        const fs::path log = rig.core->session()->stdoutURL();
        const pid_t pid = rig.core->session()->process()->pid();
        rig.core->setRuntimePaused(true);
        ASSERT_TRUE(wait_until([&] { return process_state(pid) == 'T'; }));
        rig.core->shutdown();
        EXPECT_TRUE(process_is_gone(pid));
        // A stopped process handles SIGTERM only once it is continued, so this line in the log
        // proves that the child was woken and ran its handler. SIGKILL would have left no trace.
        EXPECT_EQ(lines_starting(log, "signal SIGTERM").size(), 1u) << read_text(log);
    }
}

TEST(UpstreamEmulatorCoreTest, ResetStartsAgainAndAFailedOneLeavesNoSession) {
    for (const auto& flavor : kFlavors) {
        SCOPED_TRACE(flavor.name);
        Rig rig(flavor);
        rig.core->reset(); // nothing loaded: nothing happens
        EXPECT_EQ(rig.core->session(), nullptr);
        rig.core->load({}, rig.rom);
        const pid_t first = rig.core->session()->process()->pid();
        // Gives the core a last frame, so that the empty lastFrameIndex after the reset shows it
        // was cleared.
        rig.nextFrame(std::nullopt);
        rig.core->reset();
        ASSERT_NE(rig.core->session(), nullptr);
        EXPECT_NE(rig.core->session()->process()->pid(), first);
        EXPECT_TRUE(process_is_gone(first));
        EXPECT_FALSE(rig.core->lastFrameIndex());
        EXPECT_EQ(rig.inputSequence(), 2u) << "a new writer starts over";
        rig.core->shutdown();
        rig.core->reset(); // a shut-down core starts again for its game
        ASSERT_NE(rig.core->session(), nullptr);

        // Shadows the rig's own setting with a path that does not exist, until this scope ends.
        ScopedEnv gone(flavor.hostVariable, (rig.home.path() / "gone/emulator").string());
        // A failed restart does not throw. It leaves the core without a session, and the error
        // surfaces at the next step.
        rig.core->reset();
        EXPECT_EQ(rig.core->session(), nullptr);
        EXPECT_EQ(describe([&] { rig.core->stepFrame(); }),
                  std::string("Unsupported ROM format: ") + (flavor.ppsspp ? "PSP has not started a PPSSPP host session."
                                                                           : "GameCube has not started a Dolphin host session."));
    }
}

TEST(UpstreamEmulatorCoreTest, FailedLoadsSayWhy) {
    for (const auto& flavor : kFlavors) {
        SCOPED_TRACE(flavor.name);
        Rig rig(flavor);
        const std::string prefix = "Unsupported ROM format: ";
        EXPECT_EQ(describe([&] { rig.core->load({}, std::nullopt); }),
                  prefix + (flavor.ppsspp ? "Missing PSP image path." : "Missing GameCube image path."));
        {
            ScopedEnv none(flavor.hostVariable, std::nullopt);
            // Just the first four characters after the prefix are compared, enough to tell which
            // core speaks ("PSP " or "Game" for GameCube) without fixing the rest of the text.
            EXPECT_EQ(describe([&] { rig.core->load({}, rig.rom); }).substr(0, prefix.size() + 4),
                      prefix + (flavor.ppsspp ? "PSP " : "Game"));
        }
        ScopedEnv boom("FAKE_UPSTREAM_MODE", "boom");
        const std::string text = describe([&] { rig.core->load({}, rig.rom); });
        // This failure lacks the "Unsupported ROM format" prefix of the two above, and ends with
        // what the child printed, so the cause is visible in the message.
        EXPECT_TRUE(text.starts_with(std::string(flavor.name) + " exited before the first shared frame. pid=")) << text;
        EXPECT_TRUE(text.ends_with("\nboom")) << text;
        EXPECT_EQ(rig.core->session(), nullptr);
        EXPECT_THROW(rig.core->serializeState(), NESCoreError);
        EXPECT_THROW(rig.core->restoreState({}), NESCoreError);
        EXPECT_TRUE(rig.core->saveRAMData().empty());
        // The request is ignored: the rate stays at the core's own 44100 or 48000. These calls
        // also have to work without a session, as there is none after the failed load.
        rig.core->setAudioSampleRate(22050);
        EXPECT_EQ(rig.core->audioSampleRate(), flavor.ppsspp ? 44100.0 : 48000.0);
        EXPECT_EQ(rig.core->nominalFrameRate(), 60.0);
    }
}

TEST(UpstreamEmulatorCoreTest, FailedLoadLeavesTheOldSessionStopped) {
    Rig rig(kFlavors[1]);
    rig.core->load({}, rig.rom);
    auto* old = rig.core->session();
    // Read before the second load, because the old session no longer has a process afterwards.
    const pid_t pid = old->process()->pid();
    ScopedEnv boom("FAKE_UPSTREAM_MODE", "boom");
    // The running emulator is stopped even though its replacement fails to start, so the old game
    // does not carry on.
    EXPECT_THROW(rig.core->load({}, rig.rom), DolphinHostSessionError);
    // Unlike a failed reset, which leaves no session, a failed load keeps the old session object,
    // now without a process. Callers therefore can't take a non-null session as proof of a running
    // emulator.
    EXPECT_EQ(rig.core->session(), old);
    EXPECT_EQ(old->process(), nullptr);
    EXPECT_TRUE(process_is_gone(pid));
}

} // namespace
