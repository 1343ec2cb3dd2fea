// ringhost_link_harness: runs one link board the way the Model 3 machine would, with a
// stand-in game that writes a known segment and checks what comes back, and reports the
// board's telemetry. One board per process, as in ringhost.
#include <SDL.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ringhost/LinkStatusLines.h"
#include "ringhost/NetBoardConfiguration.h"
#include "ringhost/NetBoardTelemetry.h"
#include "ringhost/RunningFlag.h"
#include "ringhost/harness/StandInMachine.h"

using namespace vestari;

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: ringhost_link_harness --game=NAME [--parent=NAME] --port-in=P --port-out=P [--peer=A]\n"
                 "  legacy link: --link-role=0|1|2      ring: --ring --node-role=1..3 --kind=0|1 --ordinal=N\n"
                 "  --total=N --playable=N --game-type=1|2\n"
                 "  game: --id=N --segment=N --config0=N --config1=N --silent --power-on --request-test\n"
                 "  run: --exchanges=N --max-frames=N --exit-after=N --reset-after-disconnect=N\n"
                 "       --drop-expected-total --log=PATH --nvram=PATH --exit-on-disconnect\n"
                 "       --frame-ms=N (one frame every N ms, as a machine keeps its frame rate)\n"
                 "  SIGINT/SIGTERM end the run through its exit path, which writes the NVRAM stand-in\n");
}

// Base 0 lets values be written in decimal, in hex as 0x4000, or in octal with a leading zero, so
// "010" is 8. Text that is not a number gives 0 and not the fallback, which is only for options
// that were not given.
std::uint32_t number(const std::map<std::string, std::string>& o, const std::string& key, std::uint32_t fallback) {
    auto it = o.find(key);
    return it == o.end() ? fallback : static_cast<std::uint32_t>(std::strtoul(it->second.c_str(), nullptr, 0));
}

void sdl_log_to_stderr(void*, int, SDL_LogPriority priority, const char* message) {
    // Errors and anything more severe get the error tag; warnings and below are printed as
    // information.
    std::fprintf(stderr, "%s %s\n", priority >= SDL_LOG_PRIORITY_ERROR ? "[Error]" : "[Info]", message);
    std::fflush(stderr);
}

} // namespace

