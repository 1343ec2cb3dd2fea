#pragma once
#include <filesystem>
#include <string>

#include "library/model/ROMItem.h"
#include "platform/Bytes.h"

namespace vestari {

// What the session needs of the battery-save store.
class BatterySaveStorage {
public:
    virtual ~BatterySaveStorage() = default;
    // The folder holding one "<UPPER-CASE UUID>.sav" per game. By default "BatterySaves" in the
    // product folder of the user's data folder ($XDG_DATA_HOME/Vestari); the storage-root
    // variable does not move it.
    virtual std::filesystem::path batterySavesDirectory() const;
    // Writes the battery memory of the game (atomically, and records it for save sync); throws on
    // failure. The stand-in stores nothing: the real store replaces it.
    virtual void save(const Bytes& data, const ROMItem& item) {
        (void)data;
        (void)item;
    }

    // "<UPPER-CASE UUID>.sav" in batterySavesDirectory().
    std::filesystem::path batterySaveURL(const ROMItem& item) const;
    // "<UPPER-CASE UUID>.sav": the one name of a game's battery save, wherever its save root is.
    static std::string fileName(const ROMItem& item);
};

} // namespace vestari
