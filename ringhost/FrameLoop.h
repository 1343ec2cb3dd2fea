#pragma once
#include <cstdint>
#include <cstdio>

#include "ringhost/NetBoardConfiguration.h"

namespace vestari {

class SharedMapping;

// The runtime calls the frame loop makes; the process uses the runtime API itself.
class FrameLoopRuntime {
public:
    virtual ~FrameLoopRuntime() = default;
    virtual int SetInput(std::uint32_t word);
    virtual int SetRacingInputs(float steering, float accelerator, float brake);
    virtual int Step();
    virtual int CopyFrame(std::uint8_t* buffer, std::size_t size);
    // The frame bottom row first, as GL reads it back and the mapping keeps it.
    virtual int CopyFrameBottomUp(std::uint8_t* buffer, std::size_t size);
    virtual int CopyNetBoardStats(model3_angle_runtime_netboard_stats* stats);
    virtual const char* LastError();
    virtual void Stop();
};

// Forwards input (never for a relay), steps, copies and publishes each frame and writes the
// link lines until the running flag clears or a step or copy fails; then stops the runtime and
// writes the STOP line. Returns the exit status: 0, or 70 after a failed step, 71 after a failed copy.
int RunFrameLoop(std::FILE* log, SharedMapping& mapping, std::uint32_t width, std::uint32_t height, bool relay,
                 FrameLoopRuntime& runtime);

} // namespace vestari
