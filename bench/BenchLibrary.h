#pragma once
// A library of many games with every kind of optional field, for the index benchmarks.
#include <string>
#include <vector>

#include "library/model/ROMItem.h"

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

} // namespace vestari
