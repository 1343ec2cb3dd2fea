// The ringhost program itself: argument and environment checks, configuration-only runs,
// and the plain refusal to run a game without the Model 3 core.
#include <gtest/gtest.h>

#include "ringhost/RinghostTestSupport.h"

using namespace vestari::testing;

namespace {

// The names run() passes with each launch, beside the values a test sets: every key of
// ring_environment(), plus the config-only switch, the machine library and the shared state path.
// Several tests depend on a variable being absent, such as the legacy run that must end with 65
// for want of a shared state path, so a new variable that the host reads belongs here too.
const std::vector<std::string> kRingVariables = {
    "VESTARI_MODEL3_RING_MODE", "VESTARI_MODEL3_CONFIG_ONLY", "VESTARI_MODEL3_MACHINE_LIBRARY", "VESTARI_MODEL3_SHARED_STATE_PATH",
    "VESTARI_MODEL3_RING_ROOM_INTERNAL", "VESTARI_MODEL3_RING_PROTOCOL_VERSION", "VESTARI_MODEL3_RING_GAME_TYPE",
    "VESTARI_MODEL3_RING_NODE_ROLE", "VESTARI_MODEL3_RING_MEMBER_KIND", "VESTARI_MODEL3_RING_ORDINAL",
    "VESTARI_MODEL3_RING_TOTAL_MEMBERS", "VESTARI_MODEL3_RING_PLAYABLE_MEMBERS", "VESTARI_MODEL3_RING_PORT_IN",
    "VESTARI_MODEL3_RING_PORT_OUT", "VESTARI_MODEL3_RING_ADDRESS_OUT", "VESTARI_MODEL3_RING_ROOM_ID",
    "VESTARI_MODEL3_RING_MEMBER_ID", "VESTARI_MODEL3_RING_ROM_SHA256", "VESTARI_MODEL3_RING_RUNTIME_GUID"};

// A complete set the host accepts, for a relay at ordinal 2 of three members, two of them
// playable. Tests copy it and change one entry, so a refusal can be put down to that entry. Its
// ports, 2002 and 2000, differ from the 1970 and 1971 of args(), which lets RingRuns see that ring
// mode takes them from here.
std::map<std::string, std::string> ring_environment() {
    return {{"VESTARI_MODEL3_RING_MODE", "1"},
            {"VESTARI_MODEL3_RING_ROOM_INTERNAL", "1"},
            {"VESTARI_MODEL3_RING_PROTOCOL_VERSION", "1"},
            {"VESTARI_MODEL3_RING_GAME_TYPE", "2"},
            {"VESTARI_MODEL3_RING_NODE_ROLE", "3"},
            {"VESTARI_MODEL3_RING_MEMBER_KIND", "1"},
            {"VESTARI_MODEL3_RING_ORDINAL", "2"},
            {"VESTARI_MODEL3_RING_TOTAL_MEMBERS", "3"},
            {"VESTARI_MODEL3_RING_PLAYABLE_MEMBERS", "2"},
            {"VESTARI_MODEL3_RING_PORT_IN", "2002"},
            {"VESTARI_MODEL3_RING_PORT_OUT", "2000"},
            {"VESTARI_MODEL3_RING_ADDRESS_OUT", "127.0.0.1"},
            {"VESTARI_MODEL3_RING_ROOM_ID", "room"},
            {"VESTARI_MODEL3_RING_MEMBER_ID", "relay-1"},
            {"VESTARI_MODEL3_RING_ROM_SHA256", std::string(64, 'b')},
            {"VESTARI_MODEL3_RING_RUNTIME_GUID", "12345678-9abc-def0-1234-56789abcdef0"}};
}

// Each run is a real process judged from outside, by exit status, stderr and log file. The status
// tells how far the start got: 64 for arguments or environment values, 65 for the missing shared
// state path, 66 for the board's configuration, 68 for the runtime start.
class HostEntryTest : public ::testing::Test {
protected:
    // Must stay above logPath, whose initializer uses it: members are initialized in the order of
    // their declaration.
    TempDir dir;
    std::string logPath = (dir / "host.log").string();

