/*
 * Runs ROMLibraryStore against real files on disk: deleting, replacing, path lookup, media order
 * and DOS start programs, then its static path rules and descriptor parsers. Fixture tests put
 * source files or hand-made records in place, call the store, and compare its item list with what
 * is left on disk. Another store from makeStore() reads the saved index again, which shows whether
 * a change was written and not just held in memory. Fault objects are armed after the store is
 * built, so the store works through the caller's object, which is declared first to outlive it.
 */
#include "StoreTestSupport.h"

#include <fstream>

#include <unistd.h>

#include "library/model/ROMImportError.h"
#include "library/store/StoreErrors.h"

namespace vestari::testing {
namespace {

namespace fs = std::filesystem;

// Builds an item without an import, so a test can store a name an import would not give, such as
// one with "..". It reaches the store through setItems.
ROMItem record(ConsoleKind console, std::string fileName) {
    return ROMItem::make("Game", console, std::move(fileName), 0);
}

TEST_F(StoreTest, DeleteRemovesFilesAndCoverButKeepsWhatAnotherItemUses) {
    fs::path cue = source("ps1/Game.cue");
    // The cue names t.bin, so the import makes a package folder and disc.fileName has a parent.
    // With a bare name, parent_path() would be empty and the check below would look at the ROMs
    // folder itself.
    write_file(cue, std::string("FILE \"t.bin\" BINARY\n"));
    write_file(source("ps1/t.bin"), std::string("t"));
    write_file(source("sf2.zip"), std::string("PK"));
    auto store = makeStore();
    ROMItem disc = store->importROM(cue);
    ROMItem arcadeA = store->importROM(source("sf2.zip"));
    ROMItem arcadeB = store->importROM(source("sf2.zip")); // same set name, one shared file
    ASSERT_EQ(arcadeA.fileName, "sf2.zip");
    ASSERT_EQ(arcadeB.fileName, "sf2.zip");

    // Covers are set by hand on a copy of the list and handed back with setItems. Both arcade
    // items share one cover, just as they share one zip.
    std::vector<ROMItem> items = store->items();
    for (ROMItem& item : items) {
        if (item.id == disc.id) item.cachedCoverFileName = "Covers/disc.png";
        if (item.id == arcadeA.id || item.id == arcadeB.id) item.cachedCoverFileName = "Covers/shared.png";
    }
    store->setItems(items);
    write_file(root() / "Covers/disc.png", std::string("png"));
    write_file(root() / "Covers/shared.png", std::string("png"));

    // Files go by who still uses them: arcadeB still names sf2.zip and shared.png, so both outlive
    // arcadeA, while nothing else names the disc's folder or cover.
    store->deleteItems({disc.id, arcadeA.id});
    EXPECT_FALSE(fs::exists(roms() / fs::path(disc.fileName).parent_path())); // the whole package folder
    EXPECT_FALSE(fs::exists(root() / "Covers/disc.png"));
    EXPECT_TRUE(fs::exists(roms() / "sf2.zip"));
    EXPECT_TRUE(fs::exists(root() / "Covers/shared.png"));
    ASSERT_EQ(store->items().size(), 1u);
    EXPECT_EQ(store->items().front().id, arcadeB.id);

    // With the last user gone the shared files go too. The zip lies directly in ROMs, so its
    // parent must not be taken for a package folder.
    store->deleteItems({arcadeB.id});
    EXPECT_FALSE(fs::exists(roms() / "sf2.zip"));
    EXPECT_FALSE(fs::exists(root() / "Covers/shared.png"));
    EXPECT_TRUE(fs::is_directory(roms()));
    EXPECT_TRUE(makeStore()->items().empty());
}

TEST_F(StoreTest, DeleteNeverRemovesTheROMsFolderOrAnythingOutsideIt) {
    write_file(root() / "keep.txt", std::string("keep"));
    write_file(roms() / "other.nes", std::string("other"));
    auto store = makeStore();
    // A DOS item normally lives some folders down and its whole folder is removed. For a bare name
    // that folder would be ROMs, so the stored root must be the file itself.
    ROMItem bareDOS = record(ConsoleKind::dos, "game.zip");
    // Joined to the ROMs folder, this name climbs to keep.txt, and the empty name below gives the
    // folder itself. Both records must still leave the list, with nothing removed on disk for
    // them.
    ROMItem climbing = record(ConsoleKind::nes, "../keep.txt");
    ROMItem emptyName = record(ConsoleKind::nes, "");
    store->setItems({bareDOS, climbing, emptyName});
    EXPECT_EQ(store->storedRootURL(bareDOS), roms() / "game.zip");
    store->deleteItems({bareDOS.id, climbing.id, emptyName.id});
    EXPECT_TRUE(store->items().empty());
    EXPECT_TRUE(fs::exists(root() / "keep.txt"));
    EXPECT_TRUE(fs::exists(roms() / "other.nes"));
}

TEST_F(StoreTest, FailedRemovalLeavesTheListAndIndexUnchanged) {
    write_file(source("a.nes"), std::string("a"));
    FaultInjectingFileOperations faults;
    auto store = makeStore(faults);
    ROMItem item = store->importROM(source("a.nes"));
    // Armed after the import, so that no file operation of the import can use the fault up.
    faults.failNext("removeItem");
    EXPECT_THROW(store->deleteItems({item.id}), LibraryStoreError);
    // The item stays listed because its file is still there; the fresh store shows that the saved
    // index agrees.
    EXPECT_EQ(store->items().size(), 1u);
    EXPECT_EQ(makeStore()->items().size(), 1u);
}

TEST_F(StoreTest, PartialDeleteDropsWhatIsGoneSavesAndNamesTheItemThatStays) {
    for (const char* name : {"Charlie.nes", "Bravo.nes", "Alpha.nes"}) write_file(source(name), std::string("NES"));
    FaultInjectingFileOperations faults;
    auto store = makeStore(faults);
    ROMItem charlie = store->importROM(source("Charlie.nes"));
    ROMItem bravo = store->importROM(source("Bravo.nes"));
    ROMItem alpha = store->importROM(source("Alpha.nes")); // the list is newest first: Alpha, Bravo, Charlie
    // Tying the fault to Bravo's path lets Alpha's removal, which comes first in list order,
    // succeed. The delete then stops halfway: Alpha gone, Bravo failed, Charlie untouched.
    faults.failNext("removeItem", roms() / bravo.fileName);

    // Stays empty if nothing is thrown, so the assertion after the try block also catches a delete
    // that wrongly reports success.
    std::optional<std::string> message;
    try {
        store->deleteItems({alpha.id, bravo.id, charlie.id});
    } catch (const LibraryStoreError& error) {
        EXPECT_EQ(error.kind(), LibraryStoreError::Kind::deleteFailed);
        message = error.description();
    }
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("Bravo"), std::string::npos) << *message;
    EXPECT_EQ(message->find("Alpha"), std::string::npos) << *message;
    EXPECT_FALSE(fs::exists(roms() / alpha.fileName));
    EXPECT_TRUE(fs::exists(roms() / bravo.fileName));
    EXPECT_TRUE(fs::exists(roms() / charlie.fileName)); // not reached
    auto reloaded = makeStore();
    // The live list and the reloaded one must both have dropped Alpha: its file is gone, so the
    // partial result has to be saved before the error is thrown.
    for (const ROMLibraryStore* list : {store.get(), reloaded.get()}) {
        std::vector<UUID> ids;
        for (const ROMItem& item : list->items()) ids.push_back(item.id);
        EXPECT_EQ(ids, (std::vector<UUID>{bravo.id, charlie.id}));
    }
}

TEST_F(StoreTest, DeleteFollowsLinksAndRefusesUnsafeNames) {
    fs::path outside = home_.path() / "outside";
    write_file(outside / "sub/GAME.EXE", std::string("MZ"));
    write_file(roms() / "victim.nes", std::string("victim"));
    fs::create_directories(roms());
    fs::create_directory_symlink(outside, roms() / "pkg");
    auto store = makeStore();
    // "x/../victim.nes" and "./victim.nes" both lead to a real file inside ROMs, so a check on the
    // resolved place alone would let them through. The form of the name is what rules them out.
    const std::vector<ROMItem> items = {
        record(ConsoleKind::dos, "pkg/sub/GAME.EXE"), // its root ROMs/pkg/sub lies outside once pkg is followed
        record(ConsoleKind::nes, "x/../victim.nes"),
        record(ConsoleKind::nes, "./victim.nes"),
        record(ConsoleKind::ps1, "pkg/sub/GAME.EXE"),
    };
    for (const ROMItem& item : items) {
        SCOPED_TRACE(item.fileName);
        // Each record is alone in the list, so a file that survives was not kept because another
        // item uses it.
        store->setItems({item});
        store->deleteItems({item.id});
        EXPECT_TRUE(store->items().empty());
        EXPECT_TRUE(fs::exists(outside / "sub/GAME.EXE"));
        EXPECT_TRUE(fs::exists(roms() / "victim.nes"));
    }
    // A link that is itself the stored root lies inside "ROMs": the link goes, what it points at stays.
    ROMItem linked = record(ConsoleKind::ps1, "pkg/GAME.CUE");
    store->setItems({linked});
    store->deleteItems({linked.id});
    // symlink_status looks at the link itself. Plain exists(path) follows it, and would also be
    // false for a link left behind with its target gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(roms() / "pkg")));
    EXPECT_TRUE(fs::exists(outside / "sub/GAME.EXE"));
}

TEST_F(StoreTest, ReplacingASameNamedGameKeepsTheOldFileUntilTheNewCopyIsInPlace) {
    write_file(source("first/sf2.zip"), std::string("PK first"));
    write_file(source("second/sf2.zip"), std::string("PK second"));
    // The new copy lies under a temporary name of its own: its move into place fails when asked to.
    struct PlacementFaults : FaultInjectingFileOperations {
        bool failPlacement = false;
        void moveItem(const fs::path& from, const fs::path& to) override {
            // The temporary name ends in a generated part, so failNext cannot be given the exact
            // path and the prefix is matched instead. The flag is cleared before the throw, so
            // moves made while undoing the import go through.
            if (failPlacement && from.filename().string().starts_with(".sf2.zip.tmp-")) {
                failPlacement = false;
                throw FileOperationError("moveItem", from, "injected");
            }
            FaultInjectingFileOperations::moveItem(from, to);
        }
    } faults;
    auto store = makeStore(faults);
    ROMItem first = store->importROM(source("first/sf2.zip"));
    ASSERT_EQ(first.fileName, "sf2.zip");
    // Reads the folder anew at each call. Names with a leading dot are the temporary files of an
    // import, so an empty result means the import tidied up after itself.
    auto hiddenLeftovers = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(roms()))
            if (entry.path().filename().string().starts_with(".")) names.push_back(entry.path().filename().string());
        return names;
    };
    // The failures follow the order of a replacement: copy the new file, set the old one aside,
    // move the new one in. "placement" is no operation name but a marker that makes the loop set
    // failPlacement.
    const std::vector<std::pair<std::string, std::optional<fs::path>>> failures = {
        {"copyItem", std::nullopt},
        {"moveItem", roms() / "sf2.zip"}, // setting the old file aside
        {"placement", std::nullopt},      // putting the new copy in place
    };
    for (const auto& [operation, path] : failures) {
        SCOPED_TRACE(operation + " " + (path ? path->string() : ""));
        if (operation == "placement") faults.failPlacement = true;
        else faults.failNext(operation, path);
        // An import lets the FileOperationError through as it is, whereas deleteItems reports a
        // LibraryStoreError.
        EXPECT_THROW(store->importROM(source("second/sf2.zip")), FileOperationError);
        faults.clearFaults();
        // The flag is cleared when the fault fires, so this shows that the import got as far as
        // the final move and did not fail earlier.
        EXPECT_FALSE(faults.failPlacement);
        EXPECT_EQ(read_text(roms() / "sf2.zip"), "PK first");
        EXPECT_TRUE(hiddenLeftovers().empty());
    }
    // With no fault armed the same import succeeds, so the three failed tries left nothing that
    // blocks a later one, and the old file set aside is gone as well.
    store->importROM(source("second/sf2.zip"));
    EXPECT_EQ(read_text(roms() / "sf2.zip"), "PK second");
    EXPECT_TRUE(hiddenLeftovers().empty());
}

