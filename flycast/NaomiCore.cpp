/*
 * Puts arcade checks and firmware installation in front of a DreamcastCore, which does the actual
 * running. load() turns away unsuitable files, prepares the runtime folders, puts the right BIOS
 * archive in the data folder and then hands the game on. NAOMI, NAOMI 2 and Atomiswave share one
 * install routine, driven by a Board record that holds what differs between them.
 */
#include "flycast/NaomiCore.h"

#include "library/model/ArcadeRouting.h"
#include "library/model/ConsoleKindDetection.h"
#include "library/store/FlycastFirmware.h"
#include "library/store/StoreNames.h"
#include "platform/Environment.h"
#include "platform/FileOperations.h"
#include "platform/StoragePaths.h"

namespace fs = std::filesystem;

namespace vestari {

namespace {

using Kind = NaomiCoreRuntimeError::Kind;

// What install() needs to know about one board. The names are held by reference, so the set must
// outlive the record.
struct Board {
    const char* archive;
    const char* variable;
    Kind missing;
    Kind invalid;
    const NaomiCore::NameSet& names;
};

// Every console other than naomi2 gets the NAOMI row.
Board boardFor(ConsoleKind console) {
    if (console == ConsoleKind::naomi2)
        return {"naomi2.zip", "VESTARI_NAOMI2_BIOS_PATH", Kind::missingNaomi2BIOS, Kind::invalidNaomi2BIOS,
                NaomiCore::recognizedBIOSNames(console)};
    return {"naomi.zip", "VESTARI_NAOMI_BIOS_PATH", Kind::missingBIOS, Kind::invalidBIOS,
            NaomiCore::recognizedBIOSNames(console)};
}

Board atomiswaveBoard() {
    return {"awbios.zip", "VESTARI_ATOMISWAVE_BIOS_PATH", Kind::missingAtomiswaveBIOS, Kind::invalidAtomiswaveBIOS,
            NaomiCore::atomiswaveBIOSNames()};
}


void install(const fs::path& game, const fs::path& dataFolder, const Board& board) {
    const fs::path target = dataFolder / board.archive;
    const NaomiCoreRuntimeError invalid = NaomiCoreRuntimeError::of(board.invalid);
    std::error_code ec;
    // With an error code exists() does not throw; a path that cannot be examined counts as absent.
    if (fs::exists(target, ec)) {
        NaomiCore::validateBIOSArchive(target, board.names, invalid); // an invalid installed set is never replaced
        return;
    }
    std::vector<fs::path> candidates;
    const EnvironmentMap env = process_environment();
    // An empty variable counts as unset. Its path may end in any file name, since the copy is
    // stored under board.archive.
    if (auto it = env.find(board.variable); it != env.end() && !it->second.empty()) candidates.push_back(it->second);
    if (auto beside = DreamcastCore::entryIgnoringCase(game.parent_path(), board.archive)) candidates.push_back(*beside);
    const fs::path storedROMs = VestariStoragePaths::applicationSupportDirectory() / "ROMs";
    if (auto stored = DreamcastCore::entryIgnoringCase(storedROMs, board.archive)) candidates.push_back(*stored);
    for (const fs::path& candidate : candidates) {
        if (!fs::exists(candidate, ec)) continue;
        // Checking comes before copying: a bad set placed at the target would be refused on every
        // later load.
        NaomiCore::validateBIOSArchive(candidate, board.names, invalid); // the first existing one decides
        NaomiCore::copyReplacing(candidate, target);
        return;
    }
    // Reached only when no candidate exists; an existing but invalid one has already thrown its
    // own error.
    throw NaomiCoreRuntimeError::of(board.missing);
}

} // namespace

NaomiCore::NaomiCore(ConsoleKind console) : console_(console), runtime_(std::make_unique<DreamcastCore>(console)) {}

NaomiCore::NaomiCore(ConsoleKind console, DreamcastCore::SessionMaker makeSession)
    : console_(console), runtime_(std::make_unique<DreamcastCore>(console, std::move(makeSession))) {}

// The store's firmware import checks with the same names and scan.
const NaomiCore::NameSet& NaomiCore::recognizedBIOSNames(ConsoleKind console) {
    return flycast_firmware::recognizedBIOSNames(console);
}

const NaomiCore::NameSet& NaomiCore::atomiswaveBIOSNames() { return flycast_firmware::atomiswaveBIOSNames(); }

void NaomiCore::validateBIOSArchive(const fs::path& archive, const NameSet& recognizedNames,
                                    const NaomiCoreRuntimeError& invalidError) {
    if (!flycast_firmware::archiveNamesEntry(FileOperations::real().readFile(archive), recognizedNames))
        throw invalidError;
}

void NaomiCore::validateBIOSArchive(const fs::path& archive, ConsoleKind console) {
    // The error kind comes from the same Board row that install() uses, so both report a bad
    // archive alike.
    validateBIOSArchive(archive, recognizedBIOSNames(console), NaomiCoreRuntimeError::of(boardFor(console).invalid));
}

void NaomiCore::installBIOSIfAvailable(const fs::path& game, ConsoleKind console, const fs::path& dataFolder) {
    install(game, dataFolder, boardFor(console));
}

void NaomiCore::installAtomiswaveBIOSIfAvailable(const fs::path& game, const fs::path& dataFolder) {
    install(game, dataFolder, atomiswaveBoard());
}

void NaomiCore::copyReplacing(const fs::path& source, const fs::path& target) {
    auto& files = FileOperations::real();
    // The folder must exist before the atomic write can place a file in it.
    files.createDirectories(target.parent_path());
    files.writeFileAtomically(target, files.readFile(source));
}

void NaomiCore::load(const Bytes& rom, const std::optional<fs::path>& url) {
    // The bytes alone are not enough: the extension, the short name and the search beside the game
    // all need the path.
    if (!url) throw NaomiCoreRuntimeError::unsupportedContent("missing file path");
    const std::string extension = store_names::lowercased_extension(url->filename().string());
    // A sheet always ends in an error; the product code is read only to name the disc in the
    // message.
    if (extension == "gdi") {
        const auto code = console_kind::naomiGDROMProductCode(*url);
        throw NaomiCoreRuntimeError::originalGDROMRequiresArcadeSet(code.value_or("unknown"));
    }
    if (extension != "zip") throw NaomiCoreRuntimeError::unsupportedContent(url->filename().string());
    const auto directories = DreamcastCore::runtimeDirectories(console_, process_environment());
    DreamcastCore::ensureRuntimeDirectories(directories);
    std::string shortName = store_names::ascii_lowercased(url->filename().string());
    // Removes each ".zip" wherever it stands, so "Game.zip.ZIP" becomes "game". Lower-casing first
    // lets ".ZIP" match, and every pass shortens the name, so the loop ends.
    for (auto at = shortName.find(".zip"); at != std::string::npos; at = shortName.find(".zip")) shortName.erase(at, 4);
    // The short name decides here, not console_, because Atomiswave games have no console kind of
    // their own in this class.
    if (NaomiArcadeRouting::atomiswaveShortNames().count(shortName))
        installAtomiswaveBIOSIfAvailable(*url, directories.flycastDataDirectory);
    else
        installBIOSIfAvailable(*url, console_, directories.flycastDataDirectory);
    // If installation throws, the runtime is never asked to load.
    runtime_->load(rom, url);
}

} // namespace vestari
