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
    // The texture is made for the format the frame is shown in: a core's own (xrgb8888, rgb565) or pixelFormat.
    const EmulatorFramePixelFormat format = frame.shownPixelFormat();
    if (hasTexture_ && textureSize_.width == frame.width() && textureSize_.height == frame.height() &&
        texturePixelFormat_ == format)
        return true;
    hasTexture_ = device_->createTexture(frame.width(), frame.height(), format);
    ++counters_.texturesCreated;
    textureSize_ = hasTexture_ ? FramePixelSize{frame.width(), frame.height()} : FramePixelSize{};
    texturePixelFormat_ = format;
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
        // The picture goes up as it is: a core's pixels in their own format, converted by GL, not here.
        const bool fits = frame.withShownPixelBytes(
            [&](std::span<const std::uint8_t> bytes, std::size_t bytesPerRow, EmulatorFramePixelFormat format) {
                return frame_upload_fits(frame.width(), frame.height(), static_cast<std::int64_t>(bytesPerRow),
                                         bytes.size(), static_cast<int>(frame_bytes_per_pixel(format)));
            });
        if (!fits) {
            ++counters_.refusedUploads;
            return;
        }
        if (!ensureTexture(frame)) return;
        frame.withShownPixelBytes(
            [&](std::span<const std::uint8_t> bytes, std::size_t bytesPerRow, EmulatorFramePixelFormat format) {
                device_->uploadTexture(bytes, bytesPerRow, frame.width(), frame.height(), format);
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
