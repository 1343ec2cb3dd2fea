/*
 * Stamps a private copy of each presented frame, puts it in the live store and, on request, makes
 * that same object the observable frame. The number is written before the copy is shared, since
 * readers treat it as immutable from then on.
 */
#include "library/model/EmulationVideoOutput.h"

namespace vestari {

EmulationVideoOutput::EmulationVideoOutput()
    : liveFrameStore_(std::make_shared<EmulationFrameStore>()),
      frame_(std::make_shared<const EmulatorFrame>(EmulatorFrame::blank())) {}

std::uint64_t EmulationVideoOutput::present(const EmulatorFrame& frame, bool updatesObservableFrame) {
    auto copy = std::make_shared<EmulatorFrame>(frame);
    std::shared_ptr<const EmulatorFrame> previousObservable;
    std::uint64_t id;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        id = nextPresentationID_++; // wraps at 2^64
        copy->presentationID = id;
        // Stored while mutex_ is still held, so two presenters cannot store 8 and then 7; the
        // store's own lock nests inside this one.
        liveFrameStore_->replace(std::shared_ptr<const EmulatorFrame>(copy));
        if (updatesObservableFrame) {
            previousObservable = std::move(frame_);
            frame_ = copy;
        }
    }
    // Emitted after the guard is gone: an observer calling sharedFrame() under the non-recursive
    // mutex would deadlock.
    if (updatesObservableFrame) frameChanged.emit(std::shared_ptr<const EmulatorFrame>(copy));
    return id;
}

bool EmulationVideoOutput::hasStructuralChange(const EmulatorFrame& frame) const {
    auto current = sharedFrame();
    return frame.width() != current->width() || frame.height() != current->height() ||
           frame.pixelFormat != current->pixelFormat || frame.isVerticallyFlipped != current->isVerticallyFlipped ||
           frame.displayRotation != current->displayRotation || frame.displayAspectRatio != current->displayAspectRatio;
}

EmulatorFrame EmulationVideoOutput::frame() const { return *sharedFrame(); }

std::shared_ptr<const EmulatorFrame> EmulationVideoOutput::sharedFrame() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return frame_;
}

std::uint64_t EmulationVideoOutput::nextPresentationID() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return nextPresentationID_;
}

} // namespace vestari