// A copy into the library never stands under its final name until it is whole: a copy cut short leaves only a
// temporary name the next start sweeps, whether or not a file of that name was there before.
TEST_F(StoreTest, ACopyCutShortNeverStandsUnderTheStoredName) {
    write_file(source("big.gba"), std::string(4096, 'G'));
    struct CutShort : FaultInjectingFileOperations {
        std::vector<fs::path> written;
        // Leaves a half-written target and then fails, without calling the base class. The
        // recorded path tells the test which name the store was writing to.
        void copyItem(const fs::path& from, const fs::path& to) override {
            write_file(to, std::string("partial"));
            written.push_back(to);
            throw FileOperationError("copyItem", from, "killed mid-copy");
        }
    } cut;
    auto store = makeStore(cut);
    EXPECT_THROW(store->importROM(source("big.gba")), FileOperationError);
    ASSERT_EQ(cut.written.size(), 1u);
    const std::string name = cut.written[0].filename().string();
    // For "big.gba" the name runs ".big-", a generated part, ".gba.tmp-", the process id, "-" and
    // a tail. Unlike sf2.zip, which keeps its bare name, this game gets an addition to its stem.
    EXPECT_TRUE(name.starts_with(".big-") && name.find(".gba.tmp-" + std::to_string(::getpid()) + "-") != std::string::npos)
        << name;
    EXPECT_FALSE(fs::exists(cut.written[0])); // a failure the process lives through removes it at once
    EXPECT_TRUE(store->items().empty());
}

