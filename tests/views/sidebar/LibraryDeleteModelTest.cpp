/*
 * Checks deletion of local games against real files in temporary folders. SetUp stores three games
 * with their ROM files, one cover and one battery save, and writes the index. Each fixture test
 * picks a running game or a selection, deletes, and then compares the store, the index on disk,
 * the files and the session's recorded calls. Failures are injected through the file operations
 * that the store was given.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/LaunchTestSupport.h"
#include "library/store/ROMLibraryStore.h"
#include "platform/FileOperations.h"
#include "support/TestSupport.h"
#include "views/sidebar/LibraryDeleteModel.h"
#include "views/sidebar/SidebarTestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {

class LibraryDeleteModelTest : public ::testing::Test {
protected:
    ScopedHome home;
    TempDir root;
    // Set before the store is constructed, so that the store's folders lie under the temporary
    // root.
    ScopedEnv storage{"VESTARI_APP_SUPPORT_DIRECTORY", root.path().string()};
    // The store works through this object, so a failure armed here strikes the store's own next
    // matching operation.
    FaultInjectingFileOperations files;
    ROMLibraryStore store{files};
    LibraryViewState state;
    RecordingSessionControls session;
    LibraryDeleteModel model{state, store, session};
    std::vector<ROMItem> items;

    void SetUp() override {
        items = {libraryItem("Running", ConsoleKind::nes, "running.nes"), libraryItem("Other", ConsoleKind::nes, "other.nes"),
                 libraryItem("Kept", ConsoleKind::gba, "kept.gba")};
        items[1].cachedCoverFileName = "Covers/other.png";
        for (const auto& item : items) write_file(store.romsFolder() / item.fileName, std::string("rom"));
        write_file(store.storageRoot() / "Covers/other.png", std::string("png"));
        // The save is named after the item's ID and lies under home, outside the store's root.
        write_file(home.path() / ".local/share/Vestari/BatterySaves" / (items[0].id.text() + ".sav"), std::string("sram"));
        store.setItems(items);
        // Puts the index on disk before a test arms a failure, so the failure hits the write made
        // by the delete and not this one.
        store.saveIndex();
    }
};

TEST_F(LibraryDeleteModelTest, BatchDeleteStopsTheSelectedRunningGameBeforeRemovingFiles) {
    session.selected = items[0];
    state.isManagingLibrary = true;
    state.selectedLibraryItemIDs = {items[0].id, items[1].id};
    bool filePresentAtUnload = false;
    // Looks at the disk at the moment of the unload, which proves the order: the game must stop
    // while its file still exists.
    session.onUnload = [&] { filePresentAtUnload = fs::exists(store.romsFolder() / "running.nes"); };

    model.deleteSelectedROMs();

    // Exactly one call also means that no error was reported.
    EXPECT_EQ(session.calls, std::vector<std::string>{"unload"});
    EXPECT_TRUE(filePresentAtUnload);
    EXPECT_FALSE(fs::exists(store.romsFolder() / "running.nes"));
    EXPECT_FALSE(fs::exists(store.romsFolder() / "other.nes"));
    EXPECT_FALSE(fs::exists(store.storageRoot() / "Covers/other.png"));
    EXPECT_TRUE(fs::exists(store.romsFolder() / "kept.gba"));
    // Saves stay on disk.
    EXPECT_TRUE(fs::exists(home.path() / ".local/share/Vestari/BatterySaves" / (items[0].id.text() + ".sav")));
    EXPECT_EQ(titles(store.items()), std::vector<std::string>{"Kept"});
    // The index is decoded from disk as well, because a delete that changed only the list in
    // memory would bring the games back at the next start.
    EXPECT_EQ(titles(decode_rom_items(read_file(store.indexFileURL()))), std::vector<std::string>{"Kept"});
    EXPECT_TRUE(state.selectedLibraryItemIDs.empty());
    EXPECT_FALSE(state.isManagingLibrary);
}

TEST_F(LibraryDeleteModelTest, BatchDeleteWithoutTheRunningGameLeavesItRunning) {
    session.selected = items[0];
    state.selectedLibraryItemIDs = {items[2].id};
    model.deleteSelectedROMs();
    EXPECT_TRUE(session.calls.empty());
    EXPECT_TRUE(session.selected);
    EXPECT_EQ(store.items().size(), 2u);
}

TEST_F(LibraryDeleteModelTest, FailedBatchDeleteIsReportedAndKeepsTheSelection) {
    // Makes the index write fail. The selection and the managing mode must then survive, so the
    // user can try again.
    files.failNext("writeFileAtomically", store.indexFileURL());
    state.isManagingLibrary = true;
    state.selectedLibraryItemIDs = {items[1].id};
    model.deleteSelectedROMs();
    ASSERT_EQ(session.calls.size(), 1u);
    EXPECT_TRUE(session.calls[0].starts_with("report:"));
    EXPECT_EQ(state.selectedLibraryItemIDs.size(), 1u);
    EXPECT_TRUE(state.isManagingLibrary);
}

TEST_F(LibraryDeleteModelTest, SingleDeleteRemovesOneRecordAndStopsItWhenRunning) {
    session.selected = items[2];
    model.deleteLocalROM(items[2]);
    EXPECT_EQ(session.calls, std::vector<std::string>{"unload"});
    EXPECT_FALSE(fs::exists(store.romsFolder() / "kept.gba"));
    EXPECT_EQ(titles(store.items()), (std::vector<std::string>{"Running", "Other"}));
    EXPECT_EQ(titles(decode_rom_items(read_file(store.indexFileURL()))), (std::vector<std::string>{"Running", "Other"}));

    // Cleared so that the count below covers the second delete alone. That game is not the one
    // selected above, so a report is the only call expected.
    session.calls.clear();
    files.failNext("removeItem");
    model.deleteLocalROM(items[0]);
    ASSERT_EQ(session.calls.size(), 1u);
    EXPECT_TRUE(session.calls[0].starts_with("report:"));
    EXPECT_EQ(store.items().size(), 2u); // index unchanged when the files could not be removed
}

TEST(LibraryDeleteTexts, ConfirmationNamesTheSelectionSize) {
    EXPECT_EQ(LibraryDeleteModel::deleteButtonTitle(3), "Delete 3 Local Copies");
    EXPECT_EQ(LibraryDeleteModel::deleteButtonTitle(1), "Delete 1 Local Copies");
}

} // namespace
