/*
 * Runs Model3HostSession against a fake runtime in a harness with its own folders, environment,
 * defaults and manual clock. A test sets the environment and defaults first, then builds and
 * starts a session, because the child receives its settings at launch. The child records its
 * arguments, environment and working folder, and the tests compare that record with what they
 * expect. Where exact frame numbers matter, the child publishes nothing and a hand writes frames
 * into the shared mapping instead. Status lines are tested by placing log text in the runtime
 * folder and moving the clock past the log's half-second reading interval.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>

#include "cores/Model3Core.h"
#include "model3/Model3HostError.h"
#include "model3/Model3RingFixture.h"
#include "model3/Model3SessionFixture.h"
#include "platform/Base64.h"
#include "platform/Digest.h"
#include "platform/Process.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;
using testing::Model3SessionHarness;
using testing::ring_member;

// Turns an expected exception into text that can be compared. The marker for no error makes a
// missing refusal show up as a plain mismatch.
std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.description();
    }
    return "(no error)";
}

// ESRCH means that no such process exists. An exited child that nobody has waited for still has an
// entry, so this is true just after it was reaped.
bool reaped(int pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

TEST(Model3HostSessionResolve, ExecutableRules) {
    Model3SessionHarness h;
    const fs::path bundle = executable_directory() / "Supermodel" / "bin" / "supermodel";
    h.setEnv("VESTARI_MODEL3_HOST_EXECUTABLE", "");
    EXPECT_EQ(failure_of([] { Model3HostSession::resolveSupermodel(); }),
              "Supermodel executable was not found at " + bundle.string() + ".");
    // An XML file from the runtime tree is refused with the same message as a missing program,
    // naming the path that was given.
    const fs::path plain = h.tree.path() / "Config" / "Games.xml";
    h.setEnv("VESTARI_MODEL3_HOST_EXECUTABLE", plain.string());
    EXPECT_EQ(failure_of([] { Model3HostSession::resolveSupermodel(); }),
              "Supermodel executable was not found at " + plain.string() + ".");
    // A relative path is reported as written, not joined to the current folder.
    h.setEnv("VESTARI_MODEL3_HOST_EXECUTABLE", "bin/supermodel");
    EXPECT_EQ(failure_of([] { Model3HostSession::resolveSupermodel(); }),
              "Supermodel executable was not found at bin/supermodel.");
    h.setEnv("VESTARI_MODEL3_HOST_EXECUTABLE", h.supermodel().string());
    auto found = Model3HostSession::resolveSupermodel();
    // The root is the folder above bin, and the program for linked play is expected beside
    // supermodel in that same bin.
    EXPECT_EQ(found.root, h.tree.path());
    EXPECT_EQ(found.linkedExecutable, h.tree.path() / "bin" / "ringhost");
    // Both programs are required. With ringhost gone, even building the session fails, before any
    // start.
    fs::remove(h.tree.path() / "bin" / "ringhost");
    EXPECT_EQ(failure_of([&] { h.session(); }),
              "Supermodel executable was not found at " + (h.tree.path() / "bin" / "ringhost").string() + ".");
}

TEST(Model3HostSessionResolve, ChannelsAndCanonicalNames) {
    // The accepted counts are 1, 2 and 4, and a leading plus is allowed, so "+1" gives 1. Other
    // text, such as "3", "two" or "-1", falls back to 2, as does an unset variable.
    const std::pair<std::optional<std::string>, int> channels[] = {
        {"3", 2}, {"two", 2}, {"4", 4}, {"+1", 1}, {"-1", 2}, {"", 2}, {std::nullopt, 2}, {"1", 1}};
    for (const auto& [text, expected] : channels) {
        Model3Environment env;
        if (text) env["VESTARI_MODEL3_AUDIO_CHANNELS"] = *text;
        EXPECT_EQ(Model3HostSession::audioChannelCount(env), expected) << text.value_or("(unset)");
    }
    // The name is the file name without folder and extension, in lower case. The long Daytona name
    // maps to the short one, and a game that needs no canonical name, such as scud, gives an empty
    // result.
    EXPECT_EQ(Model3HostSession::canonicalShortName("/r/Daytona2.zip"), "daytona2");
    EXPECT_EQ(Model3HostSession::canonicalShortName("/r/daytona2poweredition.zip"), "dayto2pe");
    EXPECT_EQ(Model3HostSession::canonicalShortName("/r/dayto2pe.zip"), "dayto2pe");
    EXPECT_EQ(Model3HostSession::canonicalShortName("/r/scud.zip"), std::nullopt);
}

// One launch: the settings that go in, and the exact argument list and display setting the child
// must report.
struct LaunchCase {
    const char* name;
    const char* rom;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::vector<std::pair<std::string, std::string>> defaults;
    // Arguments with {rt} for the runtime folder and {rom} for the ROM; {link} for the link-session folder.
    std::vector<std::string> arguments;
    // Chooses ringhost instead of supermodel as the expected program, and says whether a
    // link-session folder must exist.
    bool linked;
    std::string nativeDisplay;
};

// Fills in folders that differ from run to run. With no link folder, {link} stays in the text, so
// a wrong expectation shows up in the comparison.
std::string expand(std::string text, const fs::path& rt, const fs::path& rom, const std::optional<fs::path>& link) {
    auto replace = [&](const std::string& key, const std::string& value) {
        // The search restarts at the beginning after a replacement, so a value must not contain
        // its own key or the loop would not end.
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, key.size(), value);
    };
    replace("{rt}", rt.string());
    replace("{rom}", rom.string());
    if (link) replace("{link}", link->string());
    return text;
}

TEST(Model3HostSessionLaunch, ArgumentsAndEnvironmentAsTheRuntimeSawThem) {
    const std::vector<std::string> soloTail = {"-no-vsync", "-channels=2", "-show-fps",
                                               "-log-output={rt}/Supermodel.log", "-no-net"};
    // Solo launches share the ROM and the game list at the front. The order of arguments is
    // compared too, so a case with another channel count puts -no-vsync and -channels in its head
    // and passes a shorter tail.
    auto solo = [&](std::vector<std::string> head, std::vector<std::string> tail) {
        std::vector<std::string> args = {"{rom}", "-game-xml-file={rt}/Config/Games.xml"};
        args.insert(args.end(), head.begin(), head.end());
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    };
    const std::string modeKey = "vestari.model3.cabinetNetwork.scud.mode";
    const std::string peerKey = "vestari.model3.cabinetNetwork.scud.peerAddress";
    // Resolution names become sizes: 1440p gives 2560,1440 and 4K gives 3840,2160, with 1920,1080
    // when nothing is stored. Cabinet A passes machine 1, port 1970 and peer port 1971, and
    // cabinet B passes machine 2 with the ports swapped. Native display is asked for in the solo
    // and cabinet A cases, but a linked launch turns it off.
    const std::vector<LaunchCase> cases = {
        {"solo", "scud.zip", {{"VESTARI_MODEL3_NATIVE_DISPLAY", "1"}}, {},
         solo({"-fullscreen", "-res=1920,1080"}, soloTail), false, "1"},
        {"solo, fullscreen 0, 4 channels, 1440p", "scud.zip",
         {{"VESTARI_MODEL3_FULLSCREEN", "0"}, {"VESTARI_MODEL3_AUDIO_CHANNELS", "4"}},
         {{"vestari.model3.nativeResolution", "1440p"}},
         solo({"-res=2560,1440", "-no-vsync", "-channels=4"}, {"-show-fps", "-log-output={rt}/Supermodel.log", "-no-net"}),
         false, "0"},
        {"Virtual-On", "von2o.zip", {{"VESTARI_MODEL3_AUDIO_CHANNELS", "+1"}}, {{"vestari.model3.nativeResolution", "4K"}},
         solo({"-fullscreen", "-res=3840,2160", "-wide-screen", "-no-wide-bg", "-no-white-flash", "-no-vsync",
               "-channels=1"},
              {"-show-fps", "-log-output={rt}/Supermodel.log", "-no-net"}),
         false, "0"},
        {"cabinet A", "scud.zip", {{"VESTARI_MODEL3_NATIVE_DISPLAY", "1"}},
         {{modeKey, "cabinetA"}, {peerKey, "192.168.1.20"}},
         {"{rom}", "{rt}/Config/Games-exact6aca.xml", "{link}", "1", "1970", "1971", "192.168.1.20", "{rt}/Supermodel.log"},
         true, "0"},
        {"cabinet B", "scud.zip", {}, {{modeKey, "cabinetB"}, {peerKey, "10.1.2.3"}},
         {"{rom}", "{rt}/Config/Games-exact6aca.xml", "{link}", "2", "1971", "1970", "10.1.2.3", "{rt}/Supermodel.log"},
         true, "0"},
    };
    for (const auto& c : cases) {
        // A fresh harness per case keeps settings and recorded arguments from leaking into the
        // next one.
        Model3SessionHarness h(c.rom);
        for (const auto& [k, v] : c.env) h.setEnv(k, v);
        for (const auto& [k, v] : c.defaults) h.defaults.set(k, v);
        auto session = h.session();
        session->start();
        std::vector<std::string> expected;
        // Expanded after the start, so that {link} becomes the folder the session named for this
        // launch.
        for (const auto& a : c.arguments) expected.push_back(expand(a, h.runtimeDirectory(), h.rom, session->linkSessionUserDataURL()));
        EXPECT_EQ(h.recorded("arg="), expected) << c.name;
        EXPECT_EQ(h.recorded("program=").at(0), (h.tree.path() / "bin" / (c.linked ? "ringhost" : "supermodel")).string()) << c.name;
        EXPECT_EQ(h.recorded("cwd=").at(0), h.runtimeDirectory().string()) << c.name;
        EXPECT_EQ(h.recordedEnv("VESTARI_MODEL3_SHARED_STATE_PATH"), (h.runtimeDirectory() / "model3-shared-state.mmap").string());
        EXPECT_EQ(h.recordedEnv("VESTARI_MODEL3_NATIVE_DISPLAY"), c.nativeDisplay) << c.name;
        EXPECT_EQ(h.recordedEnv("VESTARI_SUPERMODEL_AUDIO_SILENCE_UNDERRUN"), "1");
        EXPECT_EQ(h.recordedEnv("FAKE_MODEL3_RECORD"), h.recordPath().string()) << "our environment is inherited";
        EXPECT_EQ(session->linkSessionUserDataURL().has_value(), c.linked) << c.name;
        // The network profile is written for solo launches as well. The enabled field differs,
        // while the simulated net board stays on in both.
        const Json profile = json_parse(testing::read_file(h.runtimeDirectory() / "model3-network-profile.json"));
        EXPECT_EQ(profile.at("enabled"), c.linked) << c.name;
        EXPECT_EQ(profile.at("simulateNetBoard"), true);
        // An ordinary launch must leave no ring profile behind.
        EXPECT_FALSE(fs::exists(h.runtimeDirectory() / "model3-ring-profile.json"));
        for (const char* f : {"Config/Games.xml", "Config/Music.xml", "Assets/crosshair.txt", "NVRAM", "Saves", "Analysis"}) {
            EXPECT_TRUE(fs::exists(h.runtimeDirectory() / f)) << f;
        }
        // Copied before stop, so that the path is still at hand to check the folder's removal.
        const auto link = session->linkSessionUserDataURL();
        session->stop();
        if (link) {
            EXPECT_FALSE(fs::exists(*link)) << "stop removes the link-session folder";
        }
    }
}

TEST(Model3HostSessionLaunch, Daytona2SoloRunsInItsPersistentProfileFolder) {
    // The capital letter is deliberate: the NVRAM file below still gets the lower-case name.
    Model3SessionHarness h("Daytona2.zip");
    auto session = h.session();
    const fs::path solo = h.home.path() / ".local/share" / "Vestari" / "Model3Modes" / "Solo";
    EXPECT_EQ(session->soloUserDataURL(), solo);
    // The NVRAM file is in place before start, so the child finds it on its first run.
    EXPECT_EQ(fs::file_size(solo / "NVRAM" / "daytona2.nv"), 131397u);
    session->start();
    // Other games run in the runtime folder. This one has the profile folder as its working folder
    // and takes its game list from there too.
    EXPECT_EQ(h.recorded("cwd=").at(0), solo.string());
    EXPECT_EQ(h.recorded("arg=").at(1), "-game-xml-file=" + (solo / "Config" / "Games.xml").string());
}

class Model3RingSessionTest : public ::testing::Test {
protected:
    Model3SessionHarness h{"lemans24.zip"};
    Model3RingTopology ring = testing::two_member_ring();
    // Puts a complete ring launch into the environment, so it must be called before the session is
    // started. The default member id has spaces around it to show that they are trimmed.
    void useRing(const std::string& member = " m1 ") {
        const std::string hash = Model3ROMIdentity::sha256(h.rom);
        // Members carry the hash of the local ROM as it is now, so the identity check passes
        // unless the file is changed afterwards.
        for (auto& m : ring.members) m.romSHA256 = hash;
        const std::string text = json_write_compact(Json(ring));
        h.setEnv("VESTARI_MODEL3_RING_ROOM_INTERNAL", "1");
        // The topology travels as compact JSON wrapped in base64.
        h.setEnv("VESTARI_MODEL3_RING_TOPOLOGY_BASE64", base64_encode(Bytes(text.begin(), text.end())));
        // The plus sign is accepted on input, and the child receives plain "2".
        h.setEnv("VESTARI_MODEL3_RING_GAME_TYPE", "+2");
        h.setEnv("VESTARI_MODEL3_RING_MEMBER_ID", member);
    }
};

TEST_F(Model3RingSessionTest, RingStartHandsTheLocalMemberToRinghost) {
    // Stands for a profile left by an earlier two-cabinet or solo launch, which a ring start must
    // remove.
    testing::write_file(h.runtimeDirectory() / "model3-network-profile.json", std::string("{}"));
    useRing();
    auto session = h.session();
    session->start();
    const auto link = session->linkSessionUserDataURL();
    ASSERT_TRUE(link);
    // In a ring the machine argument is "0". The local member m1 listens on 1971 and sends to port
    // 1970 at 10.0.0.1.
    const std::vector<std::string> expected = {h.rom.string(), (h.runtimeDirectory() / "Config/Games-exact6aca.xml").string(),
                                               link->string(), "0", "1971", "1970", "10.0.0.1",
                                               (h.runtimeDirectory() / "Supermodel.log").string()};
    EXPECT_EQ(h.recorded("arg="), expected);
    EXPECT_EQ(h.recordedEnv("VESTARI_MODEL3_RING_MEMBER_ID"), "m1");
    EXPECT_EQ(h.recordedEnv("VESTARI_MODEL3_RING_GAME_TYPE"), "2");
    EXPECT_EQ(h.recordedEnv("VESTARI_MODEL3_RING_MODE"), "1");
    EXPECT_EQ(h.recordedEnv("VESTARI_MODEL3_NATIVE_DISPLAY"), "0");
    EXPECT_FALSE(fs::exists(h.runtimeDirectory() / "model3-network-profile.json"));
    const Json persisted = json_parse(testing::read_file(h.runtimeDirectory() / "model3-ring-profile.json"));
    // The stored profile holds the trimmed id and a numeric game type, and its topology must
    // decode to the same ring.
    EXPECT_EQ(persisted.at("localMemberID"), "m1");
    EXPECT_EQ(persisted.at("gameType"), 2);
    EXPECT_EQ(persisted.at("topology").get<Model3RingTopology>(), ring);
    const std::string head = "Upstream Supermodel mmap frame 3 \u00B7 Ring Peer #1 \u2192 10.0.0.1:1970 \u00B7 session "
                             "lemans24-isolated-peer \u00B7 exact-6aca-ring \u00B7 ";
    // The log has no link state yet, so the line shows the ring's size as still awaited.
    EXPECT_EQ(session->diagnosticSummary(3), head + "Waiting for 2-node ring");
    // The log is read at most once per half second, so the clock must move before the missing file
    // is noticed. The wording then changes to one without the node count.
    fs::remove(h.runtimeDirectory() / "Supermodel.log");
    h.clock.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(session->diagnosticSummary(3), head + "Waiting for ring");
    // A ring's line takes three figures from the metrics: exchanges, p95 and disconnect. p95 keeps
    // its text form, 2.500.
    testing::write_file(h.runtimeDirectory() / "Supermodel.log",
                        std::string("VESTARI_MODEL3_NETBOARD_STATE state=ready\n[Info] VESTARI_MODEL3_NETBOARD_METRICS "
                                    "exchanges=10 p50=1.000 p95=2.500 max=3.100 disconnect=0 deferred=1 max_extra=2\n"));
    h.clock.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(session->diagnosticSummary(3),
              head + "Ready \u00B7 2 nodes \u00B7 exchanges 10 \u00B7 p95 2.500 ms \u00B7 disconnect 0");
}

TEST_F(Model3RingSessionTest, RelayMemberRunsNoScriptedInput) {
    // A ring of three whose last member is a relay, which passes data on and has no player.
    ring.members = {ring_member(0, Model3RingNodeRole::playableMaster, 3, 2),
                    ring_member(1, Model3RingNodeRole::playablePeer, 3, 2), ring_member(2, Model3RingNodeRole::relay, 3, 2)};
    useRing("m2");
    // Scripted input is switched on so that the zero word below shows that the relay ignores it.
    h.setEnv("VESTARI_MODEL3_AUTOTEST_INPUT", "1");
    h.setEnv("FAKE_MODEL3_BEHAVIOUR", "never-publish");
    // The child publishes nothing, so without a frame written by hand the start would run into its
    // time-out.
    h.publishFirstFrameByHand();
    // A reference, because the hand is created during the start and this name must see it then.
    auto& hand = h.hand;
    auto session = h.session();
    session->start();
    EXPECT_TRUE(session->isRingRelay());
    EXPECT_EQ(h.recordedEnv("VESTARI_MODEL3_RING_NODE_ROLE"), "3");
    EXPECT_EQ(h.recordedEnv("VESTARI_MODEL3_RING_MEMBER_KIND"), "1");
    // Frame 120 is one where the script writes word 1 on a session that takes input.
    hand->publish(120);
    EXPECT_EQ(session->readFrame().frameIndex, 120u);
    EXPECT_EQ(hand->inputWord(), 0u);
    session->stop();
    // Cleared so that the check after the next load proves a new hand was made for the new
    // mapping.
    hand.reset();

    // The adapter on a relay shows frames and writes no input.
    Model3Core core([&](const fs::path& rom) { return std::make_unique<Model3HostSession>(rom, h.services()); });
    core.load({}, h.rom);
    ASSERT_TRUE(hand && hand->ready());
    ControllerState start;
    start.start = true;
    // On a playable session the start button would send word 2.
    core.setControllerState(start, 0);
    hand->publish(9);
    EXPECT_EQ(core.stepFrame().sourceFrameID, 9u);
    EXPECT_EQ(hand->inputWord(), 0u);
}

TEST_F(Model3RingSessionTest, RingRefusals) {
    // The ring flag alone, with no topology, is an invalid launch profile.
    h.setEnv("VESTARI_MODEL3_RING_ROOM_INTERNAL", "1");
    EXPECT_EQ(failure_of([&] { h.session()->start(); }),
              Model3RingTopologyError(Model3RingTopologyError::Case::invalidLaunchProfile).description());
    // The topology is valid, but m9 is not among its members.
    useRing("m9");
    EXPECT_EQ(failure_of([&] { h.session()->start(); }),
              Model3RingTopologyError(Model3RingTopologyError::Case::localMemberNotFound).description());
    useRing();
    // Rewritten after useRing has taken the hash, so the file no longer matches what the topology
    // says.
    testing::write_file(h.rom, std::string("another dump"));
    EXPECT_EQ(failure_of([&] { h.session()->start(); }),
              Model3RingTopologyError(Model3RingTopologyError::Case::localROMMismatch).description());
    EXPECT_TRUE(h.recorded("arg=").empty()) << "nothing was launched";
}

// Covers both ends of the first-frame wait: a child that stays silent and one that exits early.
// The error must also carry the network line and the child's captured output, so that a failed
// start can be understood from its text.
TEST(Model3HostSessionWait, FirstFrameTimeOutsAndEarlyExit) {
    struct Case {
        const char* behaviour;
        bool cabinet;
        // Zero marks the case in which the child exits, where no waiting time is checked.
        std::chrono::seconds limit;
        std::string prefix;
    } cases[] = {
        {"never-publish", false, std::chrono::seconds(60), "Timed out waiting for an upstream Supermodel frame. Model 3 shared frame is not available at "},
        {"never-publish", true, std::chrono::seconds(120), "Timed out waiting for an upstream Supermodel frame. Model 3 shared frame is not available at "},
        {"die-before-frame", false, std::chrono::seconds(0), "Upstream Supermodel exited before its first frame.\n"},
    };
    for (const auto& c : cases) {
        Model3SessionHarness h;
        h.setEnv("FAKE_MODEL3_BEHAVIOUR", c.behaviour);
        if (c.cabinet) {
            h.defaults.set("vestari.model3.cabinetNetwork.scud.mode", "cabinetA");
            h.defaults.set("vestari.model3.cabinetNetwork.scud.peerAddress", "192.168.1.20");
        }
        auto session = h.session();
        // Time is taken from the manual clock, so limits of 60 and 120 s are checked without
        // waiting that long.
        const Nanoseconds began = h.clock.now();
        const auto [kind, text] = testing::start_failure(*session);
        // Just the beginning is compared, because a path or the child's output follows it.
        EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
        // Solo reports a network line too, with the loopback address as its destination.
        const std::string cabinetLine = c.cabinet ? "Cabinet network: cabinetA, listen 1970, destination 192.168.1.20:1971."
                                                  : "Cabinet network: solo, listen 1970, destination 127.0.0.1:1971.";
        EXPECT_NE(text.find("\n" + cabinetLine + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("fake runtime"), std::string::npos) << "the captured output: " << text;
        if (c.limit.count()) {
            EXPECT_EQ(kind, Model3HostError::Kind::frameTimeout);
            EXPECT_GE(h.clock.now() - began, c.limit);
            // The upper bound catches a wait that runs on past its limit: 60 s must end before 61
            // s.
            EXPECT_LT(h.clock.now() - began, c.limit + std::chrono::seconds(1));
        } else {
            EXPECT_EQ(kind, Model3HostError::Kind::exited);
            EXPECT_NE(text.find("fake runtime failed to load the ROM"), std::string::npos);
        }
    }
}

// A child that ignores SIGTERM must not outlive its session. Stop gives it two seconds on the
// session's clock, then kills it and waits for it.
TEST(Model3HostSessionStop, SigtermIgnoringChildIsKilledAndReaped) {
    Model3SessionHarness h;
    h.setEnv("FAKE_MODEL3_BEHAVIOUR", "ignore-sigterm");
    auto session = h.session();
    session->stop(); // never started: nothing happens
    session->start();
    // Read before stop, which clears the session's own copy.
    const int pid = *session->childProcessID();
    const Nanoseconds began = h.clock.now();
    session->stop();
    EXPECT_GE(h.clock.now() - began, std::chrono::seconds(2));
    EXPECT_TRUE(reaped(pid));
    EXPECT_FALSE(session->childProcessID());
    // A second stop has no child to act on and must do nothing.
    session->stop();
    // Reading after stop is an error that says the runtime has exited, not a repeat of the last
    // frame.
    EXPECT_EQ(failure_of([&] { session->readFrame(); }).rfind("Upstream Supermodel exited.", 0), 0u);
}

// The scripted word depends on the frame number alone, so frames written by hand can jump straight
// to the edges of a press.
TEST(Model3HostSessionFrames, ScriptedInputFollowsTheFrameIndex) {
    Model3SessionHarness h;
    h.setEnv("FAKE_MODEL3_BEHAVIOUR", "never-publish");
    h.setEnv("VESTARI_MODEL3_AUTOTEST_INPUT", "1");
    h.publishFirstFrameByHand();
    auto& hand = h.hand;
    auto session = h.session();
    session->start();
    ASSERT_TRUE(hand && hand->ready());
    // Neighbouring numbers show where a press ends: 183 still gives 2 and 184 gives 0, and 269
    // gives 384, which is 0x180, while 270 gives 0. Frame 720 gives 1 again, as 120 does.
    const std::pair<std::uint64_t, std::uint32_t> cases[] = {{120, 1}, {183, 2}, {184, 0}, {269, 384}, {270, 0}, {720, 1}};
    for (auto [index, word] : cases) {
        hand->publish(index);
        EXPECT_EQ(session->readFrame().frameIndex, index);
        // The word is written while the frame is read, so it is checked after readFrame.
        EXPECT_EQ(hand->inputWord(), word) << index;
    }
    EXPECT_EQ(session->readFrame().frameIndex, 720u) << "no newer frame: the last one again";
}

TEST(Model3HostSessionFrames, SecondStartReadsTheNewChildsFrames) {
    Model3SessionHarness h;
    h.setEnv("FAKE_MODEL3_FPS", "200");
    auto session = h.session();
    session->start();
    std::uint64_t first = 0;
    // The first run must get well ahead, to frame 40 or more, so that the new child's low count
    // can be told apart from an old frame.
    while (first < 40) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        first = session->readFrame().frameIndex;
    }
    // Starting again without a stop replaces the running child, and the wait must not accept a
    // frame the old one left in the mapping.
    session->start();
    const std::uint64_t again = session->readFrame().frameIndex;
    EXPECT_LT(again, first) << "the wait took the earlier run's frame";
    // A loaded machine may hold the new child back: wait for its next frame, generously.
    std::uint64_t later = again;
    for (int i = 0; i < 1000 && later <= again; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        later = session->readFrame().frameIndex;
    }
    EXPECT_GT(later, again) << "frames of the new child reach the session";
}

class Model3StatusLineTest : public ::testing::Test {
protected:
    // Declared before the session, so that the session is destroyed first, while the harness it
    // uses still exists.
    Model3SessionHarness h;
    std::unique_ptr<Model3HostSession> session;
    void startCabinetA() {
        h.defaults.set("vestari.model3.cabinetNetwork.scud.mode", "cabinetA");
        h.defaults.set("vestari.model3.cabinetNetwork.scud.peerAddress", "192.168.1.20");
        session = h.session();
        session->start();
    }
    // Replaces the whole log, then moves the clock by the half second after which the session
    // reads it again. Without that step the previous state would be returned.
    std::string statusAfterLog(const std::string& log) {
        testing::write_file(h.runtimeDirectory() / "Supermodel.log", log);
        h.clock.advance(std::chrono::milliseconds(500));
        return session->diagnosticSummary(42);
    }
};

TEST_F(Model3StatusLineTest, ReadyScudCabinetAFromTheRuntimeLogReadOncePerHalfSecond) {
    // The child copies this script into its log, so the file and its variable must be ready before
    // the start.
    testing::write_file(h.home.path() / "script.txt",
                        std::string("[Info] VESTARI_MODEL3_NETBOARD_STATE state=ready native_state=3 connected=1\n"
                                    "[Info] VESTARI_MODEL3_NETBOARD_METRICS exchanges=10 p50=1.000 p95=2.500 max=3.100 "
                                    "disconnect=0 deferred=1 max_extra=2\n"));
    h.setEnv("FAKE_MODEL3_LOG_SCRIPT", (h.home.path() / "script.txt").string());
    startCabinetA();
    const fs::path log = h.runtimeDirectory() / "Supermodel.log";
    // Waits up to 500 × 10 ms for the child to write the metrics. These reads do not go through
    // the harness's file counter, so the count below is unaffected.
    for (int i = 0; i < 500 && testing::read_text(log).find("METRICS") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The two-cabinet line shows more figures than a ring's. p50 is left out, and the QoS numbers
    // are 0 because the log does not give them.
    const std::string expected =
        "Upstream Supermodel mmap frame 42 \u00B7 Create Match \u2192 192.168.1.20:1971 \u00B7 session scud-isolated-master "
        "\u00B7 exact-6aca \u00B7 Ready \u00B7 exchanges 10 \u00B7 p95 2.500 ms \u00B7 max 3.100 ms \u00B7 disconnect 0 "
        "\u00B7 deferred 1 \u00B7 max-extra 2 \u00B7 QoS 0/0/0";
    const auto reads = h.files.callCount("readFile");
    EXPECT_EQ(session->diagnosticSummary(42), expected);
    // The frame number is fresh in each call, while the link state comes from the earlier read.
    // The 34 characters are the text up to and including the space after 43.
    EXPECT_EQ(session->diagnosticSummary(43).substr(0, 34), "Upstream Supermodel mmap frame 43 ");
    // Two calls with the clock standing still cost one read, and the next read comes after 500 ms.
    EXPECT_EQ(h.files.callCount("readFile"), reads + 1);
    h.clock.advance(std::chrono::milliseconds(500));
    session->diagnosticSummary(44);
    EXPECT_EQ(h.files.callCount("readFile"), reads + 2);
}

TEST_F(Model3StatusLineTest, LinkStatesFromTheLog) {
    startCabinetA();
    const std::string head = "Upstream Supermodel mmap frame 42 \u00B7 Create Match \u2192 192.168.1.20:1971 \u00B7 session "
                             "scud-isolated-master \u00B7 exact-6aca \u00B7 ";
    const std::string ready = "VESTARI_MODEL3_NETBOARD_STATE state=ready\n";
    const std::string down = "VESTARI_MODEL3_NETBOARD_STATE state=disconnected\n";
    // The last state line decides, and so does the last metrics line: exchanges 1 and then 7 gives
    // 7. U+2028 ends the value before it, and a bare carriage return separates lines. Pairs
    // without a key or a value are skipped. A missing p95 or max shows as a dash and missing
    // counts as 0. Bytes that are not UTF-8 discard the whole log, even a ready state ahead of
    // them.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Waiting for peer"},
        {ready + down, "Disconnected \u2014 check peer role/IP and matching ROM/runtime"},
        {down + ready, "Ready \u00B7 2 machines"},
        {ready + "x VESTARI_MODEL3_NETBOARD_METRICS exchanges=5 max=1.0\u2028tail",
         "Ready \u00B7 exchanges 5 \u00B7 p95 \u2014 ms \u00B7 max 1.0 ms \u00B7 disconnect 0 \u00B7 deferred 0 \u00B7 max-extra 0 \u00B7 QoS 0/0/0"},
        {ready + "VESTARI_MODEL3_NETBOARD_METRICS exchanges=1\rVESTARI_MODEL3_NETBOARD_METRICS exchanges=7 p95=1.5 =x y=\r\n",
         "Ready \u00B7 exchanges 7 \u00B7 p95 1.5 ms \u00B7 max \u2014 ms \u00B7 disconnect 0 \u00B7 deferred 0 \u00B7 max-extra 0 \u00B7 QoS 0/0/0"},
        {ready + "\xFF\xFE not UTF-8", "Waiting for peer"},
    };
    for (const auto& [log, tail] : cases) EXPECT_EQ(statusAfterLog(log), head + tail) << log;
}

// Solo play has no link to report, so its line is built without touching the log, however often it
// is asked for.
TEST(Model3StatusLine, SoloNeverReadsTheLog) {
    Model3SessionHarness h;
    auto session = h.session();
    session->start();
    // Counted after the start, so that reads made while launching do not matter.
    const auto reads = h.files.callCount("readFile");
    EXPECT_EQ(session->diagnosticSummary(7), "Upstream Supermodel mmap frame 7 \u00B7 NetBoard Solo");
    EXPECT_EQ(h.files.callCount("readFile"), reads);
}

} // namespace
} // namespace vestari
