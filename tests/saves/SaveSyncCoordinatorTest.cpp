/*
 * Runs save upload, download and import end to end against a local HTTP server, with a throwaway
 * home and temporary folder. The save stores write files and manifest records under the fixture's
 * root, the coordinator packs them into an archive and sends it, and the server returns the same
 * bytes for a later download. Refusals are told apart by error kind. Most cases end by checking
 * that no temporary file is left, whether the operation succeeded or failed.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "SavesTestSupport.h"
#include "platform/Digest.h"
#include "saves/BatterySaveStore.h"
#include "saves/SaveRoot.h"
#include "saves/SaveStateStore.h"
#include "saves/SaveSyncCoordinator.h"
#include "server/TestHTTPServer.h"
#include "server/TextSupport.h"
#include "support/TestSupport.h"
#include "session/SaveStateStorage.h"
#include "session/BatterySaveStorage.h"

using namespace vestari;
using namespace vestari::testing;
using Response = TestHTTPServer::Response;

namespace {

// A server that keeps the last archive uploaded for each game path and serves it back.
struct ArchiveServer {
    TestHTTPServer http;
    // Guards stored, which the route handler reads and writes while it answers a request.
    std::mutex mutex;
    std::map<std::string, Bytes> stored;
    std::string uploadAnswer = R"({"ok":true})";

    void serveGame(std::int64_t gameID) {
        const std::string path = "/api/client/games/" + std::to_string(gameID) + "/save-sync/archive";
        // The path is captured by value because the local string is gone when a request arrives,
        // while this stays a plain pointer, so the object must outlive its routes. The key holds
        // no query, so uploads for two profiles of one game overwrite each other.
        http.route(path, [this, path](const TestHTTPServer::Request& request) {
            std::lock_guard lock(mutex);
            if (request.method == "PUT") {
                // The body is kept before the answer is sent, so an upload answered with ok false
                // is stored too.
                stored[path] = request.body;
                return Response::json(uploadAnswer);
            }
            auto found = stored.find(path);
            if (found == stored.end()) return Response::text(404, "none");
            Response response;
            response.body = found->second;
            return response;
        });
    }
    std::size_t uploads() const {
        std::size_t n = 0;
        // The comparison adds 1 for a PUT and 0 for another method, across the requests of all
        // routes.
        for (const auto& r : http.requests()) n += r.method == "PUT";
        return n;
    }
};

// Members are built in declaration order, and later ones depend on earlier ones: tmpdir needs the
// temporary path, client needs the running server's address, and root needs the home folder. The
// coordinator comes last so that it is created once the redirected environment is in place.
struct Fixture {
    ScopedHome home;
    TempDir temporary;
    ScopedEnv tmpdir{"TMPDIR", temporary.path().string()};
    ArchiveServer server;
    BramblecastClient client = BramblecastClient::make(server.http.baseURL(), "token");
    std::filesystem::path root = home.path() / ".local/share/Vestari";
    SaveSyncCoordinator coordinator;

    // Links the item to this fixture's own server and registers the archive route for the same
    // game, so a request made for the item finds a handler. Each call builds a new item, and with
    // it a new id.
    ROMItem rom(std::int64_t gameID = 42) {
        ROMItem item = serverROM(gameID, server.http.baseURL());
        server.serveGame(gameID);
        return item;
    }
    SaveSyncManifest manifest() const { return SaveSyncManifestStore(save_sync_manifest_path(root)).load(); }
    // TMPDIR points at this folder, so a temporary archive that is not cleaned up shows here.
    bool temporaryFolderEmpty() const { return std::filesystem::is_empty(temporary.path()); }

    // Returns the kind of the archive error that f throws. Another exception type passes through
    // and fails the test by itself. The value returned after a missing error is a filler; the
    // recorded failure is what counts.
    template <class F>
    SaveSyncArchiveError::Kind archiveRefusal(F&& f) {
        try {
            f();
        } catch (const SaveSyncArchiveError& e) {
            return e.kind();
        }
        ADD_FAILURE() << "no archive error";
        return SaveSyncArchiveError::Kind::unexpectedFile;
    }
};

// Counterpart of archiveRefusal for coordinator errors. The filler value equals a kind that some
// callers expect, so without ADD_FAILURE a call that wrongly succeeds would pass their comparison.
SaveSyncCoordinatorError::Kind coordinatorRefusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const SaveSyncCoordinatorError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no coordinator error";
    return SaveSyncCoordinatorError::Kind::unsupportedROM;
}

} // namespace

// Uploads one battery save and two states, wipes the local root, and downloads into an item with
// another id and file name. The files must land under the new item's id, which shows that the
// paths in the archive are remapped rather than used as they stand.
TEST(SaveSyncCoordinator, RoundTripFromOneLibraryEntryToAnother) {
    Fixture f;
    ROMItem a = f.rom(42);
    const Bytes battery = bytes_from_string("battery memory"), state1 = {1, 2, 3}, state3 = {9, 9};
    BatterySaveStore::at(save_root_directory()).save(battery, a);
    SaveStateStore().save(state1, a, 1);
    SaveStateStore().save(state3, a, 3);

    auto uploaded = f.coordinator.uploadSaves(a, f.client, 7);
    EXPECT_EQ(uploaded.recordCount, 3);
    auto puts = f.server.http.requestsFor("/api/client/games/42/save-sync/archive");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].query, "profileId=7");
    auto sent = SaveSyncArchive::decode(puts[0].body);
    ASSERT_EQ(sent.records.size(), 3u);
    EXPECT_EQ(sent.records[0].kind, SaveSyncKind::battery());
    // Files follow the order of the records: battery, slot 1, slot 3, so index 2 holds the bytes
    // of state3.
    EXPECT_EQ(sent.files[2].data, state3);
    EXPECT_TRUE(f.temporaryFolderEmpty());

    // Clear the machine, then download into another library entry of the same server game.
    std::filesystem::remove_all(f.root);
    // The server address, game and SHA-1 match those of a, so b is the same game under a new id.
    ROMItem b = serverROM(42, f.server.http.baseURL());
    b.fileName = "elsewhere/Renamed.gba";
    auto downloaded = f.coordinator.downloadSaves(b, f.client, 7);
    // Three records were applied, a battery save was among them, and the restored slots are 1 and
    // 3.
    EXPECT_EQ(downloaded, (SaveSyncDownloadResult{3, true, {1, 3}}));

    EXPECT_EQ(read_file(f.root / "BatterySaves" / (b.id.text() + ".sav")), battery);
    EXPECT_EQ(read_file(f.root / "SaveStates" / (b.id.text() + "-slot-1.savestate")), state1);
    EXPECT_EQ(read_file(f.root / "SaveStates" / (b.id.text() + "-slot-3.savestate")), state3);
    EXPECT_FALSE(std::filesystem::exists(f.root / "BatterySaves" / (a.id.text() + ".sav")));
    auto manifest = f.manifest();
    ASSERT_EQ(manifest.records.size(), 3u);
    // The records must carry the identity of the receiving item, including its changed file name,
    // and not the one that was uploaded.
    const auto identity = SaveSyncROMIdentity::make(b);
    for (const auto& r : manifest.records) {
        EXPECT_EQ(r.identity, identity);
        EXPECT_EQ(r.id, identity.stableKey + "|save:" + r.kind.text());
        EXPECT_NE(r.relativePath.find(b.id.text()), std::string::npos);
        EXPECT_EQ(r.deviceName, save_sync_device_name());
    }
    // Kind texts sort as battery, state-1, state-3, so the last record belongs to slot 3.
    EXPECT_EQ(manifest.records[2].contentSHA256, sha256_hex(state3));
    EXPECT_TRUE(f.temporaryFolderEmpty());
}

// Two items fail the link check in different ways: one has no server at all, the other has a
// server but no game id. A properly linked item without saves is refused with a kind of its own.
// The request list stays empty throughout, so these checks run before the network is used.
TEST(SaveSyncCoordinator, RefusesItemsNotLinkedToTheServerWithoutARequest) {
    Fixture f;
    ROMItem local = localROM();
    ROMItem noGame = f.rom();
    noGame.sourceGameID.reset();
    for (const ROMItem& item : {local, noGame}) {
        EXPECT_EQ(coordinatorRefusal([&] { f.coordinator.uploadSaves(item, f.client, std::nullopt); }),
                  SaveSyncCoordinatorError::Kind::unsupportedROM);
        EXPECT_EQ(coordinatorRefusal([&] { f.coordinator.downloadSaves(item, f.client, std::nullopt); }),
                  SaveSyncCoordinatorError::Kind::unsupportedROM);
    }
    EXPECT_TRUE(f.server.http.requests().empty());

    EXPECT_EQ(coordinatorRefusal([&] { f.coordinator.uploadSaves(f.rom(), f.client, std::nullopt); }),
              SaveSyncCoordinatorError::Kind::noLocalRecords);
    EXPECT_TRUE(f.server.http.requests().empty());
    EXPECT_TRUE(f.temporaryFolderEmpty());
}

// The HTTP exchange itself succeeds here; it is the ok false in the answer that must become an
// error. The single PUT shows that the upload is not retried, and the temporary archive is removed
// on this path too.
TEST(SaveSyncCoordinator, AnUploadTheServerRefusesIsAFailure) {
    Fixture f;
    ROMItem rom = f.rom();
    SaveStateStore().save(bytes_from_string("s"), rom, 0);
    f.server.uploadAnswer = R"({"ok":false})";
    EXPECT_EQ(coordinatorRefusal([&] { f.coordinator.uploadSaves(rom, f.client, std::nullopt); }),
              SaveSyncCoordinatorError::Kind::uploadRejected);
    EXPECT_EQ(f.server.uploads(), 1u);
    EXPECT_TRUE(f.temporaryFolderEmpty());
}

// A record is picked if its stable key matches or if it comes from the same server and game. Of
// four items, sibling matches by server game, sameKeyLocal by key, and otherServer by neither,
// since the game number 42 means nothing without the server address.
TEST(SaveSyncCoordinator, SelectsRecordsByStableKeyOrByServerGame) {
    Fixture f;
    ROMItem rom = f.rom(42);
    ROMItem sibling = serverROM(42, f.server.http.baseURL(), std::string("ffff")); // other key, same server game
    ROMItem otherServer = serverROM(42, "http://elsewhere", std::string("eeee"));
    ROMItem sameKeyLocal = rom; // another entry with the same key
    // The copy would otherwise share the id of rom and count as the same library entry.
    sameKeyLocal.id = UUID::random();
    sameKeyLocal.sourceServerURL.reset();
    SaveStateStore states;
    // The slots differ because rom and sameKeyLocal share a stable key, and a record id is made of
    // that key and the kind. In one slot both would have the same record id.
    for (const ROMItem* item : {&rom, &sibling, &otherServer, &sameKeyLocal})
        states.save(bytes_from_string(item->id.text()), *item, item == &rom ? 0 : 1);
    std::set<std::string> picked;
    for (const auto& r : f.coordinator.saveRecords(rom)) picked.insert(r.relativePath);
    EXPECT_EQ(picked, (std::set<std::string>{"SaveStates/" + rom.id.text() + "-slot-0.savestate",
                                             "SaveStates/" + sibling.id.text() + "-slot-1.savestate",
                                             "SaveStates/" + sameKeyLocal.id.text() + "-slot-1.savestate"}));
}

// Import replaces the slots named in the archive and leaves the others alone. Local slots 2 and 5
// meet archive slots 10, 0 and 2, so slot 2 is overwritten, 5 survives, and the manifest ends with
// four records.
TEST(SaveSyncCoordinator, ImportedArchivesMergeByKindAndReportSlots) {
    Fixture f;
    ROMItem rom = f.rom();
    SaveStateStore().save(bytes_from_string("keep me"), rom, 5);
    SaveStateStore().save(bytes_from_string("replace me"), rom, 2);

    // An archive from another machine's entry with slots 10, 0 and 2.
    ROMItem remote = serverROM(42, "http://other");
    SaveSyncArchive archive;
    archive.exportedAt = frozenDate();
    for (std::int64_t slot : {10, 0, 2}) {
        Bytes data = bytes_from_string("remote " + std::to_string(slot));
        auto r = make_save_record(remote, SaveSyncKind::saveState(slot),
                                  "SaveStates/" + SaveStateStorage::fileName(remote, slot), data, frozenDate());
        r.deviceName = "far-away";
        // The digest is upper case here but lower case in the record, so import has to compare
        // them without regard to case. This line reads r and must come before the move below.
        archive.files.push_back({r.relativePath, r.byteCount, text::uppercased(*r.contentSHA256), data});
        archive.records.push_back(std::move(r));
    }
    auto result = f.coordinator.importArchiveData(SaveSyncArchiveStore::encode(archive), rom);
    // The slots are reported in numeric order, not in archive order. The false says that no
    // battery save was among them.
    EXPECT_EQ(result, (SaveSyncDownloadResult{3, false, {0, 2, 10}}));
    EXPECT_EQ(read_text(SaveStateStore().saveURL(rom, 2)), "remote 2");
    EXPECT_EQ(read_text(SaveStateStore().saveURL(rom, 5)), "keep me");
    auto manifest = f.manifest();
    ASSERT_EQ(manifest.records.size(), 4u);
    // The manifest sorts by kind text, giving state-0, state-10, state-2, state-5, so slot 10 sits
    // at index 1 and slot 5 at index 3. An imported record keeps the device name and date of its
    // origin.
    EXPECT_EQ(manifest.records[1].kind, SaveSyncKind::saveState(10));
    EXPECT_EQ(manifest.records[1].deviceName, "far-away");
    EXPECT_EQ(manifest.records[1].updatedAt, frozenDate());
    EXPECT_EQ(manifest.records[3].deviceName, save_sync_device_name()); // slot 5, untouched
    EXPECT_TRUE(f.temporaryFolderEmpty());
}

// Goes through a missing archive, a path clash, a wrong size and unparsable bytes, then compares
// the manifest text with the copy taken at the start. Validation must therefore finish before the
// first local file is replaced.
TEST(SaveSyncCoordinator, RefusedDownloadsChangeNothingAndLeaveNoTemporaryFile) {
    Fixture f;
    ROMItem rom = f.rom();
    SaveStateStore().save(bytes_from_string("local"), rom, 0);
    const std::string manifestBefore = read_text(save_sync_manifest_path(f.root));

    // Nothing stored on the server yet: the 404 reaches the caller.
    try {
        f.coordinator.downloadSaves(rom, f.client, std::nullopt);
        ADD_FAILURE() << "download succeeded";
    } catch (const BramblecastClientError& e) {
        EXPECT_EQ(e.statusCode(), 404);
    }

    // Two records of one kind (two entries of the game on the uploading machine) map to one local path.
    ROMItem first = serverROM(42, "http://other"), second = serverROM(42, "http://other");
    SaveSyncArchive twice;
    twice.exportedAt = frozenDate();
    for (const ROMItem* item : {&first, &second}) {
        Bytes data = bytes_from_string(item->id.text());
        auto r = make_save_record(*item, SaveSyncKind::battery(), "BatterySaves/" + BatterySaveStorage::fileName(*item), data,
                                  frozenDate());
        twice.files.push_back({r.relativePath, r.byteCount, *r.contentSHA256, data});
        twice.records.push_back(std::move(r));
    }
    EXPECT_EQ(f.archiveRefusal([&] { f.coordinator.importArchiveData(SaveSyncArchiveStore::encode(twice), rom); }),
              SaveSyncArchiveError::Kind::duplicateFile);

    // One extra byte makes the data longer than its byteCount. The two battery records still
    // clash, yet the size error is the one reported, so sizes are checked before duplicates.
    twice.files[0].data.push_back('!');
    EXPECT_EQ(f.archiveRefusal([&] { f.coordinator.importArchiveData(SaveSyncArchiveStore::encode(twice), rom); }),
              SaveSyncArchiveError::Kind::sizeMismatch);
    EXPECT_THROW(f.coordinator.importArchiveData(bytes_from_string("not an archive"), rom), JsonDecodingError);

    EXPECT_EQ(read_text(save_sync_manifest_path(f.root)), manifestBefore);
    // The only local save is a state, so this folder would exist only if a refused import had
    // written into it.
    EXPECT_FALSE(std::filesystem::exists(f.root / "BatterySaves"));
    EXPECT_TRUE(f.temporaryFolderEmpty());
}

TEST(SaveSyncCoordinator, AnEmptyArchiveCreatesAnEmptyManifest) {
    Fixture f;
    ROMItem rom = f.rom();
    SaveSyncArchive empty;
    empty.exportedAt = frozenDate();
    EXPECT_EQ(f.coordinator.importArchiveData(SaveSyncArchiveStore::encode(empty), rom), SaveSyncDownloadResult{});
    // Loading a missing manifest also yields an empty one, so the check on the file itself is what
    // proves that import wrote it.
    EXPECT_TRUE(std::filesystem::exists(save_sync_manifest_path(f.root)));
    EXPECT_TRUE(f.manifest().records.empty());
}

TEST(SaveSyncCoordinator, RefusesADownloadAboveTheSizeLimit) {
    Fixture f;
    ROMItem rom = f.rom();
    // One byte over the limit. The content is not valid JSON either, so getting the size error
    // shows that the length is checked before parsing.
    Bytes huge(SaveSyncArchiveStore::maximumArchiveSize + 1, ' ');
    EXPECT_THROW(f.coordinator.importArchiveData(huge, rom), SaveSyncArchiveTooLargeError);
    EXPECT_TRUE(f.temporaryFolderEmpty());
}
