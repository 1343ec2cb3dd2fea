/*
 * Stands in for a shared-memory frame session without a process or shared memory. Tests set the
 * public fields before or between calls; start and readFrame turn them into a frame or an
 * exception. start, readFrame and stop append "name.call" to the log, while the status queries
 * leave no entry.
 */
#pragma once
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flycast/FlycastSharedMemoryFrameSession.h"

namespace vestari::testing {

// A frame session that plays back what the test scripts and records every call.
struct ScriptedFrameSession : FlycastSharedMemoryFrameSession {
    struct Log {
        std::vector<std::string> calls;
    };
    // Sessions given the same log write one ordered list, which shows the order of calls between
    // them. The shared pointer also keeps the log readable after a session is destroyed.
    explicit ScriptedFrameSession(std::string name, std::shared_ptr<Log> log = std::make_shared<Log>())
        : name(std::move(name)), log(std::move(log)) {}

    std::string name;
    std::shared_ptr<Log> log;
    std::optional<std::string> startFailure;
    std::deque<std::optional<std::string>> readFailures; // consumed per read; none = success
    bool blankReads = false; // every read finds a black frame
    std::optional<std::uint64_t> frameIndex = 1;
    std::optional<bool> flipped = true;
    std::optional<int> ended;
    bool endedBySignal = false; // ended is the number of the signal that killed it
    int reads = 0;
    int width = 4, height = 2;

    void start() override {
        log->calls.push_back(name + ".start");
        // The call is logged first, so a failed start is still on record.
        if (startFailure) throw FlycastHostBridgeError::processLaunchFailed(*startFailure);
    }
    FlycastSharedMemoryFrameReadResult readFrame() override {
        ++reads;
        log->calls.push_back(name + ".read");
        // Takes precedence over readFailures and leaves that queue untouched.
        if (blankReads) throw FlycastSharedMemoryFrameReaderError::blankFrame();
        if (!readFailures.empty()) {
            auto failure = readFailures.front();
            // Removed before throwing, so the next read moves on. With {none, "x"} the first read
            // succeeds, the second throws and the third succeeds.
            readFailures.pop_front();
            if (failure) throw FlycastHostBridgeError::processLaunchFailed(*failure);
        }
        FlycastSharedMemoryFrameReadResult r;
        r.metadata.width = width;
        r.metadata.height = height;
        r.metadata.bytesPerRow = width * 4;
        r.metadata.byteCount = width * 4 * height;
        r.metadata.pixelFormat = "BGRA8";
        r.metadata.frameIndex = frameIndex.value_or(0);
        r.metadata.isVerticallyFlipped = flipped;
        // The fill byte is the length of the name, so "naomi" gives 5. Names of different length
        // make frames distinguishable.
        r.frameData.assign(std::size_t(width * height * 4), std::uint8_t(name.size()));
        r.nonZeroByteCount = width * height * 3;
        return r;
    }
    std::optional<std::uint64_t> latestFrameIndex() override { return frameIndex; }
    void stop() override { log->calls.push_back(name + ".stop"); }
    std::optional<int> endedRuntimeStatus() override { return ended; }
    bool endedRuntimeBySignal() override { return ended && endedBySignal; }
};

} // namespace vestari::testing
