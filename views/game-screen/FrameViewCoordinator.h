#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "library/model/DisplayPreferences.h"
#include "library/model/EmulationFrameStore.h"
#include "library/model/EmulatorFrame.h"
#include "library/model/FrameTextureMaker.h"
#include "views/game-screen/FrameGeometry.h"

namespace vestari {

// What the coordinator needs of the graphics device. The GL view implements it; tests record the calls.
class FrameTextureDevice {
public:
    virtual ~FrameTextureDevice() = default;
    // Replaces the texture with a new one of that size and format (shader-read, no mipmaps); false on failure.
    virtual bool createTexture(int width, int height, EmulatorFramePixelFormat format) = 0;
    // Copies height rows of width pixels, each row bytesPerRow apart, into the whole texture.
    virtual void uploadTexture(std::span<const std::uint8_t> bytes, std::size_t bytesPerRow, int width, int height,
                               EmulatorFramePixelFormat format) = 0;
    virtual void setQuad(const FrameQuad& quad) = 0;
    virtual void setSamplerFilter(FrameSamplerFilter filter) = 0;
    // The maker a frame's pixel storage may make its own texture with; null: every frame is copied.
    virtual FrameTextureMaker* textureMaker() { return nullptr; }
    // Draws that storage texture from now on; null: back to the device's own texture (uploadTexture does
    // that too).
    virtual void showStorageTexture(std::shared_ptr<FrameTexture> texture) { (void)texture; }
};

// Decides what reaches the texture: one upload per presentation number, a texture kept while size and format
// stay, the quad rebuilt only when flip or rotation change. Main thread only; the frame store is read under
// its lock (a pointer copy) and everything else happens after.
class FrameViewCoordinator {
public:
    // device null: no graphics device, every call does nothing.
    explicit FrameViewCoordinator(FrameTextureDevice* device);

    // Replaces the store only when it is another object (or one side is absent); a replacement forgets the
    // consumed presentation, so the next draw uploads.
    void setFrameStore(std::shared_ptr<EmulationFrameStore> store);
    const std::shared_ptr<EmulationFrameStore>& frameStore() const { return frameStore_; }
    void updateDisplayStyle(PCFXDisplayStyle style);
    // Uploads one frame.
    void update(const EmulatorFrame& frame, PCFXDisplayStyle style);
    // The draw step's part: with a store, uploads its newest frame when it was not consumed yet.
    void prepareDraw();

    bool hasTexture() const { return hasTexture_ || showsStorageTexture_; }
    // The size of the texture drawn now (the own one or a storage's).
    FramePixelSize textureSize() const { return showsStorageTexture_ ? storageTextureSize_ : textureSize_; }
    bool showsStorageTexture() const { return showsStorageTexture_; }
    EmulatorFramePixelFormat texturePixelFormat() const { return texturePixelFormat_; }
    PCFXDisplayStyle displayStyle() const { return displayStyle_; }
    std::optional<std::uint64_t> lastConsumedPresentationID() const { return lastConsumedPresentationID_; }

    struct Counters {
        std::uint64_t texturesCreated = 0;
        std::uint64_t uploads = 0;
        std::uint64_t refusedUploads = 0; // picture memory shorter than its rows
        std::uint64_t quadsBuilt = 0;
        std::uint64_t storageTextures = 0; // frames shown through their storage's texture, without a copy
    };
    const Counters& counters() const { return counters_; }

private:
    bool ensureTexture(const EmulatorFrame& frame);
    bool showThroughStorage(const EmulatorFrame& frame);

    FrameTextureDevice* device_;
    bool hasTexture_ = false;
    FramePixelSize textureSize_{};
    EmulatorFramePixelFormat texturePixelFormat_ = EmulatorFramePixelFormat::rgba8;
    bool isTextureVerticallyFlipped_ = false;
    EmulatorFrameDisplayRotation textureDisplayRotation_ = EmulatorFrameDisplayRotation::none;
    bool showsStorageTexture_ = false;
    FramePixelSize storageTextureSize_{};
    PCFXDisplayStyle displayStyle_ = PCFXDisplayStyle::sharp;
    std::shared_ptr<EmulationFrameStore> frameStore_;
    std::optional<std::uint64_t> lastConsumedPresentationID_;
    Counters counters_;
};

} // namespace vestari