TEST_F(StoreTest, StoredRootsAndFileURLChecks) {
    auto store = makeStore();
    ROMItem resolved = record(ConsoleKind::nes, "pkg/a.nes");
    BramblecastLaunchCacheIdentity identity;
    identity.mode = BramblecastLaunchCacheIdentity::Mode::resolved;
    resolved.bramblecastLaunchCacheIdentity = identity;
    // A copy that differs in the mode alone, so the two results below depend on nothing else:
    // resolved gives the folder "pkg", legacy the file "pkg/a.nes".
    ROMItem legacy = resolved;
    legacy.bramblecastLaunchCacheIdentity->mode = BramblecastLaunchCacheIdentity::Mode::legacy;
    EXPECT_EQ(store->storedRootURL(record(ConsoleKind::ps1, "Game-1700000000.ps1/Game.cue")), roms() / "Game-1700000000.ps1");
    EXPECT_EQ(store->storedRootURL(record(ConsoleKind::ps1, "game.bin")), roms() / "game.bin");
    EXPECT_EQ(store->storedRootURL(resolved), roms() / "pkg");
    EXPECT_EQ(store->storedRootURL(legacy), roms() / "pkg/a.nes");
    // For DOS the root is the folder holding the archive, three levels down, and not the first
    // folder "DOS", which other games share.
    EXPECT_EQ(store->storedRootURL(record(ConsoleKind::dos, "DOS/7/abc/archive.zip")), roms() / "DOS/7/abc");

    // An absolute name replaces the left side when joined with "/", so "/etc/passwd" would point
    // at a real system file and pass a mere existence check. All three names give the same error,
    // with the name as stored.
    for (const char* name : {"gone.nes", "../outside.nes", "/etc/passwd"}) {
        try {
            store->fileURL(record(ConsoleKind::nes, name));
            ADD_FAILURE() << name;
        } catch (const ROMImportError& error) {
            EXPECT_EQ(error.kind(), ROMImportError::Kind::missingImportedFile);
            EXPECT_EQ(error.payload(), name);
        }
    }
}

