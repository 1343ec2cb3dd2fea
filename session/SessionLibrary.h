#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "library/model/MediaOrder.h"
#include "library/model/ROMItem.h"
#include "platform/FileOperations.h"
#include "platform/UUID.h"

namespace vestari {

// What a load needs of the library store. The store implements it; it must outlive every load
// it is handed to.
class SessionLibrary {
public:
    virtual ~SessionLibrary() = default;
    // The item's main file; throws (ROMImportError::missingImportedFile, or a package validation error).
    virtual std::filesystem::path fileURL(const ROMItem& item) const = 0;
    // The item's media files in disk order (ascending diskIndex, then natural order of the relative
    // path); throws what fileURL throws and when a file cannot be resolved. Asked for PC-98 games only.
    virtual std::vector<std::filesystem::path> mediaURLs(const ROMItem& item) const = 0;
    // The start of the item from this file (what fileURL gave) was refused: whatever fileURL made for it alone
    // goes again. Never throws.
    virtual void releaseRefusedFileURL(const std::filesystem::path& fileURL) { (void)fileURL; }
    // Sets the stored record's lastPlayedAt to now; nothing when no record has the item's id. Never throws.
    virtual void markPlayed(const ROMItem& item) = 0;
    // The stored record with this id, if any.
    virtual std::optional<ROMItem> item(const UUID& id) const = 0;
};

} // namespace vestari
