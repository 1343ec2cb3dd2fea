/*
 * Checks how state slots and battery memory reach disk and how one shared manifest keeps a size
 * and hash record for them. Tests run a save inside a scoped home, then read the file and the
 * manifest back and compare the two. The order under test is file first, manifest second, so
 * failures are injected at either step to see what survives. The later tests let threads and
 * archive imports compete for the same manifest and files, then cut a save short and expect the
 * next load to repair the record.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "SavesTestSupport.h"
#include "platform/Digest.h"
#include "platform/StoragePaths.h"
#include "saves/BatterySaveStore.h"
#include "saves/SaveRoot.h"
#include "saves/SaveStateStore.h"
#include "saves/SaveSyncArchiveStore.h"
#include "support/TestSupport.h"
#include "session/SaveStateStorage.h"
#include "session/BatterySaveStorage.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

std::filesystem::path root(const ScopedHome& home) { return home.path() / ".local/share/Vestari"; }

// Builds a new manifest store for each call, so the assertions see what is on disk. A load also
// settles records left by interrupted saves, so this is not a passive read.
SaveSyncManifest manifestAt(const std::filesystem::path& root) {
    return SaveSyncManifestStore(save_sync_manifest_path(root)).load();
}

} // namespace

TEST(SaveStateStore, FirstSaveCreatesTheSlotFileAndAManifestRecord) {
    ScopedHome home;
    ROMItem rom = localROM();
    SaveStateStore store(FileOperations::real(), frozenClock());
    const Bytes state = bytes_from_string("state-bytes");

    auto url = store.save(state, rom, 3);
    EXPECT_EQ(url, root(home) / "SaveStates" / (rom.id.text() + "-slot-3.savestate"));
    EXPECT_EQ(url, store.saveURL(rom, 3));
    EXPECT_EQ(read_file(url), state);

    auto manifest = manifestAt(root(home));
    EXPECT_EQ(manifest.schemaVersion, 1);
    EXPECT_EQ(manifest.updatedAt, frozenDate());
    ASSERT_EQ(manifest.records.size(), 1u);
    const auto& r = manifest.records[0];
    // The slot number is part of the record id, which gives each slot of one ROM its own record.
    // The ROM's name appears in lower case.
    EXPECT_EQ(r.id, "platform:snes|core:snes|name:super game (usa)|size:512|save:state-3");
    EXPECT_EQ(r.identity, SaveSyncROMIdentity::make(rom));
    EXPECT_EQ(r.kind, SaveSyncKind::saveState(3));
    EXPECT_EQ(r.relativePath, "SaveStates/" + rom.id.text() + "-slot-3.savestate");
    EXPECT_EQ(r.byteCount, 11);
    EXPECT_EQ(r.contentSHA256, sha256_hex(state));
    EXPECT_EQ(r.updatedAt, frozenDate());
    EXPECT_EQ(r.deviceName, save_sync_device_name());
    EXPECT_FALSE(r.deviceName.empty());
}

TEST(SaveStateStore, ResavingASlotReplacesFileAndRecordAndSlotsSortAsText) {
    ScopedHome home;
    ROMItem rom = localROM();
    Date now = frozenDate();
    // The clock captures now by reference, so moving now forward by 30 seconds dates later saves
    // without building a new store.
    SaveStateStore store(FileOperations::real(), [&] { return now; });
    store.save(bytes_from_string("first"), rom, 2);
    now = now.addingSeconds(30);
    store.save(bytes_from_string("second!"), rom, 2);
    store.save(Bytes{}, rom, 10);
    store.save(bytes_from_string("neg"), rom, -1);

    auto manifest = manifestAt(root(home));
    // Four saves hit three slots, as slot 2 is written twice. Ids compare as text: "state--1"
    // comes before "state-10" because '-' sorts below '1', and "state-10" before "state-2".
    // Numeric order would put 10 last.
    ASSERT_EQ(manifest.records.size(), 3u);
    EXPECT_EQ(manifest.records[0].kind, SaveSyncKind::saveState(-1));
    EXPECT_EQ(manifest.records[1].kind, SaveSyncKind::saveState(10));
    EXPECT_EQ(manifest.records[1].byteCount, 0); // an empty state is still a save
    EXPECT_EQ(manifest.records[1].contentSHA256, sha256_hex(Bytes{}));
    const auto& two = manifest.records[2];
    EXPECT_EQ(two.byteCount, 7);
    EXPECT_EQ(two.contentSHA256, sha256_hex(bytes_from_string("second!")));
    EXPECT_EQ(two.updatedAt, frozenDate().addingSeconds(30));
    EXPECT_EQ(read_text(store.saveURL(rom, 2)), "second!");
    // The double hyphen is the separator followed by the minus sign of slot -1.
    EXPECT_TRUE(std::filesystem::exists(root(home) / "SaveStates" / (rom.id.text() + "-slot--1.savestate")));
    EXPECT_FALSE(std::filesystem::exists(store.saveURL(rom, 5)));
}

// A second library (two windows on two roots) keeps its saves and their manifest beside it, never in the
// default library's.
TEST(SaveStateStore, FollowsTheLibraryStorageRootOverride) {
    ScopedHome home;
    const auto library = home.path() / "Library";
    // Must be set before the stores are built, because neither is handed the library path
    // directly.
    ScopedEnv override("VESTARI_APP_SUPPORT_DIRECTORY", library.string());
    ROMItem rom = localROM();
    SaveStateStore().save(bytes_from_string("x"), rom, 0);
    BatterySaveStore::at(save_root_directory()).save(bytes_from_string("y"), rom);
    EXPECT_TRUE(std::filesystem::exists(library / "SaveStates" / (rom.id.text() + "-slot-0.savestate")));
    EXPECT_TRUE(std::filesystem::exists(library / "BatterySaves" / (rom.id.text() + ".sav")));
    EXPECT_TRUE(std::filesystem::exists(save_sync_manifest_path(library)));
    // The default root must not even be created, which also rules out a stray directory or
    // manifest there.
    EXPECT_FALSE(std::filesystem::exists(root(home)));
}

TEST(SaveStateStore, ManifestFailuresKeepTheNewFileAndTheOldManifest) {
    ScopedHome home;
    ROMItem rom = localROM();
    const auto manifestPath = save_sync_manifest_path(root(home));
    // An unreadable manifest stops the save only after the slot file is written. The new bytes
    // stay, and the broken text is not overwritten with a fresh manifest.
    write_file(manifestPath, std::string("{ broken"));
    SaveStateStore store;
    EXPECT_THROW(store.save(bytes_from_string("new"), rom, 1), JsonDecodingError);
    EXPECT_EQ(read_text(store.saveURL(rom, 1)), "new");
    EXPECT_EQ(read_text(manifestPath), "{ broken");

    std::filesystem::remove(manifestPath);
    store.save(bytes_from_string("v1"), rom, 1);
    const std::string before = read_text(manifestPath);
    FaultInjectingFileOperations faults;
    // The fault is tied to the manifest's path, so the slot file, written through the same
    // operation, still succeeds. The manifest is then compared as raw text, since loading it would
    // settle the pending record.
    faults.failNext("writeFileAtomically", manifestPath);
    EXPECT_THROW(SaveStateStore(faults).save(bytes_from_string("v2"), rom, 1), FileOperationError);
    EXPECT_EQ(read_text(store.saveURL(rom, 1)), "v2");
    EXPECT_EQ(read_text(manifestPath), before);
}

TEST(SaveStateStore, AFailedFileWriteLeavesTheManifestUntouched) {
    ScopedHome home;
    ROMItem rom = localROM();
    FaultInjectingFileOperations faults;
    faults.failNext("writeFileAtomically", SaveStateStore().saveURL(rom, 4));
    EXPECT_THROW(SaveStateStore(faults).save(bytes_from_string("x"), rom, 4), FileOperationError);
    // No path is given here, so the fault depends on the operation alone.
    faults.failNext("createDirectories");
    EXPECT_THROW(BatterySaveStore::at(root(home), faults).save(bytes_from_string("x"), rom), FileOperationError);
    EXPECT_FALSE(std::filesystem::exists(save_sync_manifest_path(root(home))));
}

TEST(BatterySaveStore, WritesAndRecordsTheBatteryFileAndSkipsEmptyMemory) {
    ScopedHome home;
    ROMItem rom = localROM();
    auto store = BatterySaveStore::at(root(home), FileOperations::real(), frozenClock());
    // Empty battery memory is skipped before any directory is made, whereas an empty state slot
    // counts as a save.
    store.save(Bytes{}, rom);
    EXPECT_FALSE(std::filesystem::exists(root(home)));

    store.save(bytes_from_string("sram"), rom);
    store.save(bytes_from_string("sram2"), rom);
    EXPECT_EQ(read_text(root(home) / "BatterySaves" / (rom.id.text() + ".sav")), "sram2");
    auto manifest = manifestAt(root(home));
    ASSERT_EQ(manifest.records.size(), 1u);
    // A battery id carries no slot, so the second save replaces the first record. The size of 5 is
    // that of "sram2".
    EXPECT_EQ(manifest.records[0].id, SaveSyncROMIdentity::make(rom).stableKey + "|save:battery");
    EXPECT_EQ(manifest.records[0].relativePath, "BatterySaves/" + rom.id.text() + ".sav");
    EXPECT_EQ(manifest.records[0].byteCount, 5);

    const std::string before = read_text(save_sync_manifest_path(root(home)));
    // Empty memory after a real save must not wipe the good record.
    store.save(Bytes{}, rom);
    EXPECT_EQ(read_text(save_sync_manifest_path(root(home))), before);
}

TEST(BatterySaveStore, ConcurrentSavesFromManyThreadsLoseNoRecord) {
    ScopedHome home;
    constexpr int threads = 8, perThread = 12;
    std::vector<ROMItem> roms;
    // One ROM per thread means no two threads write the same save file; what they compete for is
    // the manifest. A save that wrote back a stale record list would drop another thread's entry.
    for (int t = 0; t < threads; ++t) roms.push_back(localROM("Game " + std::to_string(t) + ".sfc"));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Separate store objects, as separate callers would have.
            SaveStateStore states;
            auto battery = BatterySaveStore::at(save_root_directory());
            for (int i = 0; i < perThread; ++i) {
                // Rounds 0, 4 and 8 rewrite the one battery file; the other nine rounds each fill
                // their own slot.
                if (i % 4 == 0)
                    battery.save(bytes_from_string("b" + std::to_string(i)), roms[t]);
                else
                    states.save(bytes_from_string("s" + std::to_string(i)), roms[t], i);
            }
        });
    }
    for (auto& w : workers) w.join();
    // The total is 8 * (1 + 12 - 3) = 80 records.
    auto manifest = manifestAt(root(home));
    // Per thread: one battery record and nine slots.
    EXPECT_EQ(manifest.records.size(), static_cast<std::size_t>(threads * (1 + perThread - perThread / 4)));
}

namespace {

// Runs an archive import of the same save file on another thread just after the store has written its file,
// and gives it time to finish unless a lock holds it back.
class ImportAfterWrite : public FileOperations {
public:
    ImportAfterWrite(std::filesystem::path watched, std::filesystem::path archive)
        : watched_(std::move(watched)), archive_(std::move(archive)) {}
    // Destroying a joinable std::thread terminates the process, so this covers a save that throws
    // before join() is reached.
    ~ImportAfterWrite() override {
        if (importer_.joinable()) importer_.join();
    }

    void writeFileAtomically(const std::filesystem::path& path, const Bytes& data) override {
        // The real write comes first, so the import lands in the gap between the new file and its
        // manifest record.
        FileOperations::writeFileAtomically(path, data);
        // The joinable check limits this to one import at a time; assigning over a running thread
        // would terminate the process.
        if (path != watched_ || importer_.joinable()) return;
        std::promise<void> done;
        auto finished = done.get_future();
        // The promise moves into the thread because this function may return before the import
        // ends, and a reference to a local would dangle.
        importer_ = std::thread([this, done = std::move(done)]() mutable {
            SaveSyncArchiveStore::at(save_root_directory()).importArchive(archive_);
            done.set_value();
        });
        // The wait has to be bounded. If the save holds a lock the import needs, the import cannot
        // finish until this call returns, and waiting for it without limit would deadlock.
        finished.wait_for(std::chrono::milliseconds(500));
    }
    // Call once the save has returned. It throws if the watched file was never written, so a
    // mismatched path cannot pass unnoticed.
    void join() { importer_.join(); }

private:
    std::filesystem::path watched_;
    std::filesystem::path archive_;
    std::thread importer_;
};

} // namespace

TEST(SaveStateStore, ArchiveImportsRacingSavesLeaveEveryRecordMatchingItsFile) {
    ScopedHome home;
    const ROMItem rom = localROM();
    const std::string batteryPath = "BatterySaves/" + BatterySaveStorage::fileName(rom);
    const std::string statePath = "SaveStates/" + SaveStateStorage::fileName(rom, 1);
    const auto archivePath = home.path() / "in.vestarisaves";
    {
        SaveSyncArchive archive;
        archive.exportedAt = frozenDate();
        // Each payload contains its own path, so the archive's bytes differ from each other and
        // from what the saves write.
        for (const auto& [path, kind] : {std::pair{batteryPath, SaveSyncKind::battery()},
                                         std::pair{statePath, SaveSyncKind::saveState(1)}}) {
            const Bytes data = bytes_from_string("from the archive: " + path);
            archive.records.push_back(make_save_record(rom, kind, path, data, frozenDate()));
            archive.files.push_back({path, static_cast<std::int64_t>(data.size()), sha256_hex(data), data});
        }
        SaveSyncArchiveStore::writeArchive(archive, archivePath);
    }
    // Either side may win the race; what matters is that each record's hash fits the file it
    // names.
    const auto expectConsistent = [&](const std::string& label) {
        for (const auto& record : manifestAt(root(home)).records)
            EXPECT_EQ(record.contentSHA256, sha256_hex(read_file(root(home) / record.relativePath)))
                << label << ": " << record.relativePath;
    };

    {
        ImportAfterWrite files(root(home) / batteryPath, archivePath);
        BatterySaveStore::at(root(home), files).save(bytes_from_string("sram"), rom);
        files.join();
        expectConsistent("battery save");
    }
    {
        // The battery record from the previous block is still present, so this check covers both
        // files.
        ImportAfterWrite files(root(home) / statePath, archivePath);
        SaveStateStore(files).save(bytes_from_string("state"), rom, 1);
        files.join();
        expectConsistent("save state");
    }

    // Free-running: imports and battery saves side by side.
    std::thread importer([&] {
        for (int i = 0; i < 20; ++i) SaveSyncArchiveStore::at(root(home)).importArchive(archivePath);
    });
    auto battery = BatterySaveStore::at(root(home));
    for (int i = 0; i < 20; ++i) battery.save(bytes_from_string("sram " + std::to_string(i)), rom);
    importer.join();
    expectConsistent("free-running");
}

// A save replaces its file and then the manifest; the record it is about to write waits beside the manifest
// until then. Whatever stopped the sequence in between (a kill, a failed manifest write), the next load keeps
// that record when the file holds its bytes and drops it when the file was never replaced.
TEST(BatterySaveStore, TheNextLoadSettlesARecordWhoseSaveWasCutShort) {
    const struct {
        const char* name;
        bool fileReplaced;
    } cases[] = {{"killed after the file was replaced", true}, {"killed before the file was replaced", false}};
    for (const auto& c : cases) {
        ScopedHome home;
        ROMItem rom = localROM();
        FaultInjectingFileOperations files;
        auto store = BatterySaveStore::at(root(home), files, frozenClock());
        // This save runs without faults and leaves an 11-byte file and its record. The next has 12
        // bytes, so size as well as hash tells them apart.
        store.save(bytes_from_string("old battery"), rom);
        const Bytes fresh = bytes_from_string("new battery!");
        // The manifest write fails as a kill right after the file's rename would stop it.
        files.failNext("writeFileAtomically", save_sync_manifest_path(root(home)));
        // With both faults armed, the save stops at the battery file, leaving the old bytes in
        // place.
        if (!c.fileReplaced) files.failNext("writeFileAtomically", store.saveURL(rom));
        EXPECT_THROW(store.save(fresh, rom), FileOperationError) << c.name;
        if (!c.fileReplaced) {
            // A failed file write drops its intent itself; a kill leaves it: put it back as the kill would.
            auto intended = make_save_record(rom, SaveSyncKind::battery(), "BatterySaves/" + rom.id.text() + ".sav",
                                             fresh, frozenDate());
            // The record uses the same kind, path, bytes and frozen date as the failed save, and
            // its file name is derived from it by the manifest store.
            write_file(store.manifestStore().saveIntentURL(intended), json_write_bytes(intended.toJSON()));
        }
        // Read before the manifest is loaded, so the expected hash comes from what the interrupted
        // save left behind.
        const Bytes onDisk = read_file(store.saveURL(rom));
        EXPECT_EQ(onDisk, c.fileReplaced ? fresh : bytes_from_string("old battery")) << c.name;

        const auto manifest = manifestAt(root(home));
        ASSERT_EQ(manifest.records.size(), 1u) << c.name;
        EXPECT_EQ(manifest.records[0].contentSHA256, sha256_hex(onDisk)) << c.name;
        EXPECT_EQ(manifest.records[0].byteCount, std::int64_t(onDisk.size())) << c.name;
        // Kept or dropped, a settled intent must leave no file behind.
        std::size_t intents = 0;
        for (const auto& entry : std::filesystem::directory_iterator(root(home) / "SaveSync"))
            intents += entry.path().filename().string().find(".save-sync-intent") != std::string::npos;
        EXPECT_EQ(intents, 0u) << c.name;
    }
}
