#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/FileOperations.h"
#include "session/SessionLibrary.h"

namespace vestari {

// A library of records whose files lie in one folder under their file names and media paths: the session's
// library where a test or benchmark has no library store.
class FolderSessionLibrary final : public SessionLibrary {
public:
    explicit FolderSessionLibrary(std::filesystem::path folder, FileOperations& files = FileOperations::real());

    void add(const ROMItem& item); // replaces a record with the same id
    std::vector<ROMItem> items() const;
    const std::filesystem::path& folder() const { return folder_; }

    std::filesystem::path fileURL(const ROMItem& item) const override;
    std::vector<std::filesystem::path> mediaURLs(const ROMItem& item) const override;
    void markPlayed(const ROMItem& item) override;
    std::optional<ROMItem> item(const UUID& id) const override;

private:
    std::filesystem::path folder_;
    FileOperations& files_;
    mutable std::mutex mutex_;
    std::vector<ROMItem> items_;
};

} // namespace vestari
