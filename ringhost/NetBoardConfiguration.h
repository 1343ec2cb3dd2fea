#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ringhost/ConfigTree.h"
#include "ringhost/INetBoard.h"

extern "C" {

// A ring member's description, as the application hands it over.
struct model3_angle_runtime_ring_config {
    std::uint32_t struct_size;
    std::uint32_t abi_version;
    std::uint32_t room_protocol_version;
    std::uint32_t game_type;
    std::uint32_t node_role;
    std::uint32_t member_kind;
    std::uint32_t ordinal;
    std::uint32_t expected_total_members;
    std::uint32_t expected_playable_members;
    std::uint32_t port_in;
    std::uint32_t port_out;
    const char* address_out;
    const char* room_id;
    const char* member_id;
    const char* rom_sha256;
    const char* runtime_guid;
};

struct model3_angle_runtime_netboard_stats {
    std::uint32_t state;
    std::uint32_t connected;
    std::uint32_t machines;
    std::uint32_t status0;
    std::uint32_t status1;
    std::uint32_t segment_size;
    std::uint32_t ready_transitions;
    std::uint32_t resets;
    std::uint64_t exchanges;
    std::uint32_t exchange_window_samples;
    std::uint32_t disconnects;
    std::uint64_t deferred_frames;
    std::uint32_t current_deferred_frames;
    std::uint32_t max_consecutive_deferred_frames;
    std::uint64_t segment_sample_exchange;
    std::uint32_t segment_sample_comm_machines;
    std::uint32_t segment_sample_comm_index;
    std::uint32_t segment_hash[4];
    std::uint32_t segment_nonzero[4];
    std::uint8_t segment0_prefix[64];
    std::uint8_t segment1_prefix[64];
    std::uint32_t qos[3];
    double exchange_last_ms;
    double exchange_average_ms;
    double exchange_median_ms;
    double exchange_p95_ms;
    double exchange_max_ms;
    double send_average_ms;
    double send_median_ms;
    double send_p95_ms;
    double send_max_ms;
    double receive_average_ms;
    double receive_median_ms;
    double receive_p95_ms;
    double receive_max_ms;
};

int model3_angle_runtime_configure_netboard(int enabled, int simulated, std::uint32_t link_role,
                                            std::uint32_t port_in, std::uint32_t port_out, const char* peer);
int model3_angle_runtime_configure_netboard_ring(const model3_angle_runtime_ring_config* record);
int model3_angle_runtime_netboard_status(void);
const char* model3_angle_runtime_netboard_status_detail(void);
int model3_angle_runtime_copy_netboard_stats(model3_angle_runtime_netboard_stats* record);
}

static_assert(sizeof(model3_angle_runtime_ring_config) == 88, "ring record is 88 bytes");
static_assert(sizeof(model3_angle_runtime_netboard_stats) == 360, "link statistics record is 360 bytes");

namespace vestari {

// Link status codes.
enum : int {
    kLinkStatusDisabled = 0,
    kLinkStatusConfigured = 1,
    kLinkStatusConnecting = 2,
    kLinkStatusReady = 3,
    kLinkStatusError = 4,
    kLinkStatusDisconnected = 5,
};

// How this machine takes part in a link; one per process.
struct RuntimeNetBoardConfiguration {
    bool enabled = false;
    bool simulated = true;
    std::uint32_t linkRole = 0;
    std::uint32_t nodeRole = 0;
    std::uint32_t portIn = 1970;
    std::uint32_t portOut = 1971;
    std::string addressOut = "127.0.0.1";
    bool ring = false;
    std::uint32_t roomProtocolVersion = 0;
    std::uint32_t gameType = 0;
    std::uint32_t memberKind = 0;
    std::uint32_t ordinal = 0;
    std::uint32_t expectedTotalMembers = 0;
    std::uint32_t expectedPlayableMembers = 0;
    std::string roomId;
    std::string memberId;
    std::string romSHA256;
    std::string runtimeGUID;
};

// The runtime API's lock; the status calls only try it.
std::recursive_mutex& runtime_api_mutex();

// What the runtime tells the link status about itself: whether it is started, and whether a
// host with a core exists (and, when the core has a link board, whether that board runs).
struct NetBoardRuntimeView {
    bool started = false;
    bool hostAndCore = false;
    INetBoard* board = nullptr; // the core's link board, when it has one
};
void netboard_set_runtime_view(const NetBoardRuntimeView& view);
// Sets the stored link status and detail (the runtime's start and failures use it).
void netboard_set_status(int status, const std::string& detail);

RuntimeNetBoardConfiguration netboard_configuration();

bool IsRuntimeNetBoardHexString(const std::string& text);
bool IsRuntimeNetBoardCompatibilityGUID(const std::string& text);
bool IsRuntimeNetBoardIPv4(const char* text);

// Value of "-vestari-net-node-role" among the process's arguments (after the program name);
// nullopt when absent. An invalid value is logged and gives 0.
std::optional<std::uint32_t> ParseRuntimeNetBoardNodeRoleArgument(const std::vector<std::string>& arguments);

// Where Le Mans 24 keeps its ring communication mode in its "crom" region.
inline constexpr std::uint32_t kLemansCommModeOffset = 0xD8C4C;

struct AppliedNetBoardConfiguration {
    std::uint32_t nodeRole = 0;
    // Le Mans 24 in a ring: the communication mode patched at crom 0xD8C4C.
    std::optional<std::uint64_t> lemansCommMode;
};

// Writes the link configuration into a machine's configuration tree as a game loads.
AppliedNetBoardConfiguration ApplyRuntimeNetBoardConfiguration(ConfigTree& config, const std::string& gameShortName,
                                                             const std::vector<std::string>& arguments);

} // namespace vestari
