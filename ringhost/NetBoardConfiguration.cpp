/*
 * Holds the process's link configuration and status, takes them in through C functions, and writes
 * the configuration into a machine's tree when a game loads. A configure call checks its input,
 * replaces the stored configuration whole and marks it configured, which must happen before the
 * runtime is marked started. ApplyRuntimeNetBoardConfiguration later works from a copy of that
 * configuration. The status calls combine the stored status with the runtime view and the
 * telemetry counters. The shared globals are guarded by runtime_api_mutex, and the status is also
 * atomic so that it can be read when the lock is busy.
 */
#include "ringhost/NetBoardConfiguration.h"

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "ringhost/LinkLog.h"
#include "ringhost/NetBoardTelemetry.h"

namespace vestari {

namespace {

RuntimeNetBoardConfiguration gRuntimeNetBoardConfiguration;
// Atomic because model3_angle_runtime_netboard_status reads it without the lock when another
// thread holds it. The detail string below has no such protection and may be touched only under
// the lock.
std::atomic<int> gRuntimeNetBoardStatus{kLinkStatusDisabled};
std::string gRuntimeNetBoardStatusDetail = "NetBoard disabled";
// Keeps a raw board pointer that is never deleted here. The board must outlive its place in the
// view, since refresh_status_locked calls IsRunning on it.
NetBoardRuntimeView gRuntimeView;

// The caller must already hold runtime_api_mutex. Details longer than 255 characters are cut.
void set_status_locked(int status, const std::string& detail) {
    gRuntimeNetBoardStatus.store(status);
    gRuntimeNetBoardStatusDetail = detail.substr(0, 255);
}

// Takes the full 32-bit value so that 65536 is refused, where a 16-bit parameter would have
// wrapped it to 0.
bool valid_port(std::uint32_t port) { return port >= 1 && port <= 65535; }

bool present(const char* text) { return text != nullptr && text[0] != '\0'; }

// Brings the stored status up to date from telemetry; the caller must hold the lock. With the link
// disabled, no host and core, or a board that is not running, the stored status stays as it was,
// so a configured or error status set earlier survives.
int refresh_status_locked() {
    if (gRuntimeNetBoardConfiguration.enabled && gRuntimeView.hostAndCore) {
        // Checked before the board's state, so one recorded disconnect outranks everything else
        // until the telemetry count is zero again, even if the board has stopped.
        if (vestari_sim_netboard_disconnect_count() > 0) {
            gRuntimeNetBoardStatus.store(kLinkStatusDisconnected);
        } else if (gRuntimeView.board != nullptr && gRuntimeView.board->IsRunning()) {
            const int state = vestari_sim_netboard_state();
            int status = kLinkStatusConnecting;
            // State 3 alone is not enough for ready: with connected at 0 it still reports
            // connecting. State 4 gives an error, and other values, including the -1 left by a
            // telemetry clear, count as connecting.
            if (state == 3) {
                status = vestari_sim_netboard_connected() != 0 ? kLinkStatusReady : kLinkStatusConnecting;
            } else if (state == 4) {
                status = kLinkStatusError;
            }
            gRuntimeNetBoardStatus.store(status);
        }
    }
    return gRuntimeNetBoardStatus.load();
}

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Results are cut at 511 characters, because vsnprintf keeps the last byte of the buffer for the
// terminator.
std::string format(const char* fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

} // namespace

// Recursive, so a thread that already holds the lock can call netboard_set_status or
// netboard_configuration without deadlocking. Being a local static, it is built on first use and
// does not depend on the initialisation order of other globals.
std::recursive_mutex& runtime_api_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// Replaces the whole view, so the caller must fill in every member and not just the one that
// changed.
void netboard_set_runtime_view(const NetBoardRuntimeView& view) {
    std::lock_guard<std::recursive_mutex> lock(runtime_api_mutex());
    gRuntimeView = view;
}

void netboard_set_status(int status, const std::string& detail) {
    std::lock_guard<std::recursive_mutex> lock(runtime_api_mutex());
    set_status_locked(status, detail);
}

// Returns a copy, so the caller can go on reading it after the lock is released, whatever later
// configure calls store.
RuntimeNetBoardConfiguration netboard_configuration() {
    std::lock_guard<std::recursive_mutex> lock(runtime_api_mutex());
    return gRuntimeNetBoardConfiguration;
}

bool IsRuntimeNetBoardHexString(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    // The unsigned loop variable matters: isxdigit has undefined behaviour for negative values
    // other than EOF, which a plain char above 0x7F could produce.
    for (unsigned char c : text) {
        if (!std::isxdigit(c)) {
            return false;
        }
    }
    return true;
}

// Accepts the 8-4-4-4-12 layout without braces, with hex digits in either case. Only the shape is
// checked, not the version or variant bits.
bool IsRuntimeNetBoardCompatibilityGUID(const std::string& text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

// inet_pton takes dotted decimal only, so host names and IPv6 addresses fail and no name lookup
// takes place. Null and empty text are refused before it is called.
bool IsRuntimeNetBoardIPv4(const char* text) {
    if (!present(text)) {
        return false;
    }
    in_addr address{};
    return inet_pton(AF_INET, text, &address) == 1;
}

// Understands both "flag value" and "flag=value"; the first match wins. A flag that is the last
// argument and has no value counts as absent, whereas "flag=" yields an empty value, which is
// invalid and gives 0.
std::optional<std::uint32_t> ParseRuntimeNetBoardNodeRoleArgument(const std::vector<std::string>& arguments) {
    static const std::string flag = "-vestari-net-node-role";
    std::optional<std::string> value;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == flag && i + 1 < arguments.size()) {
            value = arguments[i + 1];
            break;
        }
        // The '=' test keeps a longer option that merely starts with the same text from matching.
        if (argument.size() > flag.size() && argument.compare(0, flag.size(), flag) == 0 &&
            argument[flag.size()] == '=') {
            value = argument.substr(flag.size() + 1);
            break;
        }
    }
    if (!value) {
        return std::nullopt;
    }
    // Limiting the text to one or two digits means std::stoul below can neither throw nor
    // overflow. "03" gives 3, while "12" passes this test and is then refused for being above 3.
    const bool digits = !value->empty() && value->size() <= 2 &&
                        std::all_of(value->begin(), value->end(), [](unsigned char c) { return std::isdigit(c); });
    if (!digits || std::stoul(*value) > 3) {
        ErrorLog("Invalid -vestari-net-node-role value '%s'; using fallback role", value->c_str());
        return 0u;
    }
    return static_cast<std::uint32_t>(std::stoul(*value));
}

AppliedNetBoardConfiguration ApplyRuntimeNetBoardConfiguration(ConfigTree& config, const std::string& gameShortName,
                                                             const std::vector<std::string>& arguments) {
    // Works on a snapshot, so the lock is not held while the tree is written and logged.
    const RuntimeNetBoardConfiguration c = netboard_configuration();
    AppliedNetBoardConfiguration applied;
    config.set("Network", c.enabled);
    config.set("SimulateNet", c.simulated);
    config.set("VestariLinkRole", c.linkRole);
    if (c.enabled && gameShortName == "skichamp") {
        config.set("ForceFeedback", true);
        InfoLog("VESTARI_MODEL3_SKICHAMP_BOARD enabled=1 netboard=1 outputs=none");
    }
    std::uint32_t role = c.nodeRole;
    // The role is settled in rising order of precedence: the tree's value serves only when the
    // configuration has none, and a command-line argument overrides both. Since an invalid
    // argument parses to 0, it also overrides, leaving the machine without a role.
    if (role == 0) {
        role = config.optional_u32("VestariNetNodeRole").value_or(0);
    }
    if (auto fromArguments = ParseRuntimeNetBoardNodeRoleArgument(arguments)) {
        role = *fromArguments;
    }
    // Only a value from the tree can be above 3 here, because ring configuration and argument
    // parsing both limit theirs.
    if (role > 3) {
        role = 0;
    }
    // Roles 1, 2 and 3 become modes 0, 1 and 2. Role 0 has to be excluded, as the unsigned
    // subtraction would wrap to 4294967295. In other cases lemansCommMode stays empty.
    if (gameShortName == "lemans24" && c.gameType == 2 && c.ring && role != 0) {
        const std::uint64_t mode = role - 1;
        applied.lemansCommMode = mode;
        InfoLog("VESTARI_MODEL3_LEMANS_COMM_MODE role=%u mode=%llu", role, static_cast<unsigned long long>(mode));
    }
    applied.nodeRole = role;
    config.set("VestariNetNodeRole", role);
    config.set("PortIn", c.portIn);
    config.set("PortOut", c.portOut);
    config.set("AddressOut", c.addressOut);
    // The ring keys are written outside a ring too, as zero or empty, so that values already in
    // the tree from an earlier ring do not remain.
    config.set("VestariRingExpectedTotalMembers", c.ring ? c.expectedTotalMembers : 0u);
    config.set("VestariRingExpectedPlayableMembers", c.ring ? c.expectedPlayableMembers : 0u);
    // The link's hello names the room and the sender's place in the ring.
    config.set("VestariRingRoomId", c.ring ? c.roomId : std::string());
    config.set("VestariRingOrdinal", c.ring ? c.ordinal : 0u);
    InfoLog("Apple NetBoard %s: SimulateNet=%d LinkRole=%u NetNodeRole=%u PortIn=%u PortOut=%u AddressOut=%s",
            c.enabled ? "enabled" : "disabled", c.simulated ? 1 : 0, c.linkRole, role, c.portIn, c.portOut,
            c.addressOut.c_str());
    if (c.ring) {
        InfoLog("VESTARI_MODEL3_RING_PROFILE room=%s member=%s ordinal=%u kind=%u expected=%u/%u protocol=%u "
                "game_type=%u next=%s:%u",
                c.roomId.c_str(), c.memberId.c_str(), c.ordinal, c.memberKind, c.expectedTotalMembers,
                c.expectedPlayableMembers, c.roomProtocolVersion, c.gameType, c.addressOut.c_str(), c.portOut);
    }
    return applied;
}

} // namespace vestari

