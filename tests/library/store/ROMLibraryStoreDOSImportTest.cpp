/*
 * Checks how the store installs DOS games, from a server package or from a ZIP the user picked, as
 * a folder that holds the archive next to an unpacked workspace. dosPackage() writes a ZIP and
 * describes it; the store unpacks it under "DOS/12/" plus the SHA1, checks the launch manifest
 * against the files and keeps the result as the item's profile. Tests then read the item, the
 * folders on disk and the saved index. Faulty file operations cover an install that fails part
 * way, and swap folders laid out by hand cover what start-up does after one was cut short.
 */
#include "StoreTestSupport.h"
#include "support/ZipTestFiles.h"

#include <algorithm>

#include "library/store/DOSArchiveExtractor.h"
#include "library/store/StoreErrors.h"
#include "platform/Digest.h"

namespace vestari::testing {
namespace {

namespace fs = std::filesystem;

// Lists dot names, the form staging and backup folders take, so an empty result means an import
// cleaned up. The folder has to exist, since directory_iterator throws otherwise.
std::vector<std::string> hidden_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().front() == '.') names.push_back(entry.path().filename().string());
    return names;
}

constexpr const char* kServer = "http://10.0.0.5:81";
// Not computed from the archive built below: the server's stated value names the folder, so a test
// can choose any 40 hex digits.
const std::string kSHA1 = "0123456789abcdef0123456789abcdef01234567";

// Fails the removal of a swap's backup folder, as a busy file on a network share would.
class StuckBackup : public FaultInjectingFileOperations {
public:
    // Only names ending in ".backup" fail; other removals go through, so an import gets as far as
    // putting its new folder in place before it breaks.
    void removeItem(const fs::path& path) override {
        if (path.filename().string().ends_with(".backup")) throw FileOperationError("removeItem", path, "Injected failure.");
        FaultInjectingFileOperations::removeItem(path);
    }
};

class DOSImportTest : public StoreTest {
protected:
    // Each call overwrites the same download/game.zip, so a package has to be imported before the
    // next one is built. The size in the facts is the ZIP's real length.
    BramblecastDownloadedPackageFacts dosPackage(const std::optional<std::string>& sha1,
                                                 std::vector<std::tuple<std::string, std::string, bool>> members = {
                                                     {"GAME.EXE", "exe", true}, {"SETUP.BAT", "bat", false}}) {
        Bytes archive = make_zip(members);
        fs::path local = home_.path() / "download" / "game.zip";
        write_file(local, archive);
        BramblecastDownloadedPackageFacts package;
        package.game.sourceGameID = 12;
        package.game.title = "Keen";
        package.game.format = "zip";
        package.game.sha1 = sha1;
        package.game.importConsole = ConsoleKind::dos;
        package.entryFileName = "game.zip";
        package.files.push_back({"game.zip", "archive", std::nullopt, std::nullopt, std::nullopt, local,
                                 static_cast<std::int64_t>(archive.size())});
        package.totalSize = static_cast<std::int64_t>(archive.size());
        DOSLaunchProfile launch;
        launch.entryFile = "GAME.EXE";
        launch.entrySource = "manifest";
        launch.workingDirectory = "";
        // MISSING.COM is named by the manifest but is not in the default archive, so three
        // candidates go in and two should come out.
        launch.candidates = {{"GAME.EXE", "game"}, {"SETUP.BAT", "setup"}, {"MISSING.COM", "tool"}};
        package.dosLaunch = launch;
        return package;
    }
    std::string folder(const std::string& sha1 = kSHA1) const { return "DOS/12/" + sha1; }
};

