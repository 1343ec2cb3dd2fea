/*
 * Takes the process from its arguments and environment to a running session, and turns each way it
 * can fail into an exit status. The command line is checked first and the log opened next; then
 * the link is configured, the runtime started, the shared mapping opened and control handed to
 * RunFrameLoop. The link comes in two forms: legacy, described by the command line, and ring,
 * described by environment variables. Problems with the numeric arguments or required variables
 * end with 64, and later stages have statuses of their own from 65 upwards.
 */
#include "ringhost/HostEntry.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ringhost/LinkStatusLines.h"
#include "ringhost/FrameLoop.h"
#include "ringhost/Model3Runtime.h"
#include "ringhost/RunningFlag.h"
#include "ringhost/SharedMapping.h"

#include <filesystem>
#include <vector>
#include "ringhost/NetBoardConfiguration.h"

namespace vestari {

namespace {

// Revision of the core source tree this program is built against.
constexpr const char* kCoreRevision = "5e1b0c3a9d7f24681ace02b4d6f8a0c2e4f6a8b1";

// std::exit does not unwind ringhost_main, so its finish helper does not run on this path. Open C
// streams are still flushed and closed by the exit itself.
[[noreturn]] void exit_with(int status) {
    std::fflush(nullptr);
    std::exit(status);
}

// Reads a decimal number below 2^32 or ends the process with 64. Empty text counts as 0, which the
// caller has to accept or refuse.
std::uint32_t ParseUnsigned(const char* text, const char* label) {
    if (text[0] == '\0') {
        return 0;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Each test catches a different case: errno a number too large for 64 bits, end == text no
    // digits at all, *end trailing characters as in "80x", and the last one 4294967296 and above.
    // "-1" also falls to the last test, because strtoull wraps it to a huge value.
    if (errno != 0 || end == text || *end != '\0' || value >= (1ULL << 32)) {
        std::fprintf(stderr, "invalid %s: %s\n", label, text);
        exit_with(64);
    }
    return static_cast<std::uint32_t>(value);
}

// Treats an empty variable like an unset one, so a caller gets non-empty text or does not get
// control back. ParseEnvironmentUnsigned relies on this: the rule that empty text means 0 does not
// apply to it.
const char* RequiredEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') {
        std::fprintf(stderr, "missing required environment: %s\n", name);
        exit_with(64);
    }
    return value;
}

std::uint32_t ParseEnvironmentUnsigned(const char* name) { return ParseUnsigned(RequiredEnvironment(name), name); }

// Only the exact text "1" switches an option on. "true" or "01" leaves it off.
bool EnvironmentIsOne(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// The NVRAM is stored under the user-data folder at exit: a path that can never hold it is
// said at start, not after the whole session. The folder itself may be made, but not a chain
// of missing parents (a mistyped path). An empty path leaves the core its own folder.
std::string UserDataProblem(const char* path) {
    namespace fs = std::filesystem;
    if (path[0] == '\0') {
        return {};
    }
    // The error_code overloads report through this variable instead of throwing, so a bad path
    // becomes a message in the log.
    std::error_code error;
    auto status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) {
        // Made absolute first because a bare name such as "data" has an empty parent path, which
        // would fail the folder test.
        const fs::path parent = fs::absolute(path, error).parent_path();
        if (!fs::is_directory(parent, error) || !fs::create_directory(path, error)) {
            return std::string("the user-data folder '") + path + "' does not exist" +
                   (error ? ": " + error.message() : std::string());
        }
        // Read again so that a folder just made passes through the same checks as an existing one,
        // with a fresh error value.
        status = fs::status(path, error);
    }
    if (error) {
        return std::string("the user-data folder '") + path + "' cannot be read: " + error.message();
    }
    if (status.type() != std::filesystem::file_type::directory) {
        return std::string("the user-data path '") + path + "' is not a folder";
    }
    return {};
}

} // namespace

