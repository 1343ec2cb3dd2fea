#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/ConsoleKind.h"
#include "library/store/BramblecastStoreRecords.h"
#include "library/model/LaunchProfiles.h"
#include "library/model/ROMImportError.h"
#include "library/model/ROMItem.h"
#include "platform/Bytes.h"
#include "platform/FileOperations.h"
#include "platform/LoopDelivery.h"
#include "platform/MainLoop.h"
#include "platform/Signal.h"
#include "platform/UUID.h"

namespace vestari {
class WorkerPool;
}

namespace vestari {

// What an importer stored: the name relative to "ROMs" (a file, or package folder + "/" + entry) and its bytes.
struct StoredROMFile {
    std::string fileName;
    std::int64_t fileSize = 0;
    bool operator==(const StoredROMFile&) const = default;
};

// The one owner of the user's games: the list of library items, the stored files under the storage root and the
// library index "Library.json" (with its backup "Library.backup.json") that keeps the list across launches.
// Confined to the main thread; every file operation goes through the FileOperations given at construction.
class ROMLibraryStore {
public:
    static constexpr const char* indexFileName = "Library.json";
    static constexpr const char* backupFileName = "Library.backup.json";
    static constexpr const char* romsFolderName = "ROMs";
    static constexpr const char* coversFolderName = "Covers";
    static constexpr std::size_t maximumDOSStartupCandidates = 20000;

    // Loads the index (a missing index gives an empty library; an undecodable one is moved aside, the library
    // starts from the backup when that is readable, else empty, and a notice is published). Never throws.
    explicit ROMLibraryStore(FileOperations& fileOperations = FileOperations::real());
    ROMLibraryStore(const ROMLibraryStore&) = delete;
    ROMLibraryStore& operator=(const ROMLibraryStore&) = delete;

    // --- Observable state ---------------------------------------------------------------------------------
    const std::vector<ROMItem>& items() const { return items_; }
    // Replaces the list and tells observers; does not save.
    void setItems(std::vector<ROMItem> items);
    // Emitted after every change of items().
    Signal<> itemsChanged;
    // A message for the user about the library's own files (an index set aside, ...).
    Signal<std::string> noticePublished;
    const std::optional<std::string>& lastNotice() const { return lastNotice_; }

    FileOperations& fileOperations() const { return fileOperations_; }
    // Seconds since 1970 used in unique stored names; tests pin it.
    void setUnixTimeSource(std::function<std::int64_t()> source);

    // --- Storage root and index ---------------------------------------------------------------------------
    std::filesystem::path storageRoot() const; // resolved afresh on every call
    std::filesystem::path romsFolder() const;
    std::filesystem::path indexFileURL() const;
    std::filesystem::path backupFileURL() const;
    bool diagnosticIndexExists() const;
    // Writes items() to the index atomically after copying the previous index to the backup. Throws.
    void saveIndex();

    // --- Local import ---------------------------------------------------------------------------------------
    ROMItem importROM(const std::filesystem::path& url);
    ROMItem importROMData(const Bytes& data, const std::string& originalFileName);
    ROMItem importDescriptorPackage(const std::filesystem::path& folder);
    StoredROMFile importLocalROMFile(const std::filesystem::path& url, ConsoleKind console);
    // Where an archive holding a disc set is unpacked (on any thread) before importUnpackedDiscSet: a fresh hidden
    // folder in "ROMs", swept by the next start when the import never ends. Not created.
    std::filesystem::path archiveUnpackFolder(std::string_view descriptorName) const;
    // The unpacked set imported as a picked descriptor is (its package holds every file the sheet names, or the
    // import fails naming the missing one), then the unpack folder goes, whatever the outcome.
    ROMItem importUnpackedDiscSet(const std::filesystem::path& unpackFolder, const std::filesystem::path& descriptor);
    // An unpack folder not imported from (the set is in the library already) goes again.
    void discardArchiveUnpackFolder(const std::filesystem::path& unpackFolder) { removeQuietly(unpackFolder); }
    void validateDescriptorPackage(const ROMItem& item) const;