TEST_F(StoreTest, MediaFilesComeInDiskThenNaturalOrderAndStayInsideTheirFolder) {
    auto store = makeStore();
    ROMItem item = record(ConsoleKind::pc98, "set.pc98/b.d88");
    for (const char* name : {"b.d88", "Disk 10.d88", "disk 2.d88"}) write_file(roms() / "set.pc98" / name, std::string("d"));
    // The disk number sorts first, so b.d88 on disk 2 comes last. Within disk 1 the names compare
    // by number and without regard to case: 2 before 10, where byte order would put "Disk 10"
    // first.
    item.mediaFiles = {{"b.d88", "disk", std::nullopt, 2, std::nullopt},
                       {"Disk 10.d88", "disk", std::nullopt, 1, std::nullopt},
                       {"disk 2.d88", "disk", std::nullopt, 1, std::nullopt}};
    auto urls = store->mediaURLs(item);
    std::vector<fs::path> expected = {roms() / "set.pc98/disk 2.d88", roms() / "set.pc98/Disk 10.d88",
                                      roms() / "set.pc98/b.d88"};
    EXPECT_EQ(urls, expected);
    // The first file in that order is preferred, even though the item's own fileName points at
    // b.d88.
    EXPECT_EQ(store->preferredPC98ManifestEntryFileName(item, roms() / "set.pc98"), "disk 2.d88");

    // The file exists, so the refusal rests on where it lies and not on its absence. The error
    // names the media entry, not the item.
    write_file(roms() / "Other/x.bin", std::string("x"));
    item.mediaFiles.push_back({"../Other/x.bin", "disk", std::nullopt, 0, std::nullopt});
    try {
        store->mediaURLs(item);
        ADD_FAILURE();
    } catch (const ROMImportError& error) {
        EXPECT_EQ(error.payload(), "../Other/x.bin");
    }
}

