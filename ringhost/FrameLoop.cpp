/*
 * Drives the session from the first step to the stop. On each pass of the loop the input in the
 * shared mapping goes to the runtime unless the host is a relay, then the runtime steps, the frame
 * is copied out and published, and the link statistics go to the log. The loop reaches the runtime
 * through the virtual calls of FrameLoopRuntime, which by default pass straight on to the runtime
 * API. The running flag is read once per pass, so a pass under way is finished before the loop
 * ends.
 */
#include "ringhost/FrameLoop.h"

#include <vector>

#include "ringhost/HostEntry.h"
#include "ringhost/LinkStatusLines.h"
#include "ringhost/Model3Runtime.h"
#include "ringhost/RunningFlag.h"
#include "ringhost/SharedMapping.h"

namespace vestari {

int FrameLoopRuntime::SetInput(std::uint32_t word) { return model3_angle_runtime_set_input(word); }
int FrameLoopRuntime::SetRacingInputs(float steering, float accelerator, float brake) {
    return model3_angle_runtime_set_racing_inputs(steering, accelerator, brake);
}
int FrameLoopRuntime::Step() { return model3_angle_runtime_step(1); }
int FrameLoopRuntime::CopyFrame(std::uint8_t* buffer, std::size_t size) {
    return model3_angle_runtime_copy_frame_rgba(buffer, size);
}
int FrameLoopRuntime::CopyFrameBottomUp(std::uint8_t* buffer, std::size_t size) {
    return model3_runtime_copy_frame_bottom_up(buffer, size);
}
int FrameLoopRuntime::CopyNetBoardStats(model3_angle_runtime_netboard_stats* stats) {
    return model3_angle_runtime_copy_netboard_stats(stats);
}
const char* FrameLoopRuntime::LastError() { return model3_angle_runtime_last_error(); }
void FrameLoopRuntime::Stop() { model3_angle_runtime_stop(); }

int RunFrameLoop(std::FILE* log, SharedMapping& mapping, std::uint32_t width, std::uint32_t height, bool relay,
                 FrameLoopRuntime& runtime) {
    // Read back as GL holds the rows, which is the mapping's order: one copy into the mapping, and
    // the sequence odd only while that copy runs.
    std::vector<std::uint8_t> frame(std::size_t(width) * 4 * height, 0);
    // Counts the frames handed to the mapping. It also sets the pace of the repeated link lines
    // and ends up in the STOP line.
    std::uint64_t published = 0;
    // Matches an idle word: a first word of 0 is not forwarded, since only changes are.
    std::uint32_t lastInput = 0;
    int lastLoggedState = -1;
    int status = 0;
    while (ringhost_running().load(std::memory_order_acquire)) {
        if (!relay) {
            const std::uint32_t word = mapping.InputWord();
            if (word != lastInput) {
                runtime.SetInput(word);
                lastInput = word;
            }
            // Unlike the input word, valid racing values are sent on every pass, changed or not.
            const RacingInputValues racing = mapping.RacingInput();
            if (racing.valid) {
                runtime.SetRacingInputs(racing.steering, racing.accelerator, racing.brake);
            }
        }
        // The application never reads the exit status, but a failure must not end as success.
        if (runtime.Step() != 0) {
            Emit(log, "[Error] runtime step failed: %s", runtime.LastError());
            status = kExitStepFailed;
            break;
        }
        if (runtime.CopyFrameBottomUp(frame.data(), frame.size()) != 0) {
            Emit(log, "[Error] frame copy failed: %s", runtime.LastError());
            status = kExitCopyFailed;
            break;
        }
        mapping.PublishBottomUp(frame.data());
        ++published;
        model3_angle_runtime_netboard_stats stats{};
        // Without statistics only the log lines are skipped. The frame is already published and
        // counted.
        if (runtime.CopyNetBoardStats(&stats) != 0) {
            continue;
        }
        emit_link_status_lines(log, stats, published, lastLoggedState);
    }
    // Both failure paths break to here as well. They read LastError before this stop.
    runtime.Stop();
    Emit(log, "[Info] VESTARI_MODEL3_EXACT_HOST_STOP frames=%llu", static_cast<unsigned long long>(published));
    return status;
}

} // namespace vestari
