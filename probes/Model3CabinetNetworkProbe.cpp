/*
 * Starts a Model 3 host session for one game, polls its frames until a deadline, then reads the
 * network profile from the product support directory and reports both. The session must be started
 * before frames are read, and it is stopped on the success path as well as on an exception. Errors
 * leave the inner block only after that stop, and the outer handler turns a std::exception into a
 * failure outcome.
 */
#include "probes/Model3CabinetNetworkProbe.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "model3/Model3HostSession.h"
#include "platform/FileOperations.h"
#include "platform/Json.h"
#include "probes/FlycastHostProbeCommand.h"

namespace fs = std::filesystem;

namespace vestari {

// The bounds also keep the later conversion to clock ticks in range: "inf" gives 120, while 0 or
// -5 gives 1.
double Model3CabinetNetworkProbe::samplingSeconds(const ProbeEnvironment& env) {
    const double seconds = probe_double(env, "VESTARI_MODEL3_CABINET_NETWORK_SECONDS").value_or(20.0);
    // fmin/fmax ignore a NaN operand: NaN becomes 120.
    return std::fmax(std::fmin(seconds, 120.0), 1.0);
}

ProbeOutcome Model3CabinetNetworkProbe::run(const ProbeEnvironment& env) {
    try {
        const fs::path rom = FlycastHostProbeCommand::requiredPath("VESTARI_MODEL3_CABINET_NETWORK_ROM", env);
        const double seconds = samplingSeconds(env);
        Model3HostSession session(rom); // dropping it after a failure stops its runtime
        session.start();

        using Clock = std::chrono::steady_clock;
        // Taken after start() has returned, so time spent starting the session does not shorten
        // the sampling. The cast is needed because the seconds are fractional and the clock counts
        // whole ticks.
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        std::uint64_t first = 0, last = 0;
        std::int64_t distinct = 0;
        int width = 0, height = 0;
        Model3CabinetNetworkProfile profile;
        try {
            // The first frame is read apart from the loop so that its index seeds both first and
            // last, with no reserved "no frame yet" value. If the deadline has already passed, the
            // counts and sizes stay 0.
            if (Clock::now() < deadline) {
                Model3MappedFrame frame = session.readFrame();
                first = last = frame.frameIndex;
                distinct = 1;
                width = frame.width, height = frame.height;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                while (Clock::now() < deadline) {
                    frame = session.readFrame();
                    // Compared with the previous index only, so this counts changes: 5, 5, 6, 5
                    // gives 3.
                    if (frame.frameIndex != last) {
                        last = frame.frameIndex;
                        ++distinct;
                    }
                    width = frame.width, height = frame.height;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            const fs::path file =
                Model3HostSession::productSupportDirectoryURL() / "Model3Host" / "model3-network-profile.json";
            // Read while the session is still running; an exception from reading or parsing goes
            // through the handler below, which stops the session first.
            const Bytes bytes = FileOperations::real().readFile(file);
            profile = json_parse(bytes).get<Model3CabinetNetworkProfile>();
            session.stop();
            // The transport line follows from the size of the latest frame: 1 by 1 is reported as
            // the heartbeat, anything else as a shared frame, including 0 by 0 when no frame was
            // read.
            return ProbeOutcome::success({
                "VESTARI_MODEL3_CABINET_NETWORK_PROBE_OK",
                "model3ShortName=" + profile.shortName,
                "model3RequestedMode=" + profile.requestedMode,
                "model3EffectiveMode=" + profile.effectiveMode,
                std::string("model3NetworkEnabled=") + (profile.enabled ? "true" : "false"),
                "model3NetworkListenPort=" + std::to_string(profile.listenPort),
                "model3NetworkDestination=" + profile.destinationAddress + ":" + std::to_string(profile.destinationPort),
                "model3FirstFrameIndex=" + std::to_string(first),
                "model3LastFrameIndex=" + std::to_string(last),
                "model3DistinctFrames=" + std::to_string(distinct),
                "model3FrameSize=" + std::to_string(width) + "x" + std::to_string(height),
                std::string("model3FrameTransport=") +
                    (width == 1 && height == 1 ? "native-display-heartbeat" : "shared-frame"),
                "model3NetworkProfile=" + file.string(),
            });
        } catch (...) {
            session.stop();
            throw;
        }
    } catch (const std::exception& error) {
        return ProbeOutcome::failure(variable, probe_error_description(error));
    }
}

} // namespace vestari