TEST(StorePathRulesTest, SafePackagePathsAndContainment) {
    fs::path folder = "/pkg";
    EXPECT_EQ(ROMLibraryStore::safePackageFileURL("Track 01.bin", folder), folder / "Track 01.bin");
    // A backslash counts as a separator, as in descriptors written on Windows. That is also why
    // "a\\..\\b" further down is refused as a climbing path.
    EXPECT_EQ(ROMLibraryStore::safePackageFileURL("disc\\track01.bin", folder), folder / "disc/track01.bin");
    // Empty parts are refused wherever they occur: "a//b.bin" has one in the middle, "disc/" one
    // at the end.
    for (const char* bad : {"", "/abs.bin", "a//b.bin", "./a.bin", "../a.bin", "disc/"})
        EXPECT_THROW(ROMLibraryStore::safePackageFileURL(bad, folder), ROMImportError) << bad;
    EXPECT_TRUE(ROMLibraryStore::isSafeStoredRelativePath("pkg/a.bin"));
    for (const char* bad : {"", "/a", "C:/a", "a/../b", "a//b", "a\\..\\b"})
        EXPECT_FALSE(ROMLibraryStore::isSafeStoredRelativePath(bad)) << bad;
    TempDir dir;
    fs::create_directories(dir / "ROMs/pkg");
    fs::create_directories(dir / "ROMs/pkg2");
    EXPECT_TRUE(ROMLibraryStore::isURL(dir / "ROMs/pkg", dir / "ROMs/pkg"));
    // "a/b" was not created, so containment does not need the path to exist. It compares whole
    // components: "pkg2" begins with the text "pkg" but is a different folder.
    EXPECT_TRUE(ROMLibraryStore::isURL(dir / "ROMs/pkg/a/b", dir / "ROMs/pkg"));
    EXPECT_FALSE(ROMLibraryStore::isURL(dir / "ROMs/pkg2", dir / "ROMs/pkg"));
}