    // --- Item maintenance -----------------------------------------------------------------------------------
    void setFavorite(bool favorite, const ROMItem& item);
    void setFavorite(bool favorite, const std::set<UUID>& ids);
    void updateCompatibilityStatus(ROMCompatibilityStatus status, const ROMItem& item);
    ROMItem updateDOSStartupProgram(const UUID& itemID, const std::string& entryFile);
    std::filesystem::path fileURL(const ROMItem& item) const;
    // A start served by fileURL was refused: the short-name alias that call made for it goes again, unless an item
    // stores that file, so a refused start leaves "ROMs" as it was. Nothing for any other path. Never throws.
    void discardAliasMadeFor(const std::filesystem::path& fileURL);
    // Removes the items with their stored files and covers (files another remaining item uses are kept). When a
    // removal fails, the items removed before it leave the list, the index is saved and
    // LibraryStoreError::deleteFailed names the item that stays.
    void deleteItems(const std::set<UUID>& ids);
    std::vector<DOSLaunchCandidate> discoveredDOSStartupCandidates(const UUID& itemID) const;
    std::optional<std::filesystem::path> dosWorkspaceURL(const UUID& itemID) const;
    void markPlayed(const ROMItem& item);

    // --- Stored media paths and file operations -------------------------------------------------------------
    std::filesystem::path storedRootURL(const ROMItem& item) const;
    std::vector<std::filesystem::path> mediaURLs(const ROMItem& item) const;
    // Removes what storedRootURL names, unless the item's fileName is not a safe relative path, the root is not
    // strictly inside "ROMs" once links are followed, or another item (one whose id is neither the item's nor in
    // alsoLeaving) still uses it.
    void removeStoredFiles(const ROMItem& item, const std::set<UUID>& alsoLeaving = {});
    void removeLibraryArtifacts(const ROMItem& item, const std::set<UUID>& alsoLeaving = {});
    std::optional<std::filesystem::path> cachedCoverURL(const ROMItem& item) const;
    // The same under a given storage root, for readers that hold no store.
    static std::optional<std::filesystem::path> cachedCoverURL(const ROMItem& item, const std::filesystem::path& root);
    std::int64_t fileSize(const std::filesystem::path& url) const;
    void copyReplacingItem(const std::filesystem::path& from, const std::filesystem::path& to);
    std::string uniqueDirectoryName(std::string_view fileName, std::string_view suffix) const;
    std::string uniqueFileName(std::string_view fileName) const;
    std::string libraryFileName(std::string_view fileName, ConsoleKind console) const;
    static std::filesystem::path safePackageFileURL(std::string_view name, const std::filesystem::path& folder);
    static bool isURL(const std::filesystem::path& url, const std::filesystem::path& folder);
    static bool isRegularNonSymbolicFile(const std::filesystem::path& url);
    static bool isSafeStoredRelativePath(std::string_view path);
    // A DOS start program's path resolved under root; throws LibraryStoreError::unsafeDOSPath when it leaves it.
    static std::filesystem::path resolvedDOSURL(std::string_view path, const std::filesystem::path& root);
    // Backslashes become "/", surrounding slashes and white space go; refuses (unsafeDOSPath) absolute paths,
    // empty, "." and ".." components and a colon in the first one.
    static std::string normalizedDOSRelativePath(std::string_view path);

    // --- Descriptor texts -----------------------------------------------------------------------------------
    // The sheet's text in the reading whose named files stand beside it (see store_names::decode_cue_text).
    std::string playStationCueText(const std::filesystem::path& url) const;
    static std::string playStationCueText(FileOperations& files, const std::filesystem::path& url);
    static std::optional<std::string> playStationCueReferencedFileName(std::string_view line);
    static std::vector<std::string> playStationCueReferencedFileNames(std::string_view text);
    static std::vector<std::string> splitDescriptorFields(std::string_view line);
    static std::optional<std::string> dreamcastGDIReferencedFileName(std::string_view line);
    std::vector<std::string> dreamcastGDIReferencedFileNames(const std::filesystem::path& url) const;
    std::optional<std::string> preferredDiscPackageEntryFileName(ConsoleKind console,
                                                                 const std::filesystem::path& folder) const;
    std::optional<std::string> preferredPC98ManifestEntryFileName(const ROMItem& item,
                                                                  const std::filesystem::path& folder) const;
    // The file a descriptor names, found exactly or, component by component, without regard to case.
    std::optional<std::filesystem::path> existingPackageFileURL(std::string_view name,
                                                                const std::filesystem::path& folder) const;
    static std::optional<std::filesystem::path> existingPackageFileURL(FileOperations& files, std::string_view name,
                                                                       const std::filesystem::path& folder);