TEST_F(DOSImportTest, TheArchiveSHA1NamesTheFolderAndMustBeStable) {
    struct Case {
        std::optional<std::string> sha1;
        std::optional<std::string> refusal;
    };
    std::string upper = kSHA1;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The accepted spellings show that the value is trimmed and lower-cased before use. The
    // refused ones are 39 digits, 40 characters with a "g" among them, and none at all.
    for (const Case& c : std::vector<Case>{{upper + "\n", std::nullopt},
                                           {" " + kSHA1, std::nullopt},
                                           {kSHA1.substr(1), "Keen has no stable DOS archive SHA1"},
                                           {"g" + kSHA1.substr(1), "Keen has no stable DOS archive SHA1"},
                                           {std::nullopt, "Keen has no stable DOS archive SHA1"}}) {
        // A folder left by an accepted case would break the check that a refused import creates no
        // "DOS" folder.
        fs::remove_all(root());
        auto store = makeStore();
        auto package = dosPackage(c.sha1);
        if (!c.refusal) {
            ROMItem item = store->importBramblecastROM(package, kServer, std::nullopt);
            EXPECT_EQ(item.fileName, folder() + "/archive.zip");
            EXPECT_EQ(item.remoteSHA1, kSHA1);
            EXPECT_EQ(item.dosLaunchProfile->archiveSHA1, kSHA1);
            EXPECT_EQ(item.fileSize, package.files[0].size);
            EXPECT_EQ(read_file(roms() / folder() / "workspace" / "GAME.EXE"), bytes_from_string("exe"));
            continue;
        }
        try {
            store->importBramblecastROM(package, kServer, std::nullopt);
            ADD_FAILURE() << *c.refusal;
        } catch (const LibraryStoreError& error) {
            EXPECT_EQ(error.description(), "Unsupported Bramblecast game: " + *c.refusal);
        }
        EXPECT_FALSE(fs::exists(roms() / "DOS"));
    }
    auto store = makeStore();
    auto package = dosPackage(kSHA1);
    package.dosLaunch.reset();
    try {
        store->importBramblecastROM(package, kServer, std::nullopt);
        ADD_FAILURE();
    } catch (const LibraryStoreError& error) {
        EXPECT_EQ(error.description(), "Unsupported Bramblecast game: Keen has no DOS launch manifest");
    }
}

TEST_F(DOSImportTest, CandidatesAndTheStartProgramFollowTheUnpackedArchive) {
    auto store = makeStore();
    auto package = dosPackage(kSHA1);
    package.dosLaunch->candidates[1].path = "SETUP.BAT ";
    ROMItem item = store->importBramblecastROM(package, kServer, std::nullopt);
    ASSERT_TRUE(item.dosLaunchProfile);
    const DOSLaunchProfile& profile = *item.dosLaunchProfile;
    ASSERT_EQ(profile.candidates.size(), 2u);
    EXPECT_EQ(profile.candidates[0].path, "GAME.EXE");
    EXPECT_EQ(profile.candidates[1].path, "SETUP.BAT "); // the server's text is kept
    EXPECT_EQ(profile.entryFile, "GAME.EXE");
    EXPECT_EQ(profile.entrySource, "manifest");

    auto lacking = dosPackage(kSHA1);
    lacking.dosLaunch->entryFile = "START.EXE";
    ROMItem unresolved = store->importBramblecastROM(lacking, kServer, std::nullopt);
    // START.EXE is not in the archive, so the import goes through without a start program and
    // leaves the choice open.
    EXPECT_FALSE(unresolved.dosLaunchProfile->entryFile);
    EXPECT_EQ(unresolved.dosLaunchProfile->entrySource, "unresolved");

    // A candidate that is merely absent is dropped, but a path that climbs out of the workspace or
    // names a drive fails the whole import. The item and the folder from the import before must
    // then still be there.
    for (const char* path : {"../GAME.EXE", "C:GAME.EXE"}) {
        auto hostile = dosPackage(kSHA1);
        hostile.dosLaunch->candidates.push_back({path, "x"});
        EXPECT_THROW(store->importBramblecastROM(hostile, kServer, std::nullopt), DOSArchiveError) << path;
        EXPECT_EQ(store->items().at(0).id, unresolved.id);
        EXPECT_TRUE(fs::exists(roms() / folder() / "workspace" / "GAME.EXE"));
    }
    // Only the installed folder is left in the game's folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(roms() / "DOS/12")) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{kSHA1});
}