TEST(DescriptorParsingTest, CueFileLinesFieldsAndGDITracks) {
    using S = ROMLibraryStore;
    EXPECT_EQ(S::playStationCueReferencedFileName("  FILE \"Track 01.bin\" BINARY"), "Track 01.bin");
    EXPECT_EQ(S::playStationCueReferencedFileName("file 'Track 01.bin' BINARY"), "Track 01.bin");
    EXPECT_EQ(S::playStationCueReferencedFileName("\tFILE game.bin BINARY"), "game.bin");
    // An unclosed quote gives no name rather than the rest of the line. A space must follow the
    // keyword: a tab is accepted before FILE but not after it.
    EXPECT_FALSE(S::playStationCueReferencedFileName("FILE \"open.bin BINARY"));
    EXPECT_FALSE(S::playStationCueReferencedFileName("FILEX a.bin"));
    EXPECT_FALSE(S::playStationCueReferencedFileName("FILE\ta.bin"));
    // CRLF, a lone CR and LF each end a line. The repeated a.bin is dropped, while A.bin stays
    // because names compare by case; the order is that of first appearance.
    EXPECT_EQ(S::playStationCueReferencedFileNames("FILE a.bin B\r\nFILE a.bin B\rFILE A.bin B\n"),
              (std::vector<std::string>{"a.bin", "A.bin"}));
    EXPECT_EQ(S::splitDescriptorFields("a   \"b c\"  'd'"), (std::vector<std::string>{"a", "b c", "d"}));
    // An empty quoted field vanishes, which shifts the later fields forward. Quotes do not end a
    // field either: text right after the closing quote joins it, giving "a bc".
    EXPECT_EQ(S::splitDescriptorFields("\"\" x"), (std::vector<std::string>{"x"}));
    EXPECT_EQ(S::splitDescriptorFields("\"a b\"c"), (std::vector<std::string>{"a bc"}));
    // The name is the fifth of six fields. The line with five is refused though its name is there,
    // and so is "big" where a number belongs; a leading plus sign is accepted.
    EXPECT_EQ(S::dreamcastGDIReferencedFileName("1 0 4 2352 track01.bin 0"), "track01.bin");
    EXPECT_EQ(S::dreamcastGDIReferencedFileName("+2 600 0 2352 \"Track 02.raw\" 0"), "Track 02.raw");
    EXPECT_FALSE(S::dreamcastGDIReferencedFileName("3"));
    EXPECT_FALSE(S::dreamcastGDIReferencedFileName("1 0 4 2352 track01.bin"));
    EXPECT_FALSE(S::dreamcastGDIReferencedFileName("1 0 4 big track01.bin 0"));
}