    // --- Disc, PC-98 and PC-FX packages ---------------------------------------------------------------------
    StoredROMFile importPlayStationCuePackage(const std::filesystem::path& cue);
    StoredROMFile import3DOCuePackage(const std::filesystem::path& cue);
    StoredROMFile importGDIPackage(const std::filesystem::path& gdi, std::string_view packageSuffix);
    StoredROMFile importSaturnCuePackage(const std::filesystem::path& cue);
    StoredROMFile importSaturnM3UPackage(const std::filesystem::path& playlist);
    StoredROMFile createSaturnISOPackage(const std::filesystem::path& image, const std::string& packageName);
    std::optional<std::filesystem::path> pc98FontOverrideURL(const std::filesystem::path& image) const;
    static bool isValidPC98FontBitmap(const Bytes& data);
    StoredROMFile importPC98ImagePackage(const std::filesystem::path& image, const std::filesystem::path& font);
    std::vector<std::string> pcfxDescriptorDependencies(const std::filesystem::path& descriptor) const;
    StoredROMFile importPCFXDiscDescriptorPackage(const std::filesystem::path& descriptor);


    // --- Firmware import (each returns the status line to show) ---------------------------------------------
    std::string importFBNeoBIOS(const std::filesystem::path& url);
    std::string importSaturnBIOS(const std::filesystem::path& url);
    std::string importPCFXBIOS(const std::filesystem::path& url);
    std::string import3DOBIOS(const std::filesystem::path& url);
    std::string importPC98Firmware(const std::filesystem::path& url);
    // MD5 of a 3DO firmware image -> its stored name.
    static const std::map<std::string, std::string>& threeDOBIOSHashes();

    // --- Arcade dependencies and firmware installs ----------------------------------------------------------
    static const std::set<std::string>& supportedMAMEBIOSFileNames();
    void installMAMEBIOS(const Bytes& data, std::string_view fileName);
    void installArcadeDependency(const Bytes& data, std::string_view fileName);
    bool hasInstalledArcadeDependency(std::string_view fileName, std::int64_t expectedSize) const;
    void installNaomiBIOS(const Bytes& data, std::string_view fileName);
    bool hasInstalledFlycastBIOS(std::string_view fileName) const;
    void installNaomiGDROM(const Bytes& data, std::string_view fileName, std::string_view romShortName);
    bool hasInstalledNaomiGDROM(std::string_view romShortName, std::string_view fileName,
                                std::optional<std::int64_t> expectedSize) const;
    static std::vector<std::string> requiredLocalArcadeDependencyFileNames(const ROMItem& item);
    // "NaomiCore" or "Naomi2Core" + "home/Library/Application Support/Flycast/data" under the storage root.
    std::filesystem::path flycastDataFolder(ConsoleKind console) const;

    // --- Arcade short-name aliases --------------------------------------------------------------------------
    std::string macOSArcadeFallbackBaseName(const ROMItem& item, std::string_view currentBaseName) const;
    // The last 256 KiB of a file (all of a smaller one), where a ZIP keeps its central directory.
    std::optional<Bytes> zipCentralDirectoryTail(const std::filesystem::path& url) const;
    static constexpr std::uint64_t zipCentralDirectoryTailSize = 262'144;

    // --- Server package naming and lookup -------------------------------------------------------------------
    // Trimmed of spaces, slashes, tabs and line feeds; "http://" in front of an address without a scheme.
    static std::string normalizedServerAddress(std::string_view address);
    static std::string bramblecastStorageStem(std::int64_t gameID, std::string_view serverURL);
    // Throws LibraryStoreError::invalidPath when the downloaded name has no usable last component.
    std::string bramblecastLibraryFileName(std::string_view fileName, ConsoleKind console,
                                           const BramblecastGameFacts& game, std::string_view serverURL) const;
    std::optional<ROMItem> localBramblecastItem(const BramblecastGameFacts& game, std::string_view serverURL) const;
    static bool bramblecastItemMatchesCurrentMetadata(const ROMItem& item, const BramblecastGameFacts& game);

