/*
 * Checks the C calls that configure a simulated NetBoard link, either between cabinets or as one
 * member of a ring, and the step that turns an accepted setup into board keys. Configuration,
 * status and runtime view are shared by the whole process, so the fixture resets them before each
 * of its tests. Two tables pair inputs with result codes, then further tests cover a running
 * runtime, a held runtime lock and command-line roles. The last test needs no fixture and checks
 * the record layouts.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <future>
#include <thread>
#include <string>

#include "ringhost/NetBoardConfiguration.h"

using namespace vestari;

namespace {

// Holds a valid relay record that tests break one field at a time. The record keeps bare pointers
// into sha and guid, so those strings must live as long as it does and must not be reassigned
// after SetUp.
class NetBoardConfigurationTest : public ::testing::Test {
protected:
    std::string sha = std::string(64, 'a');
    std::string guid = "12345678-9abc-def0-1234-56789abcdef0";
    model3_angle_runtime_ring_config ring{};

    // The view is cleared first because a configure call returns 1 and changes nothing while the
    // view says the runtime is running, which would defeat the reset on the next line.
    void SetUp() override {
        netboard_set_runtime_view({});
        model3_angle_runtime_configure_netboard(0, 1, 0, 0, 0, nullptr);
        ring.struct_size = sizeof ring;
        ring.abi_version = 1;
        ring.room_protocol_version = 1;
        // These values must agree with each other: three members with two playable leave one place
        // for the relay, and ordinal 2 fits a total of 3 where ordinal 3 is refused.
        ring.game_type = 2;
        ring.node_role = 3;
        ring.member_kind = 1;
        ring.ordinal = 2;
        ring.expected_total_members = 3;
        ring.expected_playable_members = 2;
        ring.port_in = 2000;
        ring.port_out = 2001;
        ring.address_out = "10.0.0.2";
        ring.room_id = "room";
        ring.member_id = "relay";
        ring.rom_sha256 = sha.c_str();
        ring.runtime_guid = guid.c_str();
    }
    void TearDown() override { netboard_set_runtime_view({}); }
};

TEST_F(NetBoardConfigurationTest, LegacyLinkTable) {
    struct Case {
        int enabled, simulated;
        std::uint32_t role, in, out;
        const char* peer;
        int result;
        const char* detail;
    };
    // Role 0 needs equal ports, while roles 1 and 2 need different ones. The disabled row passes
    // role 9, zero ports and a null peer and still returns 0, so those arguments do not matter
    // when the link is off. It must stay last, since the checks after the loop read the state it
    // leaves.
    const Case cases[] = {
        {1, 1, 0, 1970, 1970, "127.0.0.1", 0, "Solo loopback NetBoard configured; runtime not started"},
        {1, 1, 0, 1970, 1971, "127.0.0.1", 5, "NetBoard requires Cabinet A/B or a local Solo loopback"},
        {1, 0, 1, 1970, 1971, "127.0.0.1", 2, "Only simulated NetBoard is enabled for this mobile proof"},
        {1, 1, 1, 1970, 1970, "127.0.0.1", 3, "Linked NetBoard ports must be distinct values from 1 to 65535"},
        {1, 1, 2, 0, 1971, "127.0.0.1", 3, "Linked NetBoard ports must be distinct values from 1 to 65535"},
        {1, 1, 1, 1970, 65536, "127.0.0.1", 3, "Linked NetBoard ports must be distinct values from 1 to 65535"},
        {1, 1, 1, 1970, 1971, "peer.local", 4, "NetBoard peer must be a direct IPv4 address"},
        {1, 1, 1, 1970, 1971, "", 4, "NetBoard peer must be a direct IPv4 address"},
        {1, 1, 1, 1970, 1971, "192.168.1.20", 0, "Cabinet A configured; runtime not started"},
        {1, 1, 2, 1970, 1971, "192.168.1.20", 0, "Cabinet B configured; runtime not started"},
        {0, 0, 9, 0, 0, nullptr, 0, "NetBoard disabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        EXPECT_EQ(model3_angle_runtime_configure_netboard(c.enabled, c.simulated, c.role, c.in, c.out, c.peer),
                  c.result);
        EXPECT_STREQ(model3_angle_runtime_netboard_status_detail(), c.detail);
        // A refused call reports an error even if its enabled argument was 1; only a result of 0
        // lets that argument choose between configured and disabled.
        EXPECT_EQ(model3_angle_runtime_netboard_status(),
                  c.result != 0 ? kLinkStatusError : c.enabled ? kLinkStatusConfigured : kLinkStatusDisabled);
    }
    EXPECT_FALSE(netboard_configuration().enabled) << "disabling resets to the defaults";
    EXPECT_EQ(netboard_configuration().portIn, 1970u);
}

TEST_F(NetBoardConfigurationTest, RingRecordTable) {
    EXPECT_EQ(model3_angle_runtime_configure_netboard_ring(&ring), 0);
    EXPECT_STREQ(model3_angle_runtime_netboard_status_detail(),
                 "Ring configured: room=room member=relay ordinal=2 kind=relay role=3 expected=3/2 "
                 "listen=0.0.0.0:2000 next=10.0.0.2:2001");
    EXPECT_TRUE(netboard_configuration().ring);
    EXPECT_EQ(netboard_configuration().nodeRole, 3u);

    // The changes are lambdas without captures, so they convert to plain function pointers. The
    // text they assign is made of literals, which outlive the record.
    struct Case {
        const char* name;
        void (*change)(model3_angle_runtime_ring_config&);
        int result;
    };
    // The relay row with all members playable also moves ordinal to 1, which fits a total of 2, so
    // the counts alone cause the 9. The misplaced-hyphen guid is still 36 characters long, so a
    // length check by itself would let it through.
    const Case cases[] = {
        {"size 87", [](auto& r) { r.struct_size = 87; }, 6},
        {"abi", [](auto& r) { r.abi_version = 2; }, 7},
        {"game type", [](auto& r) { r.game_type = 3; }, 7},
        {"relay in type 1", [](auto& r) { r.game_type = 1; }, 8},
        {"relay kind", [](auto& r) { r.member_kind = 0; }, 8},
        {"role 4", [](auto& r) { r.node_role = 4; }, 8},
        {"relay with all playable", [](auto& r) { r.expected_total_members = 2, r.expected_playable_members = 2, r.ordinal = 1; }, 9},
        {"ordinal", [](auto& r) { r.ordinal = 3; }, 9},
        {"port", [](auto& r) { r.port_out = 0; }, 3},
        {"equal ports allowed", [](auto& r) { r.port_out = 2000; }, 0},
        {"next hop", [](auto& r) { r.address_out = "1.2.3"; }, 4},
        {"room", [](auto& r) { r.room_id = ""; }, 10},
        {"sha", [](auto& r) { r.rom_sha256 = "abc"; }, 10},
        {"guid hyphen at 7", [](auto& r) { r.runtime_guid = "1234567-89abc-def0-1234-56789abcdef0"; }, 10},
        {"guid upper case", [](auto& r) { r.runtime_guid = "12345678-9ABC-DEF0-1234-56789ABCDEF0"; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called by hand to undo the previous row's change; otherwise faults would pile up and a
        // row could return an earlier row's code.
        SetUp();
        c.change(ring);
        EXPECT_EQ(model3_angle_runtime_configure_netboard_ring(&ring), c.result);
    }
    SetUp();
    ring.game_type = 1;
    model3_angle_runtime_configure_netboard_ring(&ring);
    EXPECT_STREQ(model3_angle_runtime_netboard_status_detail(), "Relay/satellite is not valid for a Type-1 NetBoard game");
    EXPECT_EQ(model3_angle_runtime_configure_netboard_ring(nullptr), 6);
}

TEST_F(NetBoardConfigurationTest, ConfigurationWaitsForTheRuntimeToStop) {
    ASSERT_EQ(model3_angle_runtime_configure_netboard(1, 1, 1, 1970, 1971, "127.0.0.1"), 0);
    netboard_set_runtime_view({true, false, nullptr});
    EXPECT_EQ(model3_angle_runtime_configure_netboard(1, 1, 2, 1980, 1981, "127.0.0.1"), 1);
    EXPECT_EQ(model3_angle_runtime_configure_netboard_ring(&ring), 1);
    EXPECT_EQ(netboard_configuration().linkRole, 1u) << "the running configuration stays";
    EXPECT_EQ(netboard_configuration().portIn, 1970u);
}

TEST_F(NetBoardConfigurationTest, StatusNeverWaitsForTheRuntimeLock) {
    ASSERT_EQ(model3_angle_runtime_configure_netboard(1, 1, 1, 1970, 1971, "127.0.0.1"), 0);
    // One promise shows that the lock is held before the query starts, the other keeps it held
    // until the query has been timed. The holder is a separate thread because a recursive mutex
    // lets its owner lock it again.
    std::promise<void> locked, release;
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> lock(runtime_api_mutex());
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    // Asked from another thread, so that a query that waited for the lock fails here instead of hanging.
    auto asked = std::async(std::launch::async, [] {
        return std::make_pair(std::string(model3_angle_runtime_netboard_status_detail()),
                              model3_angle_runtime_netboard_status());
    });
    const bool answered = asked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Release and join come before the assertion, which leaves the function on failure: destroying
    // a joinable thread ends the process, and the future's destructor would wait for a blocked
    // query.
    release.set_value();
    holder.join();
    ASSERT_TRUE(answered) << "the status queries waited for the runtime lock";
    const auto [detail, status] = asked.get();
    // While the lock is held the text is a general waiting message, though the status value is
    // still the configured one. The stored text comes back once the lock is free.
    EXPECT_EQ(detail, "NetBoard waiting for a complete peer frame");
    EXPECT_EQ(status, kLinkStatusConfigured);
    EXPECT_STREQ(model3_angle_runtime_netboard_status_detail(), "Cabinet A configured; runtime not started");
}

TEST_F(NetBoardConfigurationTest, ApplyWritesTheBoardKeys) {
    ASSERT_EQ(model3_angle_runtime_configure_netboard_ring(&ring), 0);
    ConfigTree config;
    auto applied = ApplyRuntimeNetBoardConfiguration(config, "lemans24", {"ringhost"});
    EXPECT_TRUE(config.boolean("Network"));
    EXPECT_TRUE(config.boolean("SimulateNet"));
    EXPECT_EQ(config.u32("VestariLinkRole"), 0u);
    EXPECT_EQ(config.u32("VestariNetNodeRole"), 3u);
    EXPECT_EQ(config.u32("PortIn"), 2000u);
    EXPECT_EQ(config.u32("PortOut"), 2001u);
    EXPECT_EQ(config.text("AddressOut"), "10.0.0.2");
    EXPECT_EQ(config.u32("VestariRingExpectedTotalMembers"), 3u);
    EXPECT_EQ(config.u32("VestariRingExpectedPlayableMembers"), 2u);
    ASSERT_TRUE(applied.lemansCommMode);
    EXPECT_EQ(*applied.lemansCommMode, 2u);

    // A second setup with a fresh tree shows that the ring's total of 3 does not carry over, and
    // that node role 1 from the command line is used although the link role is 2.
    model3_angle_runtime_configure_netboard(1, 1, 2, 1970, 1971, "127.0.0.1");
    ConfigTree legacy;
    applied = ApplyRuntimeNetBoardConfiguration(legacy, "skichamp", {"ringhost", "-vestari-net-node-role=1"});
    EXPECT_EQ(applied.nodeRole, 1u);
    EXPECT_TRUE(legacy.boolean("ForceFeedback"));
    EXPECT_EQ(legacy.u32("VestariRingExpectedTotalMembers"), 0u);
    EXPECT_FALSE(applied.lemansCommMode);

    // The value may follow as its own argument or after an equals sign. An unaccepted number such
    // as 7 gives 0, while a missing value gives no result at all.
    EXPECT_EQ(ParseRuntimeNetBoardNodeRoleArgument({"ringhost", "-vestari-net-node-role", "2"}), 2u);
    EXPECT_EQ(ParseRuntimeNetBoardNodeRoleArgument({"ringhost", "-vestari-net-node-role=7"}), 0u);
    EXPECT_EQ(ParseRuntimeNetBoardNodeRoleArgument({"ringhost", "-vestari-net-node-role"}), std::nullopt);
    EXPECT_EQ(ParseRuntimeNetBoardNodeRoleArgument({"-vestari-net-node-role=2"}), std::nullopt) << "program name";
}

TEST(NetBoardRecordsTest, StatsRecordIsFilledFromTheGetters) {
    model3_angle_runtime_netboard_stats stats;
    // Filling with 0xFF makes a field the copy leaves unwritten show up as nonzero in the qos
    // check.
    std::memset(&stats, 0xFF, sizeof stats);
    EXPECT_EQ(model3_angle_runtime_copy_netboard_stats(nullptr), 1);
    EXPECT_EQ(model3_angle_runtime_copy_netboard_stats(&stats), 0);
    EXPECT_EQ(stats.qos[0] | stats.qos[1] | stats.qos[2], 0u);
    // Fixed offsets catch a field added or moved ahead of these two, which would break callers
    // built against the old layout.
    EXPECT_EQ(offsetof(model3_angle_runtime_netboard_stats, exchange_last_ms), 256u);
    EXPECT_EQ(offsetof(model3_angle_runtime_ring_config, address_out), 48u);
}

} // namespace
