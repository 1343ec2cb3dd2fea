#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "library/model/EmulationFrameStore.h"
#include "library/model/EmulatorFrame.h"
#include "platform/Signal.h"

namespace vestari {

// The hand-off between the session's frame loop and the views. Every presented frame gets the next
// presentation number (1, 2, 3, …; blank frames carry 0) and goes into liveFrameStore(), which the frame view
// reads on each draw; the observable frame that the game-screen views watch is replaced only when the caller
// asks, and then frameChanged is emitted.
//
// Meant for the main thread; present() is also safe from several threads: numbering and the store's order
// agree, and observers are called on the presenting thread, outside every lock.
class EmulationVideoOutput {
public:
    EmulationVideoOutput();
    EmulationVideoOutput(const EmulationVideoOutput&) = delete;
    EmulationVideoOutput& operator=(const EmulationVideoOutput&) = delete;

    // Stamps a copy of the frame (pixels shared, never copied), stores it, and when updatesObservableFrame
    // also makes it the observable frame and notifies. Returns the number it stamped.
    std::uint64_t present(const EmulatorFrame& frame, bool updatesObservableFrame);

    // Whether the frame differs from the observable frame in size, pixel format, flip, rotation or aspect
    // ratio; pixels, samples, identifiers and diagnostic text are not compared.
    bool hasStructuralChange(const EmulatorFrame& frame) const;

    // The observable frame.
    EmulatorFrame frame() const;
    std::shared_ptr<const EmulatorFrame> sharedFrame() const;
    const std::shared_ptr<EmulationFrameStore>& liveFrameStore() const { return liveFrameStore_; }
    std::uint64_t nextPresentationID() const;

    // Emitted with the new observable frame each time it is replaced.
    Signal<std::shared_ptr<const EmulatorFrame>> frameChanged;

private:
    const std::shared_ptr<EmulationFrameStore> liveFrameStore_;
    mutable std::mutex mutex_; // guards nextPresentationID_ and frame_
    std::uint64_t nextPresentationID_ = 1;
    std::shared_ptr<const EmulatorFrame> frame_;
};

} // namespace vestari