int ringhost_main(int argc, char** argv) {
    // Eight arguments plus the program name.
    if (argc != 9) {
        std::fprintf(stderr, "usage: %s ROM Games.xml user-data role port-in port-out peer log\n",
                     argc > 0 ? argv[0] : "ringhost");
        return 64;
    }
    const char* peer = argv[7];
    const std::uint32_t role = ParseUnsigned(argv[4], "role");
    const std::uint32_t portIn = ParseUnsigned(argv[5], "port-in");
    const std::uint32_t portOut = ParseUnsigned(argv[6], "port-out");

    const bool ringMode = EnvironmentIsOne("VESTARI_MODEL3_RING_MODE");
    // In ring mode the command-line role has to be 0, since the real role comes from the
    // environment as node_role. An empty argument also parses as 0 and is accepted there, but is
    // refused in legacy mode.
    const bool roleOK = ringMode ? role == 0 : (role == 1 || role == 2);
    // An empty port parses as 0 and fails here. The check covers ring mode as well, although the
    // ring record takes its ports from the environment.
    const bool portsOK = portIn >= 1 && portIn <= 65535 && portOut >= 1 && portOut <= 65535;
    if (!roleOK || !portsOK) {
        std::fprintf(stderr,
                     "linked host requires legacy role 1/2, or role 0 with the explicit ring gate, and valid ports\n");
        return 64;
    }

    std::FILE* log = std::fopen(argv[8], "w");
    if (log == nullptr) {
        // The application reads the link's state from this log: without it the run is blind.
        const int error = errno;
        Emit(nullptr, "[Error] runtime start failed: cannot open the log file '%s': %s", argv[8], std::strerror(error));
        return 68;
    }
    // Closes the log on the way out and hands the status through, so that a return can do both in
    // one expression. It is used for the returns after the log is open.
    auto finish = [&log](int status) {
        if (log != nullptr) {
            std::fclose(log);
            log = nullptr;
        }
        return status;
    };
    Emit(log, "[Info] VESTARI_MODEL3_EXACT_SOURCE tarnix=%s ppc=50 mode=%s role=%u", kCoreRevision,
         ringMode ? "ring" : "legacy", role);

    // A config-only run ends before the mapping is opened, so it does not need the path.
    const bool configOnly = EnvironmentIsOne("VESTARI_MODEL3_CONFIG_ONLY");
    std::string mappingPath;
    if (!configOnly) {
        const char* path = std::getenv("VESTARI_MODEL3_SHARED_STATE_PATH");
        if (path == nullptr || path[0] == '\0') {
            Emit(log, "[Error] VESTARI_MODEL3_SHARED_STATE_PATH is required");
            return finish(65);
        }
        // The runtime makes the user-data root the working folder.
        std::error_code error;
        mappingPath = std::filesystem::absolute(path, error).string();
    }

    // Stays 0 in legacy mode, so the relay tests on role 3 cannot match there.
    std::uint32_t nodeRole = 0;
    if (ringMode) {
        const char* gate = RequiredEnvironment("VESTARI_MODEL3_RING_ROOM_INTERNAL");
        if (std::strcmp(gate, "1") != 0) {
            Emit(log, "[Error] Ring mode requires the internal product gate");
            Emit(log, "[Error] NetBoard configure failed: %s", model3_angle_runtime_netboard_status_detail());
            return finish(66);
        }
        model3_angle_runtime_ring_config record{};
        // The record starts zeroed, and its size and version are filled in before the members that
        // describe the ring.
        record.struct_size = sizeof record;
        record.abi_version = 1;
        record.room_protocol_version = ParseEnvironmentUnsigned("VESTARI_MODEL3_RING_PROTOCOL_VERSION");
        record.game_type = ParseEnvironmentUnsigned("VESTARI_MODEL3_RING_GAME_TYPE");
        record.node_role = ParseEnvironmentUnsigned("VESTARI_MODEL3_RING_NODE_ROLE");
        record.member_kind = ParseEnvironmentUnsigned("VESTARI_MODEL3_RING_MEMBER_KIND");
        record.ordinal = ParseEnvironmentUnsigned("VESTARI_MODEL3_RING_ORDINAL");
        record.expected_total_members = ParseEnvironmentUnsigned("VESTARI_MODEL3_RING_TOTAL_MEMBERS");
        record.expected_playable_members = ParseEnvironmentUnsigned("VESTARI_MODEL3_RING_PLAYABLE_MEMBERS");
        record.port_in = ParseEnvironmentUnsigned("VESTARI_MODEL3_RING_PORT_IN");
        record.port_out = ParseEnvironmentUnsigned("VESTARI_MODEL3_RING_PORT_OUT");
        // These members point at the environment's own strings and are not copied here, so the
        // environment must not be changed while the record is in use.
        record.address_out = RequiredEnvironment("VESTARI_MODEL3_RING_ADDRESS_OUT");
        record.room_id = RequiredEnvironment("VESTARI_MODEL3_RING_ROOM_ID");
        record.member_id = RequiredEnvironment("VESTARI_MODEL3_RING_MEMBER_ID");
        record.rom_sha256 = RequiredEnvironment("VESTARI_MODEL3_RING_ROM_SHA256");
        record.runtime_guid = RequiredEnvironment("VESTARI_MODEL3_RING_RUNTIME_GUID");

        const std::uint32_t r = record.node_role;
        // Node roles 1 and 2 go with member kind 0. Role 3 goes with kind 1 and a game type other
        // than 1. So role 3 with kind 0 is refused, and so is a role of 0 or 4 with any kind.
        const bool valid = (r == 1 || r == 2) ? record.member_kind == 0
                           : r == 3           ? record.member_kind == 1 && record.game_type != 1
                                              : false;
        if (!valid) {
            Emit(log, "[Error] Ring member kind, node role, or game type is invalid");
            Emit(log, "[Error] NetBoard configure failed: %s", model3_angle_runtime_netboard_status_detail());
            return finish(66);
        }
        Emit(log, "[Info] VESTARI_MODEL3_RING_HOST member=%s ordinal=%u role=%u kind=%u expected=%u/%u listen=%u "
                  "next=%s:%u",
             record.member_id, record.ordinal, record.node_role, record.member_kind, record.expected_total_members,
             record.expected_playable_members, record.port_in, record.address_out, record.port_out);
        // The configuration has to be accepted before the runtime starts further down. A refusal
        // ends with 66.
        if (model3_angle_runtime_configure_netboard_ring(&record) != 0) {
            Emit(log, "[Error] NetBoard configure failed: %s", model3_angle_runtime_netboard_status_detail());
            return finish(66);
        }
        nodeRole = r;
    } else if (model3_angle_runtime_configure_netboard(1, 1, role, portIn, portOut, peer) != 0) {
        Emit(log, "[Error] NetBoard configure failed: %s", model3_angle_runtime_netboard_status_detail());
        return finish(66);
    }

    // Both link forms have been accepted by the runtime API at this point, which is what a
    // config-only run is meant to find out. No game is loaded and no frame is run.
    if (configOnly) {
        // Both texts take exactly one string, so the single argument fits whichever is chosen.
        Emit(log, ringMode ? "[Info] VESTARI_MODEL3_RING_CONFIG_ONLY_OK %s" : "[Info] VESTARI_MODEL3_LEGACY_CONFIG_ONLY_OK %s",
             model3_angle_runtime_netboard_status_detail());
        model3_angle_runtime_stop();
        return finish(0);
    }

    if (ringMode && nodeRole == 3) {
        Emit(log, "[Info] VESTARI_MODEL3_RING_RELAY_HEADLESS local_player_input=disabled");
    }

    if (model3_angle_runtime_set_render_scale(1.0) != 0) {
        Emit(log, "[Error] render scale configuration failed");
        return finish(67);
    }
    // Ends with the same status as a failed start, 68, because the log line presents it as one.
    if (const std::string problem = UserDataProblem(argv[3]); !problem.empty()) {
        Emit(log, "[Error] runtime start failed: %s", problem.c_str());
        return finish(68);
    }
    if (model3_angle_runtime_start(argv[1], argv[2], argv[3]) != 0) {
        Emit(log, "[Error] runtime start failed: %s", model3_angle_runtime_last_error());
        return finish(68);
    }
    Emit(log, "[Info] VESTARI_MODEL3_MACHINE name=%s", model3_angle_runtime_machine_name());
    SharedMapping mapping;
    // The size is asked for after the start, and the same two calls give the frame loop its size,
    // so mapping and frame buffer agree.
    if (!mapping.Open(mappingPath.c_str(), std::uint32_t(model3_angle_runtime_width()),
                      std::uint32_t(model3_angle_runtime_height()))) {
        // Saved first, since stopping the runtime can overwrite errno before the message is
        // written.
        const int error = errno;
        model3_angle_runtime_stop();
        Emit(log, "[Error] shared mapping failed: %s", std::strerror(error));
        return finish(69);
    }
    InstallStopSignal();
    FrameLoopRuntime runtime;
    // Role 3 in ring mode is the relay, for which the loop forwards no input. RunFrameLoop stops
    // the runtime itself, so only the log is left to close.
    const int status = RunFrameLoop(log, mapping, std::uint32_t(model3_angle_runtime_width()),
                                    std::uint32_t(model3_angle_runtime_height()), ringMode && nodeRole == 3, runtime);
    return finish(status);
}

} // namespace vestari
