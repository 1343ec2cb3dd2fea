#pragma once
// A library of many games with every kind of optional field, for the index benchmarks.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/model/ROMItem.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/FileOperations.h"

namespace vestari {

inline std::vector<ROMItem> makeBenchLibrary(int count) {
    std::vector<ROMItem> library;
    library.reserve(count);
    const auto& consoles = console_kind::allCases();
    for (int i = 0; i < count; ++i) {
        ROMItem item = ROMItem::make("Game " + std::to_string(i), consoles[static_cast<std::size_t>(i) % consoles.size()],
                                     "game-" + std::to_string(i) + ".bin", 1048576 + i);
        item.importedAt = Date{700000000.0 + i * 0.5};
        if (i % 2 == 0) item.lastPlayedAt = Date{710000000.25 + i};
        if (i % 3 == 0) {
            item.sourceKind = ROMSourceKind::bramblecast;
            item.sourceServerURL = "http://127.0.0.1:8080";
            item.sourceGameID = 10000 + i;
            item.remoteFileSize = 1048576 + i;
            item.remoteSHA1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
            item.remoteCoverURL = "http://127.0.0.1:8080/covers/" + std::to_string(i) + ".png";
            item.cachedCoverFileName = std::to_string(i) + ".png";
            BramblecastLaunchCacheIdentity identity;
            identity.manifestDigest = std::string(64, 'a');
            item.bramblecastLaunchCacheIdentity = identity;
        }
        if (i % 5 == 0)
            for (int disk = 0; disk < 3; ++disk)
                item.mediaFiles.push_back({"disks/disk" + std::to_string(disk) + ".hdm", "disk", "Disk " + std::to_string(disk),
                                           disk, std::nullopt});
        if (i % 7 == 0) {
            DOSLaunchProfile dos;
            dos.entryFile = "GAME.EXE";
            dos.candidates = {{"GAME.EXE", "exe"}, {"SETUP.EXE", "exe"}};
            item.dosLaunchProfile = dos;
        }
        if (i % 11 == 0) item.inputProfile = InputProfileKind::arcade;
        library.push_back(std::move(item));
    }
    return library;
}

// The benchmark library as a store holds it: server games under their storage stems, every game's file present
// in `roms`.
inline std::vector<ROMItem> storedBenchLibrary(const std::filesystem::path& roms, int count = 10000) {
    auto library = makeBenchLibrary(count);
    std::filesystem::create_directories(roms);
    for (ROMItem& item : library) {
        if (item.sourceKind == ROMSourceKind::bramblecast)
            item.fileName = ROMLibraryStore::bramblecastStorageStem(*item.sourceGameID, *item.sourceServerURL) + ".bin";
        std::ofstream(roms / item.fileName);
    }
    return library;
}

// A store's folder `support` holding that library as a settled index: written, then loaded once so the load-time
// migrations have nothing left to do. Gives the library as written.
inline std::vector<ROMItem> settleBenchLibrary(const std::filesystem::path& support, int count = 10000) {
    auto library = storedBenchLibrary(support / ROMLibraryStore::romsFolderName, count);
    FileOperations::real().writeFileAtomically(support / ROMLibraryStore::indexFileName, encode_rom_items(library));
    ROMLibraryStore{};
    return library;
}

} // namespace vestari