// Parses the options, configures the link, then drives one machine until a limit, a disconnect or
// a stop signal ends the loop. The exit code tells how the run went: 64 for bad arguments, 66 when
// the link configuration is refused, 65 when the board fails to start, 3 for the deliberate death
// of --exit-after, and 0 once the result has been printed.
int main(int argc, char** argv) {
    std::map<std::string, std::string> o;
    std::vector<std::string> arguments(argv, argv + argc);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0) {
            usage();
            return 64;
        }
        auto eq = a.find('=');
        // "--id=5" has its sign at index 4, so the key is the two characters from index 2, "id",
        // and the value is "5". An option without a sign is stored as "1", which lets flags be
        // tested with count and also read as a number. A repeated option keeps its last value.
        o[a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2)] =
            eq == std::string::npos ? "1" : a.substr(eq + 1);
    }
    // The ports must be given, but their values are not checked here; they go to the configure
    // call as they are.
    if (!o.count("game") || !o.count("port-in") || !o.count("port-out")) {
        usage();
        return 64;
    }
    SDL_LogSetOutputFunction(sdl_log_to_stderr, nullptr);
    const std::string peer = o.count("peer") ? o["peer"] : "127.0.0.1";
    const std::uint32_t portIn = number(o, "port-in", 0);
    const std::uint32_t portOut = number(o, "port-out", 0);

    int configured = 0;
    if (o.count("ring")) {
        // The configuration carries plain char pointers, so the strings behind them have to
        // outlive the configure call. These named objects do; a temporary std::string would be
        // gone at the end of its own statement.
        static const std::string room = "room-1";
        const std::string member = "member-" + std::to_string(number(o, "ordinal", 0));
        static const std::string sha(64, 'a');
        static const std::string guid = "12345678-9abc-def0-1234-56789abcdef0";
        // Value-initialised, so a field that is not assigned below is zero.
        model3_angle_runtime_ring_config r{};
        r.struct_size = sizeof r;
        r.abi_version = 1;
        r.room_protocol_version = 1;
        r.game_type = number(o, "game-type", 2);
        r.node_role = number(o, "node-role", 1);
        r.member_kind = number(o, "kind", 0);
        r.ordinal = number(o, "ordinal", 0);
        // The defaults describe a ring of three machines, all playable; a ring with a relay needs
        // --total and --playable set to match.
        r.expected_total_members = number(o, "total", 3);
        r.expected_playable_members = number(o, "playable", 3);
        r.port_in = portIn;
        r.port_out = portOut;
        r.address_out = peer.c_str();
        r.room_id = room.c_str();
        r.member_id = member.c_str();
        r.rom_sha256 = sha.c_str();
        r.runtime_guid = guid.c_str();
        configured = model3_angle_runtime_configure_netboard_ring(&r);
    } else {
        // Without --ring the older two-machine link is set up, with role 1 unless --link-role says
        // otherwise.
        configured = model3_angle_runtime_configure_netboard(1, 1, number(o, "link-role", 1), portIn, portOut,
                                                            peer.c_str());
    }
    if (configured != 0) {
        std::printf("CONFIGURE_FAILED code=%d detail=%s\n", configured, model3_angle_runtime_netboard_status_detail());
        return 66;
    }

    GameRecord game{o["game"], o.count("parent") ? o["parent"] : "", number(o, "netboard", 1) != 0};
    ConfigTree config;
    // The tree starts empty and is filled from the configuration accepted above together with the
    // raw arguments.
    ApplyRuntimeNetBoardConfiguration(config, game.name, arguments);
    // Has to follow the filling, or the key would be put back. It lets a run show how the board
    // starts without the expected total.
    if (o.count("drop-expected-total")) {
        config.remove("VestariRingExpectedTotalMembers");
    }

    StandInGame behaviour;
    // These casts keep only the low bits: --id=257 becomes 1, and --segment=65536 becomes 0.
    behaviour.id = static_cast<std::uint8_t>(number(o, "id", 1));
    behaviour.segmentSize = static_cast<std::uint16_t>(number(o, "segment", 32));
    behaviour.config0 = static_cast<std::uint16_t>(number(o, "config0", 0x4000));
    behaviour.config1 = static_cast<std::uint16_t>(number(o, "config1", 0x0010));
    behaviour.silent = o.count("silent") != 0;
    behaviour.powerOn = o.count("power-on") != 0;
    behaviour.requestTest = o.count("request-test") != 0;

    // The log stays null without --log and also when the file cannot be opened; the run goes on
    // either way.
    std::FILE* log = o.count("log") ? std::fopen(o["log"].c_str(), "w") : nullptr;
    int code = 0;
    {
        // The inner block makes the machine, and the board it owns, go away before the log is
        // closed.
        StandInMachine machine(config, game, behaviour);
        if (!machine.load()) {
            std::printf("INIT_FAILED\n");
            std::fflush(stdout);
            return 65;
        }
        // Hands out a raw pointer to the board, so the view must be emptied before the machine is
        // destroyed. It is set only after a successful load, which means the early return above
        // has nothing to undo.
        netboard_set_runtime_view({true, true, &machine.board()});

        const std::uint64_t exchanges = number(o, "exchanges", 100);
        const std::uint64_t maxFrames = number(o, "max-frames", 20000);
        const std::uint64_t exitAfter = number(o, "exit-after", 0);
        const bool resetOnDisconnect = o.count("reset-after-disconnect") != 0;
        // Given with no value, the option is stored as "1", so the run lasts one frame past the
        // reset.
        const std::uint64_t framesAfterReset = number(o, "reset-after-disconnect", 0);
        std::uint64_t resetAt = 0;
        int lastLoggedState = -1;
        const bool exitOnDisconnect = o.count("exit-on-disconnect") != 0;
        // Installed before the loop so that SIGINT or SIGTERM clears the running flag and the loop
        // ends through its normal exit, with the result and the NVRAM file written.
        InstallStopSignal();
        const auto& running = ringhost_running();
        const auto framePeriod = std::chrono::milliseconds(number(o, "frame-ms", 0));
        auto nextFrame = std::chrono::steady_clock::now();
        // max-frames bounds the run even if the link never comes up. The flag is looked at once
        // per frame, so a stop request takes effect when the current frame and its pause are over.
        while (machine.frames() < maxFrames && running.load(std::memory_order_acquire)) {
            machine.runFrame();
            model3_angle_runtime_netboard_stats stats{};
            model3_angle_runtime_copy_netboard_stats(&stats);
            emit_link_status_lines(log, stats, machine.frames(), lastLoggedState);
            const std::uint64_t done = vestari_sim_netboard_exchange_count();
            if (exitAfter != 0 && done >= exitAfter) {
                std::printf("EXITING exchanges=%llu\n", static_cast<unsigned long long>(done));
                // _exit does not flush stdio buffers, so without this the line could be lost when
                // stdout is a pipe.
                std::fflush(stdout);
                _exit(3); // the peer dies: no destructors, the kernel closes the sockets
            }
            // Leaves the loop by the normal path, so the result is still printed, unlike
            // --exit-after.
            if (exitOnDisconnect && vestari_sim_netboard_state() == kNetBoardStateDisconnected) {
                break;
            }
            // In this mode the --exchanges target is not used: the run ends a set number of frames
            // after the reset, at max-frames or on a stop signal.
            if (resetOnDisconnect) {
                // Zero can stand for "no reset yet" because at least one frame has been counted by
                // now. Only the first disconnect causes a reset; a later one does not.
                if (resetAt == 0 && vestari_sim_netboard_state() == kNetBoardStateDisconnected) {
                    machine.reset();
                    resetAt = machine.frames();
                }
                // With a disconnect seen at frame 40 and N=100, the loop ends at frame 140. N=0
                // ends it in the same pass as the reset.
                if (resetAt != 0 && machine.frames() >= resetAt + framesAfterReset) {
                    break;
                }
            } else if (exitAfter == 0 && done >= exchanges) {
                break;
            }
            if (framePeriod.count() > 0) {
                // The deadline moves on by a fixed step and not from the current time, so time
                // spent in runFrame is not added to the period. After a slow frame the deadline
                // may already have passed; sleep_until then returns at once and the loop catches
                // up.
                nextFrame += framePeriod;
                std::this_thread::sleep_until(nextFrame);
            } else if (vestari_sim_netboard_state() != kNetBoardStateReady) {
                // Without a frame period, a board that is not ready is polled about once a
                // millisecond instead of in a busy loop. Once it is ready, frames run as fast as
                // the exchange allows. The default of 20000 frames therefore gives a link at least
                // 20 seconds to come up.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        CSimNetBoard& b = machine.board();
        std::string ids;
        for (auto id : machine.slotIds()) {
            // Puts a comma before each tag but the first, so tags 3, 2 and 1 print as "3,2,1".
            // With no slots read the field is empty.
            ids += (ids.empty() ? "" : ",") + std::to_string(id);
        }
        // One line of name=value fields; the arguments must keep the order of the format string.
        // state is read from the board itself and published_state from the telemetry, so the two
        // can be compared. The 64-bit counts are cast to match %llu on platforms where their type
        // is plain unsigned long. stopped=1 means the running flag had been cleared, as a signal
        // does.
        std::printf("RESULT state=%d published_state=%d connected=%u machines=%u segment=%u status0=0x%04x "
                    "status1=0x%04x ready_transitions=%u resets=%u disconnects=%u exchanges=%llu window=%u "
                    "deferred=%llu header1=0x%04x header2=0x%04x slot_ids=%s pattern_errors=%llu frames=%llu "
                    "sample=%llu hash0=%08x hash1=%08x hash2=%08x hash3=%08x nz0=%u nz1=%u nz2=%u nz3=%u "
                    "link_status=%d connect_attempts=%llu stopped=%d\n",
                    b.state(), vestari_sim_netboard_state(), vestari_sim_netboard_connected(),
                    vestari_sim_netboard_machines(), vestari_sim_netboard_segment_size(), vestari_sim_netboard_status0(),
                    vestari_sim_netboard_status1(), vestari_sim_netboard_ready_transitions(),
                    vestari_sim_netboard_reset_count(), vestari_sim_netboard_disconnect_count(),
                    static_cast<unsigned long long>(vestari_sim_netboard_exchange_count()),
                    vestari_sim_netboard_exchange_window_samples(),
                    static_cast<unsigned long long>(vestari_sim_netboard_deferred_frame_count()),
                    static_cast<unsigned>(b.ReadCommRAM16(2)), static_cast<unsigned>(b.ReadCommRAM16(4)), ids.c_str(),
                    static_cast<unsigned long long>(machine.patternErrors()),
                    static_cast<unsigned long long>(machine.frames()),
                    static_cast<unsigned long long>(vestari_sim_netboard_segment_sample_exchange()),
                    vestari_sim_netboard_segment_hash(0), vestari_sim_netboard_segment_hash(1),
                    vestari_sim_netboard_segment_hash(2), vestari_sim_netboard_segment_hash(3),
                    vestari_sim_netboard_segment_nonzero(0), vestari_sim_netboard_segment_nonzero(1),
                    vestari_sim_netboard_segment_nonzero(2), vestari_sim_netboard_segment_nonzero(3),
                    model3_angle_runtime_netboard_status(), static_cast<unsigned long long>(b.connectAttempts()),
                    running.load() ? 0 : 1);
        std::printf("DETAIL %s\n", model3_angle_runtime_netboard_status_detail());
        std::fflush(stdout);
        // Withdraws the board pointer while the machine still exists, since the machine is
        // destroyed at the end of this block.
        netboard_set_runtime_view({});
        if (o.count("nvram")) {
            // Stands where the runtime's stop stores the game's NVRAM: only a loop that ended
            // can get here.
            if (std::FILE* nvram = std::fopen(o["nvram"].c_str(), "w")) {
                // The frame count shows which run wrote the file and that it got through its whole
                // exit path. Opening with "w" replaces the content of an earlier run.
                std::fprintf(nvram, "NVRAM frames=%llu\n", static_cast<unsigned long long>(machine.frames()));
                std::fclose(nvram);
            }
        }
    }
    if (log != nullptr) {
        std::fclose(log);
    }
    return code;
}
