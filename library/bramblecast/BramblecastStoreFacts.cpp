/*
 * Copies client records into the plain records the store takes, one overload per record kind. The
 * package overload builds on the game overload, so a downloaded game and a catalogue game yield
 * the same facts.
 */
#include "library/bramblecast/BramblecastStoreFacts.h"

namespace vestari {

BramblecastGameFacts bramblecast_store_facts(const BramblecastGame& game) {
    BramblecastGameFacts facts;
    // Values behind a method call are worked out once, here; later changes to the game do not
    // reach the facts.
    facts.sourceGameID = game.sourceGameID();
    facts.format = game.format;
    facts.size = game.size;
    facts.sha1 = game.sha1;
    facts.importConsole = game.importConsole();
    facts.title = game.title;
    facts.coverURL = game.coverURL;
    facts.inputProfile = game.inputProfile;
    facts.shouldExtractDownloadedZip = game.shouldExtractDownloadedZip();
    return facts;
}

BramblecastDownloadedPackageFacts bramblecast_store_facts(const BramblecastDownloadedGamePackage& package) {
    BramblecastDownloadedPackageFacts facts;
    facts.game = bramblecast_store_facts(package.game);
    facts.entryFileName = package.entryFileName;
    // Filled by position, in package order. Only the file's location is passed on; the file itself
    // is not opened or moved.
    for (const auto& file : package.files)
        facts.files.push_back({file.name, file.role, file.label, file.diskIndex, file.driveHint, file.localURL, file.size});
    facts.totalSize = package.totalSize;
    facts.launch = package.launch;
    facts.dosLaunch = package.dosLaunch;
    return facts;
}

// Just name and size survive, in manifest order; an empty manifest gives an empty list.
std::vector<BramblecastManifestFileFacts> bramblecast_store_facts(const BramblecastGameManifest& manifest) {
    std::vector<BramblecastManifestFileFacts> files;
    for (const auto& file : manifest.files) files.push_back({file.name, file.size});
    return files;
}

} // namespace vestari