    // --- Server package validation --------------------------------------------------------------------------
    // Reads only its argument and the file system: safe on any thread. The SHA-1 is computed last.
    static bool validateLocalBramblecastPackage(const LocalBramblecastPackageValidation& record);
    // The record for a server item; none when the item cannot be usable whatever is on disk.
    std::optional<LocalBramblecastPackageValidation> localBramblecastPackageValidation(const ROMItem& item) const;
    // Builds the record here, validates it on a worker and posts the answer to the loop.
    void hasUsableLocalBramblecastPackage(const ROMItem& item, MainLoop& loop, WorkerPool& workers,
                                          std::function<void(bool)> done) const;
    bool resolvedBramblecastCacheIsComplete(const ROMItem& item,
                                            const std::vector<BramblecastManifestFileFacts>& manifest) const;

    // --- Server game cache ------------------------------------------------------------------------------------
    // The cached item to launch for this selection, or none when the game must be downloaded again. A raw Saturn
    // image may be turned into a disc package on the way. Never throws.
    std::optional<ROMItem> cachedBramblecastItem(const BramblecastGameFacts& game, std::string_view serverURL,
                                                 const BramblecastLaunchCacheIdentity& launchCacheIdentity,
                                                 const std::vector<BramblecastManifestFileFacts>& manifest);
    // Throws ROMImportError::missingImportedFile when the item has left the library.
    ROMItem setBramblecastLaunchCacheIdentity(const BramblecastLaunchCacheIdentity& identity, const ROMItem& item);

    // --- Server game import -----------------------------------------------------------------------------------
    // Each replaces every earlier item of the same server game; the new item is first in items().
    ROMItem importBramblecastROM(const BramblecastDownloadedPackageFacts& package, std::string_view serverURL,
                                 const std::optional<BramblecastLaunchCacheIdentity>& launchCacheIdentity);
    ROMItem importBramblecastROM(const BramblecastGameFacts& game, const Bytes& data, std::string_view fileName,
                                 std::string_view serverURL);
    ROMItem importBramblecastROMData(const Bytes& data, std::string_view originalFileName, const std::string& title,
                                     ConsoleKind console, const BramblecastGameFacts& game, std::string_view serverURL);
    ROMItem importBramblecastSaturnISOFile(const std::filesystem::path& image, const std::string& title,
                                           const BramblecastGameFacts& game, std::string_view serverURL);
    ROMItem importBramblecastGDIPackage(const BramblecastDownloadedPackageFacts& package, ConsoleKind console,
                                        std::string_view packageSuffix, std::string_view serverURL);
    ROMItem importBramblecastDiscPackage(const BramblecastDownloadedPackageFacts& package, ConsoleKind console,
                                         std::string_view packageSuffix, std::string_view serverURL);
    static const std::set<std::string>& pc98DiskExtensions();
    // "<stem>.resolved/<entry>", carrying the identity of the resolved launch it was downloaded for.
    ROMItem importBramblecastResolvedArcadePackage(const BramblecastDownloadedPackageFacts& package, ConsoleKind console,
                                                   std::string_view serverURL,
                                                   const std::optional<BramblecastLaunchCacheIdentity>& identity);
    // "DOS/<game>/<sha1>/archive.zip" with the archive unpacked beside it into "workspace".
    ROMItem importBramblecastDOSPackage(const BramblecastDownloadedPackageFacts& package,
                                        const BramblecastPackageFileFacts& archiveFile, std::string_view serverURL);