TEST_F(DOSImportTest, TheUsersStartProgramSurvivesOnlyTheSameArchive) {
    auto store = makeStore();
    ROMItem first = store->importBramblecastROM(dosPackage(kSHA1), kServer, std::nullopt);
    store->updateDOSStartupProgram(first.id, "SETUP.BAT");

    // Same game and same SHA1: the import reuses the item's id and lets the user's choice win over
    // the manifest's entry.
    ROMItem again = store->importBramblecastROM(dosPackage(kSHA1), kServer, std::nullopt);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.dosLaunchProfile->entryFile, "SETUP.BAT");
    EXPECT_EQ(again.dosLaunchProfile->entrySource, "user");
    EXPECT_TRUE(fs::exists(roms() / folder()));

    std::string other = "fedcba9876543210fedcba9876543210fedcba98";
    ROMItem newer = store->importBramblecastROM(dosPackage(other), kServer, std::nullopt);
    // The choice is tied to the archive, not to the file name: it lapses even though the new
    // workspace also contains SETUP.BAT.
    EXPECT_EQ(newer.dosLaunchProfile->entryFile, "GAME.EXE");
    EXPECT_EQ(newer.dosLaunchProfile->entrySource, "manifest");
    EXPECT_FALSE(fs::exists(roms() / folder()));
    EXPECT_TRUE(fs::exists(roms() / folder(other) / "workspace" / "SETUP.BAT"));
}

TEST_F(DOSImportTest, AStuckBackupFailsTheImportWithTheNewFolderInPlaceAndTheIndexUnchanged) {
    StuckBackup operations;
    auto store = makeStore(operations);
    store->importBramblecastROM(dosPackage(kSHA1), kServer, std::nullopt);
    auto items = store->items();
    Bytes index = read_file(root() / "Library.json");

    // Same SHA1 with other contents, so the new folder takes the place of an existing one and the
    // swap needs a backup.
    auto newer = dosPackage(kSHA1, {{"GAME.EXE", "new exe", true}});
    EXPECT_THROW(store->importBramblecastROM(newer, kServer, std::nullopt), FileOperationError);
    // The failure comes after the swap: the disk already holds the new files, while items and
    // index keep the old entry. That entry still leads to an existing folder, because game id and
    // SHA1 are unchanged.
    EXPECT_EQ(read_file(roms() / folder() / "workspace" / "GAME.EXE"), bytes_from_string("new exe"));
    EXPECT_EQ(store->items(), items);
    EXPECT_EQ(read_file(root() / "Library.json"), index);
}

TEST_F(DOSImportTest, AnArchiveOneByteShortOrAWorkspaceWithoutItsProgramIsNotUsable) {
    auto store = makeStore();
    ROMItem item = store->importBramblecastROM(dosPackage(kSHA1), kServer, std::nullopt);
    item.bramblecastLaunchCacheIdentity = BramblecastLaunchCacheIdentity{};
    // Usable means that the store can build a record for the item and that the record passes
    // validation. Each call checks the disk anew.
    auto usable = [&] {
        auto record = store->localBramblecastPackageValidation(item);
        return record && ROMLibraryStore::validateLocalBramblecastPackage(*record);
    };
    EXPECT_TRUE(usable());
    fs::path archive = roms() / item.fileName;
    fs::resize_file(archive, fs::file_size(archive) - 1);
    EXPECT_FALSE(usable());
    // Growing the file back appends one zero byte. The size is right again and so is the verdict,
    // so nothing about the earlier failure is remembered.
    fs::resize_file(archive, fs::file_size(archive) + 1);
    EXPECT_TRUE(usable());
    fs::remove(roms() / folder() / "workspace" / "GAME.EXE");
    EXPECT_FALSE(usable());
}