using namespace vestari;

extern "C" {

// Sets up a two-cabinet link or a solo loopback. Any refusal returns a nonzero code and sets the
// error status but leaves the previous configuration in place.
int model3_angle_runtime_configure_netboard(int enabled, int simulated, std::uint32_t link_role,
                                            std::uint32_t port_in, std::uint32_t port_out, const char* peer) {
    // Held to the end, so netboard_set_runtime_view cannot mark the runtime started between the
    // check and the store.
    std::lock_guard<std::recursive_mutex> lock(runtime_api_mutex());
    if (gRuntimeView.started) {
        set_status_locked(kLinkStatusError, "NetBoard configuration must be set before runtime start");
        return 1;
    }
    // Disabling returns every field to its default, ring settings included. It comes after the
    // started check, so a running link cannot be disabled this way either.
    if (!enabled) {
        gRuntimeNetBoardConfiguration = RuntimeNetBoardConfiguration{};
        set_status_locked(kLinkStatusDisabled, "NetBoard disabled");
        return 0;
    }
    if (!simulated) {
        set_status_locked(kLinkStatusError, "Only simulated NetBoard is enabled for this mobile proof");
        return 2;
    }
    const bool solo = link_role == 0 && peer != nullptr && std::strcmp(peer, "127.0.0.1") == 0 && port_in == port_out;
    if (link_role != 1 && link_role != 2 && !solo) {
        set_status_locked(kLinkStatusError, "NetBoard requires Cabinet A/B or a local Solo loopback");
        return 5;
    }
    // Equal ports are allowed for solo alone; cabinets A and B need two different ones even when
    // they run on separate machines.
    if (!valid_port(port_in) || !valid_port(port_out) || (port_in == port_out && !solo)) {
        set_status_locked(kLinkStatusError, "Linked NetBoard ports must be distinct values from 1 to 65535");
        return 3;
    }
    if (!IsRuntimeNetBoardIPv4(peer)) {
        set_status_locked(kLinkStatusError, "NetBoard peer must be a direct IPv4 address");
        return 4;
    }
    // Starting from defaults clears any ring settings left by an earlier ring configuration.
    RuntimeNetBoardConfiguration c;
    c.enabled = true;
    c.simulated = true;
    c.linkRole = link_role;
    c.portIn = port_in;
    c.portOut = port_out;
    c.addressOut = peer;
    gRuntimeNetBoardConfiguration = c;
    set_status_locked(kLinkStatusConfigured, solo            ? "Solo loopback NetBoard configured; runtime not started"
                                             : link_role == 1 ? "Cabinet A configured; runtime not started"
                                                              : "Cabinet B configured; runtime not started");
    return 0;
}

// Validates a ring member's record and stores it. As with the two-cabinet call, a refusal leaves
// the earlier configuration untouched. The checks run in a fixed order, so a record with several
// mistakes reports only the first.
int model3_angle_runtime_configure_netboard_ring(const model3_angle_runtime_ring_config* r) {
    std::lock_guard<std::recursive_mutex> lock(runtime_api_mutex());
    auto reject = [](int code, const char* detail) {
        set_status_locked(kLinkStatusError, detail);
        return code;
    };
    if (gRuntimeView.started) {
        return reject(1, "Ring NetBoard configuration must be set before runtime start");
    }
    // The null test must come first because the size is read through the pointer. A larger
    // struct_size is accepted, so a caller with a longer record still works as long as its leading
    // fields match this layout.
    if (r == nullptr || r->struct_size < sizeof(model3_angle_runtime_ring_config)) {
        return reject(6, "Ring NetBoard configuration has an unsupported structure size");
    }
    if (r->abi_version != 1 || r->room_protocol_version != 1 || (r->game_type != 1 && r->game_type != 2)) {
        return reject(7, "Ring NetBoard ABI, room protocol, or game type is unsupported");
    }
    const std::uint32_t role = r->node_role;
    if (role == 3 && r->game_type == 1) {
        return reject(8, "Relay/satellite is not valid for a Type-1 NetBoard game");
    }
    // Roles 1 and 2 are playable members and need kind 0; role 3 is the relay and needs kind 1.
    if (role < 1 || role > 3 || ((role == 1 || role == 2) && r->member_kind != 0) ||
        (role == 3 && r->member_kind != 1)) {
        return reject(8, "Ring member kind does not match its independent NetBoard node role");
    }
    const std::uint32_t total = r->expected_total_members;
    const std::uint32_t playable = r->expected_playable_members;
    // Ordinals count from zero, so a ring of 3 takes 0 to 2. A relay is itself a non-playable
    // member, so with role 3 a count of 3 playable out of 3 cannot be true and is refused.
    if (total < 2 || playable == 0 || playable > total || (role == 3 && playable == total) || r->ordinal >= total) {
        return reject(9, "Ring ordinal or expected total/playable membership is invalid");
    }
    // Unlike the two-cabinet link, a ring member may use the same number for both ports.
    if (!valid_port(r->port_in) || !valid_port(r->port_out)) {
        return reject(3, "Ring NetBoard ports must be values from 1 to 65535");
    }
    if (!IsRuntimeNetBoardIPv4(r->address_out)) {
        return reject(4, "Ring next hop must be a direct IPv4 address");
    }
    // The null tests guard strlen and the conversion to std::string. A SHA-256 digest is 32 bytes,
    // hence exactly 64 hex digits.
    if (!present(r->room_id) || !present(r->member_id) || r->rom_sha256 == nullptr ||
        std::strlen(r->rom_sha256) != 64 || !IsRuntimeNetBoardHexString(r->rom_sha256) || r->runtime_guid == nullptr ||
        !IsRuntimeNetBoardCompatibilityGUID(r->runtime_guid)) {
        return reject(10, "Ring room/member identity, ROM SHA-256, or runtime GUID is invalid");
    }
    RuntimeNetBoardConfiguration c;
    c.enabled = true;
    c.simulated = true;
    c.ring = true;
    // Ring members leave the cabinet role at 0 and are told apart by nodeRole and ordinal.
    c.linkRole = 0;
    c.nodeRole = role;
    c.portIn = r->port_in;
    c.portOut = r->port_out;
    // The text fields are copied into strings, so the caller may free the record and its text once
    // the call returns.
    c.addressOut = r->address_out;
    c.roomProtocolVersion = r->room_protocol_version;
    c.gameType = r->game_type;
    c.memberKind = r->member_kind;
    c.ordinal = r->ordinal;
    c.expectedTotalMembers = total;
    c.expectedPlayableMembers = playable;
    c.roomId = r->room_id;
    c.memberId = r->member_id;
    c.romSHA256 = r->rom_sha256;
    c.runtimeGUID = r->runtime_guid;
    gRuntimeNetBoardConfiguration = c;
    std::string detail = format("Ring configured: room=%s member=%s ordinal=%u kind=%s role=%u expected=%u/%u "
                                "listen=0.0.0.0:%u next=%s:%u",
                                c.roomId.c_str(), c.memberId.c_str(), c.ordinal,
                                c.memberKind == 1 ? "relay" : "playable", role, total, playable, c.portIn,
                                c.addressOut.c_str(), c.portOut);
    // Stored directly because set_status_locked would cut this longer detail at 255 characters;
    // here up to 511 are kept.
    gRuntimeNetBoardStatus.store(kLinkStatusConfigured);
    gRuntimeNetBoardStatusDetail = detail.substr(0, 511);
    return 0;
}

// Never waits: if another thread holds the runtime lock, the last stored status is returned, which
// may lag behind the telemetry.
int model3_angle_runtime_netboard_status(void) {
    std::unique_lock<std::recursive_mutex> lock(runtime_api_mutex(), std::try_to_lock);
    if (!lock.owns_lock()) {
        return gRuntimeNetBoardStatus.load();
    }
    return refresh_status_locked();
}

const char* model3_angle_runtime_netboard_status_detail(void) {
    // One string per thread keeps the returned pointer valid after the lock is released. It lasts
    // until the same thread calls this function again, so callers that need the text longer must
    // copy it.
    thread_local std::string detail;
    std::unique_lock<std::recursive_mutex> lock(runtime_api_mutex(), std::try_to_lock);
    if (!lock.owns_lock()) {
        // The shared detail cannot be read without the lock, so a fixed text stands in for it.
        detail = "NetBoard waiting for a complete peer frame";
        return detail.c_str();
    }
    const int status = refresh_status_locked();
    const unsigned resets = vestari_sim_netboard_reset_count();
    const unsigned ready = vestari_sim_netboard_ready_transitions();
    const auto exchanges = static_cast<unsigned long long>(vestari_sim_netboard_exchange_count());
    const auto deferred = static_cast<unsigned long long>(vestari_sim_netboard_deferred_frame_count());
    std::string text;
    // A connecting status can also be set through netboard_set_status before a host exists; the
    // stored detail is then kept.
    if (status == kLinkStatusConnecting && gRuntimeView.hostAndCore) {
        text = format("NetBoard handshake: state=%d connected=%d status=0x%04x/0x%04x ready=%u resets=%u",
                      vestari_sim_netboard_state(), static_cast<int>(vestari_sim_netboard_connected()),
                      vestari_sim_netboard_status0(), vestari_sim_netboard_status1(), ready, resets);
    } else if (status == kLinkStatusReady) {
        text = format("NetBoard ready: machines=%u segment=0x%x status=0x%04x/0x%04x ready=%u resets=%u "
                      "exchanges=%llu median=%.2fms p95=%.2fms deferred=%llu max-extra=%u qos=%u/%u/%u; verify "
                      "the linked game",
                      vestari_sim_netboard_machines(), vestari_sim_netboard_segment_size(),
                      vestari_sim_netboard_status0(), vestari_sim_netboard_status1(), ready, resets, exchanges,
                      vestari_sim_netboard_exchange_median_ms(), vestari_sim_netboard_exchange_p95_ms(), deferred,
                      vestari_sim_netboard_max_consecutive_deferred_frames(), 0u, 0u, 0u);
    } else if (status == kLinkStatusError && vestari_sim_netboard_state() == 4) {
        // Reached only when the board itself reports state 4. A refused configuration also has the
        // error status, but its stored reason is kept as long as the telemetry is not in that
        // state.
        text = format("NetBoard error: machines=%u segment=0x%x status=0x%04x/0x%04x ready=%u resets=%u "
                      "exchanges=%llu disconnect=%u",
                      vestari_sim_netboard_machines(), vestari_sim_netboard_segment_size(),
                      vestari_sim_netboard_status0(), vestari_sim_netboard_status1(), ready, resets, exchanges,
                      vestari_sim_netboard_disconnect_count());
    } else if (status == kLinkStatusDisconnected) {
        text = format("NetBoard disconnected after %llu exchanges (drops=%u median=%.2fms p95=%.2fms "
                      "deferred=%llu max-extra=%u); restart both cabinets",
                      exchanges, vestari_sim_netboard_disconnect_count(), vestari_sim_netboard_exchange_median_ms(),
                      vestari_sim_netboard_exchange_p95_ms(), deferred,
                      vestari_sim_netboard_max_consecutive_deferred_frames());
    }
    // Live text replaces the stored detail and stays there for later calls. When no branch
    // applied, for example while disabled or configured, the stored detail is returned unchanged.
    if (!text.empty()) {
        gRuntimeNetBoardStatusDetail = text.substr(0, 255);
    }
    detail = gRuntimeNetBoardStatusDetail;
    return detail.c_str();
}

// Waits for the lock, unlike the status calls, so it can block while another thread holds it.
// Returns 1 for a null record and 0 otherwise.
int model3_angle_runtime_copy_netboard_stats(model3_angle_runtime_netboard_stats* s) {
    if (s == nullptr) {
        return 1;
    }
    std::lock_guard<std::recursive_mutex> lock(runtime_api_mutex());
    // Fields not filled in below, such as qos, therefore read as zero.
    std::memset(s, 0, sizeof *s);
    // The record's field is unsigned, so a state of -1 appears as 4294967295.
    s->state = static_cast<std::uint32_t>(vestari_sim_netboard_state());
    s->connected = vestari_sim_netboard_connected();
    s->machines = vestari_sim_netboard_machines();
    s->status0 = vestari_sim_netboard_status0();
    s->status1 = vestari_sim_netboard_status1();
    s->segment_size = vestari_sim_netboard_segment_size();
    s->ready_transitions = vestari_sim_netboard_ready_transitions();
    s->resets = vestari_sim_netboard_reset_count();
    s->exchanges = vestari_sim_netboard_exchange_count();
    s->exchange_window_samples = vestari_sim_netboard_exchange_window_samples();
    s->disconnects = vestari_sim_netboard_disconnect_count();
    s->deferred_frames = vestari_sim_netboard_deferred_frame_count();
    s->current_deferred_frames = vestari_sim_netboard_current_deferred_frames();
    s->max_consecutive_deferred_frames = vestari_sim_netboard_max_consecutive_deferred_frames();
    s->segment_sample_exchange = vestari_sim_netboard_segment_sample_exchange();
    s->segment_sample_comm_machines = vestari_sim_netboard_segment_sample_comm_machines();
    s->segment_sample_comm_index = vestari_sim_netboard_segment_sample_comm_index();
    for (std::uint32_t i = 0; i < 4; ++i) {
        s->segment_hash[i] = vestari_sim_netboard_segment_hash(i);
        s->segment_nonzero[i] = vestari_sim_netboard_segment_nonzero(i);
    }
    // 64 is both the size of the record's arrays and the most the copy function will deliver.
    vestari_sim_netboard_copy_segment_prefix(0, s->segment0_prefix, 64);
    vestari_sim_netboard_copy_segment_prefix(1, s->segment1_prefix, 64);
    s->exchange_last_ms = vestari_sim_netboard_exchange_last_ms();
    s->exchange_average_ms = vestari_sim_netboard_exchange_average_ms();
    s->exchange_median_ms = vestari_sim_netboard_exchange_median_ms();
    s->exchange_p95_ms = vestari_sim_netboard_exchange_p95_ms();
    s->exchange_max_ms = vestari_sim_netboard_exchange_max_ms();
    s->send_average_ms = vestari_sim_netboard_send_average_ms();
    s->send_median_ms = vestari_sim_netboard_send_median_ms();
    s->send_p95_ms = vestari_sim_netboard_send_p95_ms();
    s->send_max_ms = vestari_sim_netboard_send_max_ms();
    s->receive_average_ms = vestari_sim_netboard_receive_average_ms();
    s->receive_median_ms = vestari_sim_netboard_receive_median_ms();
    s->receive_p95_ms = vestari_sim_netboard_receive_p95_ms();
    s->receive_max_ms = vestari_sim_netboard_receive_max_ms();
    return 0;
}

} // extern "C"