    // --- Server dependency installs ---------------------------------------------------------------------------
    // Installs the game's firmware, GD-ROM images and parent sets that are missing, looking in availableGames
    // before asking the server; returns the dependency file names present at the end, in stage order.
    std::vector<std::string> installBramblecastDependencies(const BramblecastDependencyGame& game,
                                                            const std::vector<BramblecastDependencyEntry>& availableGames,
                                                            BramblecastDependencySource& source,
                                                            const std::optional<ROMItem>& contentItem);
    // The same, with every write handed to write (which may run it on another thread and wait); the rest only
    // reads the store's folders, so it may run on a worker.
    std::vector<std::string> installBramblecastDependencies(const BramblecastDependencyGame& game,
                                                            const std::vector<BramblecastDependencyEntry>& availableGames,
                                                            BramblecastDependencySource& source,
                                                            const std::optional<ROMItem>& contentItem,
                                                            const BramblecastDependencyWriter& write) const;
    void writeBramblecastDependency(const BramblecastDependencyWrite& write);

    // --- Cover cache ----------------------------------------------------------------------------------------
    ROMItem storeCachedCover(const BramblecastCoverFacts& cover, const UUID& itemID);
    // The item to show from now on; never throws.
    ROMItem cacheBramblecastCover(const ROMItem& item, BramblecastCoverSource& source);
    // Refreshes the covers of every reachable server; the number of items whose cover file changed. Only the
    // configured server is sent the token. isCancelled is asked before each server and each item.
    int refreshCachedCoversIfReachable(const std::string& bearerToken, std::string_view configuredServerURL,
                                       const BramblecastCoverSourceFactory& makeSource,
                                       const std::function<bool()>& isCancelled = {});
    // The same pass with the network on a worker: the sources are made, probed and asked there, and everything
    // that reads or changes the library runs on the loop. done(count) on the loop when the pass ends; closing
    // the returned delivery cancels it, and then nothing more of it runs on the loop (done included). The store
    // must outlive the pass unless it is closed first; makeSource is called on a worker.
    std::shared_ptr<LoopDelivery> refreshCachedCoversInBackground(const std::string& bearerToken,
                                                                  std::string_view configuredServerURL,
                                                                  BramblecastCoverSourceFactory makeSource,
                                                                  MainLoop& loop, WorkerPool& workers,
                                                                  std::function<void(int)> done = {});
    // One server of a refresh pass: its normalised address, the token it is sent and its items in library order.
    struct CoverRefreshGroup {
        std::string server;
        std::string token;
        std::vector<UUID> itemIDs;
    };
    std::vector<CoverRefreshGroup> coverRefreshGroups(const std::string& bearerToken,
                                                      std::string_view configuredServerURL) const;
    // One cover download split at the network: what to ask for (none: the item is not asked), and what to keep
    // of the answer (failed: the request threw). Both on the main thread; the request itself anywhere.
    struct CoverRequest {
        ROMItem current;
        std::string path;
        std::optional<std::string> etag;
        std::optional<std::string> lastModified;
    };
    std::optional<CoverRequest> coverRequest(const ROMItem& item) const;
    struct CoverAnswer {
        std::optional<BramblecastCoverFacts> cover;
        bool failed = false;
    };
    static CoverAnswer askForCover(BramblecastCoverSource& source, const CoverRequest& request);
    ROMItem keepCoverAnswer(const CoverRequest& request, const CoverAnswer& answer);
    // Only files directly inside "Covers" are ever removed as covers.
    bool isDeletableCoverURL(const std::filesystem::path& url) const;
    void removeOrphanedCachedCovers();
    // Items by the normalised form of their server address (none counts as empty), library order kept.
    std::map<std::string, std::vector<ROMItem>> itemsGroupedByServer() const;

    // --- Legacy migrations ----------------------------------------------------------------------------------
    // others: the list the item belongs to (items() when none); an archive another item uses stays.
    std::optional<ROMItem> migrateLegacy32XArchiveIfNeeded(const ROMItem& item,
                                                           const std::vector<ROMItem>* others = nullptr);

    static std::uint32_t crc32(const Bytes& data);