    // The eight arguments in the order of the usage line. Role and ports are strings so that a
    // test can pass values that are no numbers or out of range; the default ports are valid and
    // distinct.
    std::vector<std::string> args(const std::string& role, const std::string& in = "1970",
                                  const std::string& out = "1971") {
        return {"game.zip", "Games.xml", dir.path().string(), role, in, out, "127.0.0.1", logPath};
    }
    struct Run {
        int status;
        std::string err;
        // Empty as well when the host ended without creating its log.
        std::string log;
    };
    Run run(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {}) {
        // A test may run the host several times with the same log path; without this, lines of an
        // earlier run could satisfy the next check. Removing a file that does not exist is no
        // error.
        std::filesystem::remove(logPath);
        ChildProcess child(RINGHOST_EXECUTABLE, arguments, environment, dir / "child", kRingVariables);
        // The wait comes before stderr and the log are read, so both hold all that the process
        // wrote.
        const int status = child.wait();
        return {status, child.err(), std::filesystem::exists(logPath) ? read_text(logPath) : std::string()};
    }
};

TEST_F(HostEntryTest, CommandLineChecks) {
    auto seven = args("1");
    seven.pop_back();
    Run r = run(seven);
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("usage: "), std::string::npos);
    EXPECT_NE(r.err.find(" ROM Games.xml user-data role port-in port-out peer log\n"), std::string::npos);
    EXPECT_TRUE(r.log.empty());

    auto nine = args("1");
    nine.push_back("extra");
    EXPECT_EQ(run(nine).status, 64);

    // A role that is no number has its own message and never reaches the check of roles and ports.
    r = run(args("x1"));
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("invalid role: x1\n"), std::string::npos);

    const std::string requirement =
        "linked host requires legacy role 1/2, or role 0 with the explicit ring gate, and valid ports\n";
    // One refusal covers four cases: role 0 without ring mode, a port one above 65535, port 0, and
    // a role beyond 2.
    for (const auto& a : {args("0"), args("1", "1970", "65536"), args("2", "1970", "0"), args("3")}) {
        r = run(a);
        EXPECT_EQ(r.status, 64);
        EXPECT_NE(r.err.find(requirement), std::string::npos);
    }
    EXPECT_EQ(run(args("1"), {{"VESTARI_MODEL3_RING_MODE", "1"}}).status, 64) << "ring mode needs role 0";
    // Only the exact value "1" opens ring mode. These two begin with 1 as well, yet leave the host
    // in legacy mode, where role 0 is refused.
    for (const char* notRing : {"1 ", "11"}) {
        r = run(args("0"), {{"VESTARI_MODEL3_RING_MODE", notRing}});
        EXPECT_EQ(r.status, 64) << "still legacy mode";
    }
}