// A DOS game's ZIP picked from a "DOS" folder is stored as a server package is: its archive and its unpacked
// workspace, whose programs the start-program sheet lists and whose choice the store accepts.
TEST_F(DOSImportTest, ALocalDOSZipIsUnpackedIntoItsWorkspace) {
    auto store = makeStore();
    const fs::path picked = home_.path() / "Games" / "DOS" / "Keen.zip";
    write_file(picked, make_zip({{"START.BAT", "bat", false}, {"GAME.EXE", "exe", true}, {"DOC/README.TXT", "txt", false}}));
    const ROMItem item = store->importROM(picked);
    EXPECT_EQ(item.console, ConsoleKind::dos);
    EXPECT_EQ(item.title, "Keen");
    EXPECT_EQ(item.sourceKind, ROMSourceKind::local);
    ASSERT_TRUE(item.fileName.starts_with("DOS/local/") && item.fileName.ends_with("/archive.zip")) << item.fileName;
    EXPECT_EQ(read_file(roms() / item.fileName), read_file(picked));
    EXPECT_EQ(item.fileSize, static_cast<std::int64_t>(fs::file_size(picked)));
    ASSERT_TRUE(item.dosLaunchProfile.has_value());
    // A picked ZIP brings no manifest, and the store does not guess: two programs are there, yet
    // the entry stays open until the user chooses.
    EXPECT_FALSE(item.dosLaunchProfile->entryFile.has_value());
    EXPECT_EQ(item.dosLaunchProfile->entrySource, DOSLaunchProfile::entrySourceUnresolved);
    EXPECT_EQ(item.dosLaunchProfile->archiveSHA1, file_digest_hex(DigestAlgorithm::sha1, picked));

    const auto workspace = store->dosWorkspaceURL(item.id);
    ASSERT_TRUE(workspace.has_value());
    EXPECT_EQ(*workspace, roms() / fs::path(item.fileName).parent_path() / "workspace");
    EXPECT_EQ(read_file(*workspace / "DOC" / "README.TXT"), bytes_from_string("txt"));
    std::vector<std::string> found;
    for (const auto& candidate : store->discoveredDOSStartupCandidates(item.id)) found.push_back(candidate.path);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"GAME.EXE", "START.BAT"}));
    const ROMItem chosen = store->updateDOSStartupProgram(item.id, "START.BAT");
    EXPECT_EQ(chosen.dosLaunchProfile->entryFile, "START.BAT");
    EXPECT_EQ(chosen.dosLaunchProfile->entrySource, DOSLaunchProfile::entrySourceUser);
    EXPECT_TRUE(hidden_names(roms() / "DOS" / "local").empty());

    // An archive the extractor refuses: no item, and nothing left behind.
    const fs::path unsafe = home_.path() / "Games" / "DOS" / "Bad.zip";
    write_file(unsafe, make_zip({{"../ESCAPE.BAT", "x", false}}));
    EXPECT_THROW(store->importROM(unsafe), DOSArchiveError);
    EXPECT_EQ(store->items().size(), 1u);
    std::size_t folders = 0;
    // Adds 1 for a directory and 0 for a file, so the result of 1 is Keen's folder alone.
    for (const auto& entry : fs::directory_iterator(roms() / "DOS" / "local")) folders += entry.is_directory();
    EXPECT_EQ(folders, 1u);
    // This is where "../ESCAPE.BAT" would land if it were resolved against the picked archive's
    // own folder.
    EXPECT_FALSE(fs::exists(home_.path() / "Games" / "ESCAPE.BAT"));

    // Deleting the game takes its archive and workspace with it.
    const fs::path stored = roms() / fs::path(item.fileName).parent_path();
    store->deleteItems({item.id});
    EXPECT_FALSE(fs::exists(stored));
}

