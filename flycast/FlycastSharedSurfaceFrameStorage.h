#pragma once
#include <memory>
#include <string>

#include "library/model/FlycastTextureFrameStorage.h"

namespace vestari {

class SharedSurface;

// A shared surface's pixels shown without a copy: bytesPerRow × height bytes of the surface, kept alive with
// the storage. Sealed surfaces cannot shrink, so no access needs a lock.
class FlycastSharedSurfaceFrameStorage final : public FlycastTextureFrameStorage {
public:
    // Throws InvalidFramePixelsError when the surface does not hold the geometry.
    FlycastSharedSurfaceFrameStorage(std::shared_ptr<SharedSurface> surface, std::int64_t width, std::int64_t height,
                                 std::int64_t bytesPerRow, std::string transportName = "xpc-iosurface");

    std::string_view transportName() const override { return transportName_; }
    const std::shared_ptr<SharedSurface>& surface() const { return surface_; }

private:
    std::shared_ptr<SharedSurface> surface_;
    std::string transportName_;
};

} // namespace vestari
