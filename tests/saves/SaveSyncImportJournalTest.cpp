// What a killed archive import leaves behind, as the next sequence on the manifest finds it.
#include <gtest/gtest.h>

#include "saves/SaveRoot.h"
#include "saves/SaveSyncManifestStore.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

// Puts the disk in the state just before the renames of an import: three targets with old content,
// each with its staged new version beside it. A test then adds a journal or carries out some of
// the renames.
struct KilledImport {
    TempDir dir;
    fs::path root = dir.path() / "saves-root";
    fs::path manifest = save_sync_manifest_path(root);
    fs::path first = root / "BatterySaves" / "A.sav";
    fs::path second = root / "SaveStates" / "A-slot-1.savestate";
    SaveSyncManifestStore store{manifest};

    KilledImport() {
        for (const auto& file : {first, second, manifest}) {
            write_file(file, "old " + file.filename().string());
            write_file(SaveSyncManifestStore::stagedURL(file), "new " + file.filename().string());
        }
    }
    void journal(const std::string& text) const { write_file(store.importJournalURL(), text); }
    // Searches by the marker in the names of import working files, and only below root, so a file
    // next to root is not seen.
    std::vector<fs::path> leftovers() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.path().filename().string().find(".save-sync-") != std::string::npos) found.push_back(entry.path());
        return found;
    }
};

// Paths are relative to the save root, and the manifest is renamed last.
const char* const kJournal = R"({"renames":["BatterySaves/A.sav","SaveStates/A-slot-1.savestate","SaveSync/manifest.json"]})";

} // namespace

// Covers the four possible stopping points. With one rename done, A.sav is already new and its
// staged file is gone; recovery must accept that and finish the other two.
TEST(SaveSyncImportJournal, AJournalIsRolledForwardWhereverTheRenamesStopped) {
    for (int renamedBeforeKill = 0; renamedBeforeKill <= 3; ++renamedBeforeKill) {
        KilledImport killed;
        killed.journal(kJournal);
        const std::vector<fs::path> targets{killed.first, killed.second, killed.manifest};
        for (int i = 0; i < renamedBeforeKill; ++i) fs::rename(SaveSyncManifestStore::stagedURL(targets[i]), targets[i]);
        killed.store.recoverInterruptedImport();
        for (const auto& target : targets)
            EXPECT_EQ(read_text(target), "new " + target.filename().string()) << renamedBeforeKill;
        EXPECT_TRUE(killed.leftovers().empty()) << renamedBeforeKill;
    }
}

// Without a usable journal the import never reached its commit point, so the old files stay and
// the staged ones are dropped. The cases are no journal, a cut-off one, and one whose path leaves
// the root.
TEST(SaveSyncImportJournal, StagedFilesWithoutAReadableJournalAreRemovedAndNothingMoves) {
    for (const std::string journal : {"", R"({"renam)", R"({"renames":["../outside.sav"]})"}) {
        KilledImport killed;
        if (!journal.empty()) killed.journal(journal);
        // With this file present, a rename to the outside path would succeed if recovery followed
        // it, so the check below has something to catch.
        write_file(killed.dir.path() / ".outside.sav.save-sync-staged", std::string("staged outside"));
        // Any sequence on the manifest recovers first, as a battery save's does.
        killed.store.exclusively([] {});
        for (const auto& target : {killed.first, killed.second, killed.manifest})
            EXPECT_EQ(read_text(target), "old " + target.filename().string()) << journal;
        EXPECT_TRUE(killed.leftovers().empty()) << journal;
        EXPECT_FALSE(fs::exists(killed.dir.path() / "outside.sav")) << journal;
    }
}
