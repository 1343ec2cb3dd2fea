#pragma once
#include <cstdint>
#include <filesystem>

#include "library/model/ROMItem.h"
#include "platform/Bytes.h"
#include "platform/FileOperations.h"

namespace vestari {

// What the session needs of the save-state store: one file per game and slot,
// "<UPPER-CASE UUID>-slot-<N>.savestate" in "SaveStates" of the product folder in the user's data folder
// ($XDG_DATA_HOME/Vestari); the storage-root variable does not move it. The stand-in writes the file itself
// (atomically); the real store also records it for save sync.
class SaveStateStorage {
public:
    explicit SaveStateStorage(FileOperations& files = FileOperations::real()) : files_(&files) {}
    virtual ~SaveStateStorage() = default;

    virtual std::filesystem::path saveStatesDirectory() const;
    // Where the slot's file is; nothing is looked at.
    virtual std::filesystem::path saveURL(const ROMItem& item, std::int64_t slot) const;
    // Replaces the slot's file with exactly these bytes and returns its path; throws on failure.
    virtual std::filesystem::path save(const Bytes& data, const ROMItem& item, std::int64_t slot);

    // "<UPPER-CASE UUID>-slot-<N>.savestate": the one name of a slot's file.
    static std::string fileName(const ROMItem& item, std::int64_t slot);

protected:
    FileOperations& files() const { return *files_; }

private:
    FileOperations* files_;
};

} // namespace vestari