TEST_F(StoreTest, DOSStartProgramChoiceAndCandidates) {
    auto store = makeStore();
    ROMItem dos = record(ConsoleKind::dos, "DOS/7/abc/game.zip");
    dos.dosLaunchProfile = DOSLaunchProfile{};
    dos.dosLaunchProfile->archiveSHA1 = "abc";
    // Set beforehand to show that choosing another program clears the arguments, while archiveSHA1
    // in the same profile is kept.
    dos.dosLaunchProfile->arguments = {"-x"};
    ROMItem noProfile = record(ConsoleKind::dos, "DOS/8/x/game.zip");
    store->setItems({dos, noProfile});
    fs::path workspace = roms() / "DOS/7/abc/workspace";
    write_file(workspace / "GAMES/RUN.BAT", std::string("@echo"));
    write_file(workspace / "RUN.EXE", std::string("MZ"));
    write_file(workspace / "readme.txt", std::string("hi"));
    // A folder and a symbolic link with program extensions: neither may appear among the
    // candidates, which are regular files.
    fs::create_directories(workspace / "TOOLS.COM");
    fs::create_symlink(workspace / "RUN.EXE", workspace / "GAME.EXE");

    // Backslashes become slashes, and the working directory is the folder part of the entry:
    // "GAMES" here, empty for RUN.EXE at the top of the workspace.
    ROMItem updated = store->updateDOSStartupProgram(dos.id, "GAMES\\RUN.BAT");
    EXPECT_EQ(updated.dosLaunchProfile->entryFile, "GAMES/RUN.BAT");
    EXPECT_EQ(updated.dosLaunchProfile->workingDirectory, "GAMES");
    EXPECT_EQ(updated.dosLaunchProfile->entrySource, "user");
    EXPECT_TRUE(updated.dosLaunchProfile->arguments.empty());
    EXPECT_EQ(updated.dosLaunchProfile->archiveSHA1, "abc");
    EXPECT_EQ(store->updateDOSStartupProgram(dos.id, "RUN.EXE").dosLaunchProfile->workingDirectory, "");
    EXPECT_EQ(makeStore()->items().front().dosLaunchProfile->entryFile, "RUN.EXE");

    struct Case { std::string entry; LibraryStoreError::Kind kind; std::string text; };
    // Each case fails for its own reason: readme.txt exists but is no program, ../x.bat has a
    // valid extension but climbs out, and START.COM is well formed but not in the workspace.
    for (const Case& c : {Case{"readme.txt", LibraryStoreError::Kind::invalidPath, "Invalid Bramblecast API path: readme.txt"},
                          Case{"../x.bat", LibraryStoreError::Kind::unsafeDOSPath, "Unsafe path in DOS archive: ../x.bat"},
                          Case{"START.COM", LibraryStoreError::Kind::missingDependency,
                               "Bramblecast does not contain required emulator dependency: START.COM."}}) {
        try {
            store->updateDOSStartupProgram(dos.id, c.entry);
            ADD_FAILURE() << c.entry;
        } catch (const LibraryStoreError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.description(), c.text);
        }
    }
    try {
        store->updateDOSStartupProgram(noProfile.id, "RUN.EXE");
        ADD_FAILURE();
    } catch (const LibraryStoreError& error) {
        EXPECT_EQ(error.description(), "Unsupported Bramblecast game: DOS game is not available in the local library");
    }

    auto candidates = store->discoveredDOSStartupCandidates(dos.id);
    // Collected in a set, so the test does not depend on the order in which folders are read. The
    // kind is the extension in lower case.
    std::set<std::pair<std::string, std::string>> found;
    for (const auto& c : candidates) found.insert({c.path, c.kind});
    EXPECT_EQ(found, (std::set<std::pair<std::string, std::string>>{{"GAMES/RUN.BAT", "bat"}, {"RUN.EXE", "exe"}}));
    EXPECT_TRUE(store->discoveredDOSStartupCandidates(noProfile.id).empty()); // no workspace
    EXPECT_TRUE(store->discoveredDOSStartupCandidates(UUID::random()).empty());
    // An unknown id gives an empty result in both lookups, whereas updateDOSStartupProgram throws
    // when it cannot serve an item.
    EXPECT_FALSE(store->dosWorkspaceURL(UUID::random()));
}

TEST_F(StoreTest, DOSCandidatesAreCappedAtTwentyThousand) {
    auto store = makeStore();
    ROMItem dos = record(ConsoleKind::dos, "DOS/1/g/game.zip");
    store->setItems({dos});
    fs::path workspace = roms() / "DOS/1/g/workspace";
    fs::create_directories(workspace);
    // Ten files more than the limit. Each stream is a temporary that closes at the end of its
    // statement, so open handles do not pile up. The item has no launch profile: finding
    // candidates needs just the workspace.
    for (int i = 0; i < 20010; ++i) std::ofstream(workspace / ("P" + std::to_string(i) + ".EXE"));
    EXPECT_EQ(store->discoveredDOSStartupCandidates(dos.id).size(), 20000u);
}

} // namespace
} // namespace vestari::testing
