#include "views/game-screen/FrameViewCoordinator.h"

namespace vestari {

FrameViewCoordinator::FrameViewCoordinator(FrameTextureDevice* device) : device_(device) {
    if (device_) {
        device_->setQuad(frame_quad(false, EmulatorFrameDisplayRotation::none));
        device_->setSamplerFilter(frame_sampler_filter(displayStyle_));
        ++counters_.quadsBuilt;
    }
}

void FrameViewCoordinator::setFrameStore(std::shared_ptr<EmulationFrameStore> store) {
    if (store == frameStore_) return;
    frameStore_ = std::move(store);
    lastConsumedPresentationID_.reset();
}

void FrameViewCoordinator::updateDisplayStyle(PCFXDisplayStyle style) {
    if (!device_ || style == displayStyle_) return;
    displayStyle_ = style;
    device_->setSamplerFilter(frame_sampler_filter(style));
}

bool FrameViewCoordinator::ensureTexture(const EmulatorFrame& frame) {
    if (hasTexture_ && textureSize_.width == frame.width() && textureSize_.height == frame.height() &&
        texturePixelFormat_ == frame.pixelFormat)
        return true;
    hasTexture_ = device_->createTexture(frame.width(), frame.height(), frame.pixelFormat);
    ++counters_.texturesCreated;
    textureSize_ = hasTexture_ ? FramePixelSize{frame.width(), frame.height()} : FramePixelSize{};
    texturePixelFormat_ = frame.pixelFormat;
    return hasTexture_;
}

// A frame whose storage covers exactly its picture in BGRA is drawn from the storage's own texture.
bool FrameViewCoordinator::showThroughStorage(const EmulatorFrame& frame) {
    const auto& storage = frame.mappedPixelStorage();
    FrameTextureMaker* maker = storage ? device_->textureMaker() : nullptr;
    if (!maker || frame.pixelFormat != EmulatorFramePixelFormat::bgra8 || storage->width() != frame.width() ||
        storage->height() != frame.height())
        return false;
    auto texture = storage->makeTexture(*maker);
    if (!texture) return false;
    device_->showStorageTexture(std::move(texture));
    showsStorageTexture_ = true;
    storageTextureSize_ = {frame.width(), frame.height()};
    ++counters_.storageTextures;
    return true;
}

void FrameViewCoordinator::update(const EmulatorFrame& frame, PCFXDisplayStyle style) {
    if (!device_) return;
    updateDisplayStyle(style);
    lastConsumedPresentationID_ = frame.presentationID;
    if (frame.isVerticallyFlipped != isTextureVerticallyFlipped_ ||
        frame.displayRotation != textureDisplayRotation_) {
        device_->setQuad(frame_quad(frame.isVerticallyFlipped, frame.displayRotation));
        ++counters_.quadsBuilt;
        isTextureVerticallyFlipped_ = frame.isVerticallyFlipped;
        textureDisplayRotation_ = frame.displayRotation;
    }
    if (!frame.hasPicture()) return; // nothing to copy: the previous picture stays on screen
    if (showThroughStorage(frame)) return;
    // The frame's width and height are not trusted on their own: memory shorter than its rows keeps the
    // previous texture instead of being read past its end.
    // A mapped storage whose file a peer shrank refuses access (it throws): keep the previous texture.
    try {
        const bool fits = frame.withPixelBytes([&](std::span<const std::uint8_t> bytes, std::size_t bytesPerRow) {
            return frame_upload_fits(frame.width(), frame.height(), static_cast<std::int64_t>(bytesPerRow),
                                     bytes.size());
        });
        if (!fits) {
            ++counters_.refusedUploads;
            return;
        }
        if (!ensureTexture(frame)) return;
        frame.withPixelBytes([&](std::span<const std::uint8_t> bytes, std::size_t bytesPerRow) {
            device_->uploadTexture(bytes, bytesPerRow, frame.width(), frame.height(), frame.pixelFormat);
        });
        showsStorageTexture_ = false;
    } catch (const Error&) {
        ++counters_.refusedUploads;
        return;
    }
    ++counters_.uploads;
}

void FrameViewCoordinator::prepareDraw() {
    if (!frameStore_) return;
    // newerThan copies a pointer under the store's lock; the upload runs after it is released.
    auto frame = frameStore_->newerThan(lastConsumedPresentationID_);
    if (frame) update(*frame, displayStyle_);
}

} // namespace vestari