TEST_F(HostEntryTest, LegacyRuns) {
    // A configuration-only run ends with 0 before the runtime starts, and needs no shared state
    // path, unlike the full run below.
    Run r = run(args("1"), {{"VESTARI_MODEL3_CONFIG_ONLY", "1"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.log.find("[Info] VESTARI_MODEL3_EXACT_SOURCE tarnix="), std::string::npos);
    EXPECT_NE(r.log.find(" ppc=50 mode=legacy role=1\n"), std::string::npos);
    EXPECT_NE(r.log.find("[Info] VESTARI_MODEL3_LEGACY_CONFIG_ONLY_OK Cabinet A configured; runtime not started"),
              std::string::npos);

    r = run(args("2"));
    EXPECT_EQ(r.status, 65);
    EXPECT_NE(r.log.find("[Error] VESTARI_MODEL3_SHARED_STATE_PATH is required"), std::string::npos);

    // Each port is valid alone, so the command line check lets them through; that they are equal
    // is found when the board is configured, hence 66 and not 64.
    r = run(args("2", "1970", "1970"), {{"VESTARI_MODEL3_SHARED_STATE_PATH", (dir / "map").string()}});
    EXPECT_EQ(r.status, 66);
    EXPECT_NE(r.log.find("[Error] NetBoard configure failed: Linked NetBoard ports must be distinct values from 1 to 65535"),
              std::string::npos);

    r = run(args("2"), {{"VESTARI_MODEL3_SHARED_STATE_PATH", (dir / "map").string()}});
    EXPECT_EQ(r.status, 68);
    EXPECT_NE(r.log.find("[Error] runtime start failed: the Model 3 emulator is not part of this build"),
              std::string::npos);
    // The reason must reach stderr as well as the log.
    EXPECT_NE(r.err.find("the Model 3 emulator is not part of this build"), std::string::npos);
}

TEST_F(HostEntryTest, RingRuns) {
    auto environment = ring_environment();
    environment["VESTARI_MODEL3_CONFIG_ONLY"] = "1";
    Run r = run(args("0"), environment);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.log.find("[Info] VESTARI_MODEL3_RING_HOST member=relay-1 ordinal=2 role=3 kind=1 expected=3/2 "
                         "listen=2002 next=127.0.0.1:2000"),
              std::string::npos);
    EXPECT_NE(r.log.find("[Info] VESTARI_MODEL3_RING_CONFIG_ONLY_OK Ring configured: room=room member=relay-1"),
              std::string::npos);

    // From here the runs go on to the runtime start. The copies made below inherit both changes,
    // so 68 is where they would end without their one bad entry.
    environment.erase("VESTARI_MODEL3_CONFIG_ONLY");
    environment["VESTARI_MODEL3_SHARED_STATE_PATH"] = (dir / "map").string();
    r = run(args("0"), environment);
    EXPECT_EQ(r.status, 68);
    EXPECT_NE(r.log.find("[Info] VESTARI_MODEL3_RING_RELAY_HEADLESS local_player_input=disabled"), std::string::npos);

    auto gate = environment;
    // A closed gate and a missing one fail at different stages: "0" is read and then refused by
    // the configuration, with 66 and the reason in the log, while the absent variable already ends
    // the environment check with 64 and a line on stderr.
    gate["VESTARI_MODEL3_RING_ROOM_INTERNAL"] = "0";
    r = run(args("0"), gate);
    EXPECT_EQ(r.status, 66);
    EXPECT_NE(r.log.find("[Error] Ring mode requires the internal product gate\n[Error] NetBoard configure failed: "),
              std::string::npos);
    gate.erase("VESTARI_MODEL3_RING_ROOM_INTERNAL");
    r = run(args("0"), gate);
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("missing required environment: VESTARI_MODEL3_RING_ROOM_INTERNAL\n"), std::string::npos);

    auto typeOne = environment;
    // Type 1 is a readable number, so it passes the parsing and is refused with 66 by the
    // configuration.
    typeOne["VESTARI_MODEL3_RING_GAME_TYPE"] = "1";
    r = run(args("0"), typeOne);
    EXPECT_EQ(r.status, 66);
    EXPECT_NE(r.log.find("[Error] Ring member kind, node role, or game type is invalid"), std::string::npos);

    auto badNumber = environment;
    // The whole text must be a number: reading only its leading digits would give 2, the valid
    // ordinal.
    badNumber["VESTARI_MODEL3_RING_ORDINAL"] = "2x";
    r = run(args("0"), badNumber);
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("invalid VESTARI_MODEL3_RING_ORDINAL: 2x\n"), std::string::npos);

    auto missing = environment;
    missing.erase("VESTARI_MODEL3_RING_MEMBER_ID");
    EXPECT_EQ(run(args("0"), missing).status, 64);
}

} // namespace
