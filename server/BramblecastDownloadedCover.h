#pragma once
#include <optional>
#include <string>

#include "platform/Bytes.h"

namespace vestari {

struct BramblecastDownloadedCover {
    Bytes data;                // exactly as sent
    std::string fileExtension; // "jpg", "png", "gif" or "webp"
    std::optional<std::string> etag;
    std::optional<std::string> lastModified;
};

// Either a new cover or "the copy you hold is still valid".
class BramblecastCoverDownloadResult {
public:
    static BramblecastCoverDownloadResult downloaded(BramblecastDownloadedCover cover) {
        BramblecastCoverDownloadResult r;
        r.cover_ = std::move(cover);
        return r;
    }
    static BramblecastCoverDownloadResult notModified() { return BramblecastCoverDownloadResult(); }

    bool isNotModified() const { return !cover_.has_value(); }
    // Null for notModified.
    const BramblecastDownloadedCover* cover() const { return cover_ ? &*cover_ : nullptr; }

private:
    BramblecastCoverDownloadResult() = default;
    std::optional<BramblecastDownloadedCover> cover_;
};

} // namespace vestari