    // The generated cue sheet of a Saturn ISO package (67 bytes).
    static const std::string& saturnISOCueSheet();

private:
    // Start-up migrations and the arcade alias.
    void migrateLegacyPC98FirmwareIfNeeded();
    // The two load-time migrations change the list in place and tell whether they changed any item (by ROMItem's
    // equality), so a load needs no copy of the list to know whether to save it.
    bool migrateLegacyArcadeItems(std::vector<ROMItem>& items) const;
    bool migrateLegacyBramblecastStorage(std::vector<ROMItem>& items);
    std::filesystem::path arcadeCompatibleURL(const ROMItem& item, const std::filesystem::path& currentURL) const;

    // Whether it changed the item; roms is the pass's "ROMs" folder.
    bool migrateLegacyBramblecastItem(std::vector<ROMItem>& items, std::size_t index, const std::filesystem::path& roms);
    bool isSafeToRemoveDuringMigration(const std::filesystem::path& path, const std::vector<ROMItem>& items,
                                       const UUID& owner) const;
    std::filesystem::path writeFirmware(const std::filesystem::path& folder, const std::string& name, const Bytes& data);
    void writeArcadeFile(const std::filesystem::path& folder, const std::string& name, const Bytes& data);
    bool isStoredFileOfAnyItem(const std::filesystem::path& path) const;

    // The steps of a background cover pass, each run on its loop.
    struct CoverRefreshPass;
    static void nextCoverGroup(const std::shared_ptr<CoverRefreshPass>& pass);
    static void nextCoverItem(const std::shared_ptr<CoverRefreshPass>& pass);

    void loadIndex();
    // A swap cut short between its two moves leaves the game only in its ".backup": put it back, then clear the
    // hidden ".import" and ".backup" folders of earlier runs. In two halves: listing a large "ROMs" costs about
    // what decoding the index does and neither needs the other, so the folder is listed beside the index's read,
    // and the swaps are mended before the index's migrations look at any stored file.
    void beginInterruptedSwapRecovery();
    void finishInterruptedSwapRecovery();
    // A DOS game's archive picked by the user: stored and unpacked as a server DOS package is; fills the
    // item's file name, size and launch profile.
    void importLocalDOSArchive(const std::filesystem::path& url, ROMItem& item);
    // The same for the swap folders directly inside one folder ("ROMs", or a DOS game's folder).
    void recoverInterruptedSwapsIn(const std::filesystem::path& folder);
    void recoverInterruptedSwapsIn(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& hidden);
    void recoverInterruptedSwapsInDOSGames(const std::filesystem::path& roms);
    // Moves incoming (a hidden sibling) over to, keeping to as it was when a move fails.
    static std::filesystem::path hiddenSibling(const std::filesystem::path& target, std::string_view purpose);
    void replaceItemWithIncoming(const std::filesystem::path& incoming, const std::filesystem::path& to);
    ROMItem importBramblecastROMFile(const std::filesystem::path& url, std::string_view originalFileName,
                                     const std::string& title, ConsoleKind console, const BramblecastGameFacts& game,
                                     std::string_view serverURL);
    // Stores one file of a server game under its library name (write gives the bytes stored) and records it.
    ROMItem storeBramblecastFile(std::string_view originalFileName, const std::string& title, ConsoleKind console,
                                 const BramblecastGameFacts& game, std::string_view serverURL,
                                 const std::function<std::int64_t(const std::filesystem::path&)>& write);
    // The record of a server import, carrying over what the earlier copy knew of the user.
    ROMItem bramblecastRecord(const std::optional<ROMItem>& earlier, const std::string& title, ConsoleKind console,
                              const BramblecastGameFacts& game, std::string_view serverURL) const;
    // Removes the earlier copy's files when its root differs, replaces every item of the game, saves.
    ROMItem finishBramblecastImport(ROMItem record, const std::optional<ROMItem>& earlier, std::string_view serverURL);
    // The record of a package installed as "<stem>.<suffix>/<entry>"; earlier gets the copy it replaces.
    ROMItem stageBramblecastPackage(const BramblecastDownloadedPackageFacts& package, ConsoleKind console,
                                    std::string_view packageSuffix, std::string_view serverURL,
                                    const std::function<void(const std::filesystem::path&)>& check,
                                    std::optional<ROMItem>& earlier);
    // Arcade sets keep the name they came under.
    static bool keepsIncomingFileName(ConsoleKind console);
    // Stages the package's files, checks them, swaps the folder into "ROMs"/folderName; the folder's path.
    std::filesystem::path installBramblecastPackage(const BramblecastDownloadedPackageFacts& package,
                                                    const std::string& folderName,
                                                    const std::function<void(const std::filesystem::path&)>& check);
    // Runs the load-time migrations; saves when they changed something or when save is set.
    void adoptLoadedItems(std::vector<ROMItem> decoded, bool save);
    void recoverFromBackup(const std::optional<Bytes>& damaged);
    std::optional<std::string> setIndexAside(const std::optional<Bytes>& damaged);
    void publishNotice(std::string text);
    void publishItems();
    void insertNewItem(ROMItem item);
    std::int64_t unixTimeNow() const;

