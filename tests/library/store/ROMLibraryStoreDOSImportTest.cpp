#include "StoreTestSupport.h"

#include "library/store/DOSArchiveExtractor.h"
#include "library/store/StoreErrors.h"

namespace vestari::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kServer = "http://10.0.0.5:81";
const std::string kSHA1 = "0123456789abcdef0123456789abcdef01234567";

// Fails the removal of a swap's backup folder, as a busy file on a network share would.
class StuckBackup : public FaultInjectingFileOperations {
public:
    void removeItem(const fs::path& path) override {
        if (path.filename().string().ends_with(".backup")) throw FileOperationError("removeItem", path, "Injected failure.");
        FaultInjectingFileOperations::removeItem(path);
    }
};

class DOSImportTest : public StoreTest {
protected:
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
    for (const Case& c : std::vector<Case>{{upper + "\n", std::nullopt},
                                           {" " + kSHA1, std::nullopt},
                                           {kSHA1.substr(1), "Keen has no stable DOS archive SHA1"},
                                           {"g" + kSHA1.substr(1), "Keen has no stable DOS archive SHA1"},
                                           {std::nullopt, "Keen has no stable DOS archive SHA1"}}) {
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
    EXPECT_FALSE(unresolved.dosLaunchProfile->entryFile);
    EXPECT_EQ(unresolved.dosLaunchProfile->entrySource, "unresolved");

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

    ROMItem again = store->importBramblecastROM(dosPackage(kSHA1), kServer, std::nullopt);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.dosLaunchProfile->entryFile, "SETUP.BAT");
    EXPECT_EQ(again.dosLaunchProfile->entrySource, "user");
    EXPECT_TRUE(fs::exists(roms() / folder()));

    std::string other = "fedcba9876543210fedcba9876543210fedcba98";
    ROMItem newer = store->importBramblecastROM(dosPackage(other), kServer, std::nullopt);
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

    auto newer = dosPackage(kSHA1, {{"GAME.EXE", "new exe", true}});
    EXPECT_THROW(store->importBramblecastROM(newer, kServer, std::nullopt), FileOperationError);
    EXPECT_EQ(read_file(roms() / folder() / "workspace" / "GAME.EXE"), bytes_from_string("new exe"));
    EXPECT_EQ(store->items(), items);
    EXPECT_EQ(read_file(root() / "Library.json"), index);
}

TEST_F(DOSImportTest, AnArchiveOneByteShortOrAWorkspaceWithoutItsProgramIsNotUsable) {
    auto store = makeStore();
    ROMItem item = store->importBramblecastROM(dosPackage(kSHA1), kServer, std::nullopt);
    item.bramblecastLaunchCacheIdentity = BramblecastLaunchCacheIdentity{};
    auto usable = [&] {
        auto record = store->localBramblecastPackageValidation(item);
        return record && ROMLibraryStore::validateLocalBramblecastPackage(*record);
    };
    EXPECT_TRUE(usable());
    fs::path archive = roms() / item.fileName;
    fs::resize_file(archive, fs::file_size(archive) - 1);
    EXPECT_FALSE(usable());
    fs::resize_file(archive, fs::file_size(archive) + 1);
    EXPECT_TRUE(usable());
    fs::remove(roms() / folder() / "workspace" / "GAME.EXE");
    EXPECT_FALSE(usable());
}

} // namespace
} // namespace vestari::testing