// The disk fills up while a DOS game unpacks, picked by the user or downloaded from the server: the import
// fails with the system's reason, no item is made and "ROMs" keeps no file of it, no staging folder and no mark.
TEST_F(DOSImportTest, AnUnpackThatRunsOutOfSpaceLeavesNoGameAndNoFile) {
    // The space limit set below is the ZIP's size plus 64 KiB. Once the stored copy has used its
    // share, 64 KiB remain for a GAME.EXE of 192 KiB, so the unpacking has to run out.
    std::string data(192 << 10, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : data) {
        // A xorshift generator from a fixed nonzero start: the bytes are the same on every run and
        // deflate can hardly shrink them. From zero it would yield only zeros.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    const std::vector<std::tuple<std::string, std::string, bool>> members = {{"START.BAT", "bat", false},
                                                                             {"GAME.EXE", data, false}};
    const fs::path picked = home_.path() / "Games" / "DOS" / "Keen.zip";
    write_file(picked, make_zip(members));
    const auto package = dosPackage(kSHA1, members);
    FaultInjectingFileOperations files;
    auto store = makeStore(files);
    for (const bool fromServer : {false, true}) {
        SCOPED_TRACE(fromServer ? "downloaded" : "picked");
        // Room for the stored copy of the archive, not for what it unpacks to.
        files.limitSpace(fs::file_size(picked) + (64 << 10));
        try {
            if (fromServer) store->importBramblecastROM(package, kServer, std::nullopt);
            else store->importROM(picked);
            ADD_FAILURE() << "imported";
        } catch (const FileOperationError& error) {
            EXPECT_EQ(error.reason(), "No space left on device") << error.description();
        }
        EXPECT_TRUE(store->items().empty());
        EXPECT_EQ(files_under(roms()), std::set<std::string>{});
        // The parent folder may stay behind, but is_empty() also counts hidden names and bare
        // directories, so a leftover staging folder fails here.
        for (const char* folder : {"DOS/local", "DOS/12"})
            if (fs::exists(roms() / folder)) {
                EXPECT_TRUE(fs::is_empty(roms() / folder)) << folder;
            }
    }
    // With room, both import.
    files.limitSpace(std::nullopt);
    // Same store and same inputs as the failed rounds, so a success shows they left nothing that
    // blocks another try.
    EXPECT_EQ(read_file(roms() / fs::path(store->importROM(picked).fileName).parent_path() / "workspace" / "GAME.EXE"),
              bytes_from_string(data));
    store->importBramblecastROM(package, kServer, std::nullopt);
    EXPECT_EQ(read_file(roms() / folder() / "workspace" / "GAME.EXE"), bytes_from_string(data));
}

// An install cut short inside a DOS game's folder: the lone backup (the game's only copy) goes back, and the
// swap folders of earlier runs go; a version folder in place keeps its files.
TEST_F(DOSImportTest, StartUpPutsBackALoneDOSBackupAndClearsStaleSwapFolders) {
    const std::string other = "fedcba9876543210fedcba9876543210fedcba98";
    const fs::path game = roms() / "DOS/12";
    // The name carries its target: a dot, the SHA1 folder it was set aside from, a dash, a random
    // id and the suffix. With no folder of that SHA1 beside it, start-up has to put it back.
    const fs::path lone = game / ("." + kSHA1 + "-" + UUID::random().text() + ".backup");
    write_file(lone / "archive.zip", std::string("zip"));
    write_file(lone / "workspace" / "GAME.EXE", std::string("exe"));
    // An ".import" folder may be half written, so it is removed and never put in place as a
    // version.
    const fs::path stale = game / ("." + kSHA1 + "-" + UUID::random().text() + ".import");
    write_file(stale / "archive.zip", std::string("half"));
    const fs::path second = roms() / "DOS/13";
    write_file(second / other / "workspace" / "KEEN.EXE", std::string("kept"));
    // Its version folder is in place, so this backup is surplus; putting it back would turn "kept"
    // into "older".
    const fs::path older = second / ("." + other + "-" + UUID::random().text() + ".backup");
    write_file(older / "workspace" / "KEEN.EXE", std::string("older"));
    // Ends in ".backup" but has no SHA1 and id in its name, so the clean-up must leave it alone.
    write_file(second / ".notes.backup" / "x", std::string("x"));

    // The recovery happens while the store is made; no import is needed to trigger it.
    auto store = makeStore();
    EXPECT_EQ(string_from_bytes(read_file(game / kSHA1 / "workspace" / "GAME.EXE")), "exe");
    EXPECT_EQ(string_from_bytes(read_file(game / kSHA1 / "archive.zip")), "zip");
    EXPECT_EQ(string_from_bytes(read_file(second / other / "workspace" / "KEEN.EXE")), "kept");
    std::vector<std::string> left;
    for (const fs::path& folder : {game, second})
        for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".notes.backup", kSHA1, other}));
}

} // namespace
} // namespace vestari::testing