    // A unique name in "ROMs" that no file and no item uses yet: stem-<time>[-n]<tail>.
    std::string freshStoredName(const std::string& stem, const std::string& tail) const;
    std::string freshFileName(std::string_view fileName) const;
    std::string freshDirectoryName(std::string_view fileName, std::string_view suffix) const;
    // True when another item (not the item itself and not one of leaving) stores files at or under or above path.
    bool isPathUsedByOtherItem(const std::filesystem::path& path, const std::set<UUID>& leaving) const;
    bool isCoverUsedByOtherItem(const std::filesystem::path& cover, const std::set<UUID>& leaving) const;
    void removeCachedCover(const ROMItem& item, const std::set<UUID>& alsoLeaving);
    // Best-effort removal used to clean up after a failed import.
    void removeQuietly(const std::filesystem::path& path);
    StoredROMFile importCuePackage(const std::filesystem::path& cue, std::string_view suffix, bool isPlayStation);
    // Copies every file a sheet names, found beside it in sourceFolder, into the package under the sheet's name for
    // it; the first name that is unsafe or not there throws missing(name). Returns the bytes stored.
    std::int64_t copySheetFiles(const std::vector<std::string>& names, const std::filesystem::path& sourceFolder,
                                const std::filesystem::path& package,
                                const std::function<ROMImportError(std::string)>& missing);
    ROMItem* findItem(const UUID& id);
    const ROMItem* findItem(const UUID& id) const;

    // A package folder an import makes is marked while it is made: a hidden file beside it, made before it,
    // names it and this process. The mark goes once the import has ended and its folder is an item's or gone;
    // the next start removes a marked folder whose process is gone, unless an item names it.
    void makeMarkedFolder(const std::filesystem::path& folder);
    void markImportFolder(const std::filesystem::path& folder);
    // Settles the marks of the import when its outermost scope ends.
    class ImportMarkScope {
    public:
        explicit ImportMarkScope(ROMLibraryStore& store);
        ~ImportMarkScope();
        ImportMarkScope(const ImportMarkScope&) = delete;
        ImportMarkScope& operator=(const ImportMarkScope&) = delete;

    private:
        ROMLibraryStore& store_;
    };
    void settleImportMarks();
    void removeInterruptedImports();

    FileOperations& fileOperations_;
    std::vector<ROMItem> items_;
    // The short-name aliases this process made, until a refused start takes one back.
    mutable std::set<std::filesystem::path> madeAliases_;
    std::optional<std::string> lastNotice_;
    bool damagedIndexInPlace_ = false;
    bool indexWasRead_ = false; // false after an index that failed to decode with no readable backup, until a save // the index file on disk failed to decode and was not set aside
    std::function<std::int64_t()> unixTimeSource_;
    // Between the two halves of the start-up's swap recovery: the folder and its hidden entries being listed.
    std::optional<std::filesystem::path> swapRecoveryFolder_;
    std::optional<std::future<std::vector<std::filesystem::path>>> swapListing_;
    // The marks of the import running now, and how deep its scopes are nested.
    std::vector<std::filesystem::path> importMarks_;
    int importMarkDepth_ = 0;
    // Marks of earlier runs found by the start-up's recovery, swept once the index is read.
    std::vector<std::filesystem::path> foundImportMarks_;
    // The start read the index itself (or found none), not a backup of it.
    bool indexReadAsStored_ = false;
};

} // namespace vestari
