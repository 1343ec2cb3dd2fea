// Steps the MAME bridge against the stand-in machine drawing 640 x 480 at 60 Hz, into one frame
// kept across steps as the MAME adapter keeps it. Targets:
// p50 <= 0.3 ms for a step whose frame is already there, and p50 <= 0.2 ms from the frame's
// publish to the step's return for a step that waits for it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "StandInMAMEMachine.h"
#include "mame-host/MAMECapture.h"
#include "mame-host/MAMERudovidaBridge.h"
#include "mame-host/mame_rudovida_embed_probe.h"

using namespace vestari::mame;
using Clock = std::chrono::steady_clock;

namespace {
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}
} // namespace

int main() {
    auto backend = std::make_shared<standin::StandInBackend>();
    backend->behaviour.checkArchives = false;
    backend->behaviour.width = 640;
    backend->behaviour.height = 480;
    set_mame_machine_backend(backend);
    if (vestari_mame_rudovida_runtime_start_driver("blandia", "") != 0) {
        std::fprintf(stderr, "the stand-in machine did not start\n");
        return 1;
    }
    MAMERudovidaBridge bridge;
    // One frame kept across steps, as the adapter keeps it: its buffers are reused.
    MAMERudovidaFrame frame;
    std::vector<double> ready, publishToReturn;
    int copied = 0;
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
        // Ready: sleep past the next publish, then step.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto began = Clock::now();
        bridge.stepFrame(frame);
        if (frame.statusCode == 0 && frame.report == "MAME primglex frame copied.") {
            ready.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
            ++copied;
        }
        // Waiting: the step is already blocked when the frame is published.
        bridge.stepFrame(frame);
        const std::int64_t returned = nowNs();
        if (frame.report == "MAME primglex frame copied.")
            publishToReturn.push_back(double(returned - mame_last_publish_steady_ns()) / 1e6);
    }
    bridge.shutdown();
    set_mame_machine_backend(nullptr);
    std::printf("mame stepFrame, 640x480 at 60 Hz, %d ready steps, %zu waiting steps\n", copied, publishToReturn.size());
    std::printf("  ready frame:        p50 %.3f ms  p99 %.3f ms  (target p50 <= 0.3 ms)\n", percentile(ready, 0.5),
                percentile(ready, 0.99));
    std::printf("  publish to return:  p50 %.3f ms  p99 %.3f ms  (target p50 <= 0.2 ms)\n",
                percentile(publishToReturn, 0.5), percentile(publishToReturn, 0.99));
    return 0;
}
