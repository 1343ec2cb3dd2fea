/*
 * Runs imports of single files, disc sets and packages through the store and checks stored names,
 * sizes, consoles and errors. A disc descriptor (CUE, GDI, M3U, CCD) becomes a folder in roms()
 * holding it and the files it names; case differences on disk are bridged and paths that lead out
 * are refused. Failed imports must leave nothing in roms(), so several tests count its entries.
 * Leftovers of imports that were killed are removed when the next store is made, which the tests
 * trigger by calling makeStore() again on the same root. Stamped names carry 1700000000, so they
 * are predictable.
 */
#include "StoreTestSupport.h"
#include "support/ZipTestFiles.h"

#include <sys/wait.h>
#include <unistd.h>

#include "library/model/ROMImportError.h"

namespace vestari::testing {
namespace {

namespace fs = std::filesystem;

// Gives the kind of the ROMImportError that work throws and, if asked, its payload. When nothing
// is thrown it records a failure and returns a kind that no test here expects; payload then keeps
// its old value, which matters where one string serves several calls.
ROMImportError::Kind import_error_kind(const std::function<void()>& work, std::string* payload = nullptr) {
    try {
        work();
    } catch (const ROMImportError& error) {
        if (payload) *payload = error.payload();
        return error.kind();
    }
    ADD_FAILURE() << "no ROMImportError";
    return ROMImportError::Kind::unsupportedReviewPackage;
}

TEST_F(StoreTest, GameFilesGetTimeStampedNamesThatNeverCollide) {
    write_file(source("Game.nes"), std::string("NES"));
    auto store = makeStore();
    ROMItem first = store->importROM(source("Game.nes"));
    // The clock has not moved, so the stamp is the same and a counter goes between it and the
    // extension.
    ROMItem second = store->importROM(source("Game.nes")); // same second
    EXPECT_EQ(first.fileName, "Game-1700000000.nes");
    EXPECT_EQ(second.fileName, "Game-1700000000-2.nes");
    EXPECT_EQ(store->items().front().id, second.id); // newest first
    EXPECT_TRUE(fs::exists(roms() / first.fileName));
    EXPECT_TRUE(fs::exists(roms() / second.fileName));
    EXPECT_EQ(first.compatibilityStatus, ROMCompatibilityStatus::untested);
    EXPECT_EQ(first.sourceKind, ROMSourceKind::local);

    write_file(source("notes.xyz"), std::string("?"));
    std::string payload;
    EXPECT_EQ(import_error_kind([&] { store->importROM(source("notes.xyz")); }, &payload),
              ROMImportError::Kind::unsupportedFileExtension);
    EXPECT_EQ(payload, "xyz");
    EXPECT_EQ(store->items().size(), 2u);
}

TEST_F(StoreTest, CueSheetBecomesAPackageWithCaseInsensitiveTracks) {
    write_file(source("disc/Game.CUE"), std::string("FILE \"Track 01.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                                    "FILE 'sub/Track 02.bin' BINARY\n"
                                                    "FILE 'sub/Track 03.bin' BINARY\n"));
    write_file(source("disc/track 01.BIN"), std::string(2352, 'a'));
    write_file(source("disc/SUB/track 02.bin"), std::string(100, 'b'));
    // One folder where the sheet was written, two here: each spelling is looked in.
    write_file(source("disc/Sub/TRACK 03.BIN"), std::string(10, 'c'));
    auto store = makeStore();
    ROMItem item = store->importROM(source("disc/Game.CUE"));
    EXPECT_EQ(item.console, ConsoleKind::ps1);
    EXPECT_EQ(item.fileName, "Game-1700000000.ps1/Game.CUE");
    fs::path package = roms() / "Game-1700000000.ps1";
    EXPECT_TRUE(fs::exists(package / "Track 01.bin")); // stored under the name the sheet writes
    EXPECT_TRUE(fs::exists(package / "sub/Track 02.bin"));
    EXPECT_EQ(read_text(package / "sub/Track 03.bin"), std::string(10, 'c'));
    // The size covers the whole package: the sheet plus tracks of 2352, 100 and 10 bytes, 2462
    // together.
    EXPECT_EQ(item.fileSize, static_cast<std::int64_t>(fs::file_size(package / "Game.CUE") + 2352 + 100 + 10));
    // fileURL() points at the sheet, not at the folder, and checks the package as it does so: the
    // same call further down throws once a track is gone.
    EXPECT_EQ(store->fileURL(item), package / "Game.CUE");

    // A track gone afterwards fails the package check with its name.
    fs::remove(package / "sub/Track 02.bin");
    std::string payload;
    EXPECT_EQ(import_error_kind([&] { store->fileURL(item); }, &payload), ROMImportError::Kind::missingPlayStationCueTrack);
    EXPECT_EQ(payload, "sub/Track 02.bin");
}

// Found by the descriptor package fuzzer: a track that is a link in the user's folder was stored as the link
// itself, so the library's package named a file outside the library (or, for a relative link, another file
// of the library).
// A disc set unpacked out of an archive is imported from its hidden folder in "ROMs", which goes whatever the
// outcome; one a kill left behind goes at the next start.
TEST_F(StoreTest, AnUnpackedDiscSetsFolderGoesAfterItsImportOrAtTheNextStart) {
    auto store = makeStore();
    const std::string cue = "FILE \"Disc (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    const fs::path whole = store->archiveUnpackFolder("Disc.cue");
    EXPECT_EQ(whole.parent_path(), roms());
    EXPECT_EQ(whole.filename().string().front(), '.');
    // The sheet may lie deeper in the unpacked folder. importUnpackedDiscSet() takes both paths,
    // since the outer folder is what it has to remove.
    write_file(whole / "Disc" / "Disc.cue", cue);
    write_file(whole / "Disc" / "Disc (Track 1).bin", std::string(2352, '\1'));
    const ROMItem item = store->importUnpackedDiscSet(whole, whole / "Disc" / "Disc.cue");
    EXPECT_EQ(item.title, "Disc");
    EXPECT_EQ(item.console, ConsoleKind::ps1);
    EXPECT_EQ(item.fileName, "Disc-1700000000.ps1/Disc.cue");
    EXPECT_EQ(read_text(roms() / "Disc-1700000000.ps1" / "Disc (Track 1).bin"), std::string(2352, '\1'));
    EXPECT_FALSE(fs::exists(whole));

    const fs::path half = store->archiveUnpackFolder("Disc.cue");
    EXPECT_NE(half, whole);
    write_file(half / "Disc.cue", cue);
    std::string payload;
    EXPECT_EQ(import_error_kind([&] { store->importUnpackedDiscSet(half, half / "Disc.cue"); }, &payload),
              ROMImportError::Kind::missingPlayStationCueTrack);
    EXPECT_EQ(payload, "Disc (Track 1).bin");
    EXPECT_FALSE(fs::exists(half));
    EXPECT_EQ(store->items().size(), 1u);

    const fs::path cut = store->archiveUnpackFolder("Disc.cue");
    write_file(cut / "Disc.cue", cue);
    // The store that handed out cut still exists in this process, and the folder is removed all
    // the same. Do not start a second store while an unpack is running.
    auto next = makeStore();
    EXPECT_FALSE(fs::exists(cut));
    EXPECT_EQ(next->items().size(), 1u);
}

// The marks of imports beside the folders they make ("ROMs" and a DOS game's folder).
std::set<std::string> import_marks(const fs::path& roms) {
    // Paths are relative to roms and may be nested, as the walk is recursive. The error codes turn
    // a missing or unreadable folder into an early end of the walk instead of an exception.
    std::set<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(roms, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().find(".importing-") != std::string::npos)
            found.insert(it->path().lexically_relative(roms).string());
    return found;
}

// A package folder is marked while an import makes it, and the mark goes once the import has ended, whole or
// refused. The next start removes a marked folder whose import was cut short (its process gone), with all it
// holds, unless an item names it; it leaves folders no mark names, the folder of an import still running, and
// never takes a mark for more than the real folder it names.
TEST_F(StoreTest, AStartRemovesThePackageFoldersOfImportsCutShortAndNothingAnItemNames) {
    const std::string cue = "FILE \"Disc (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    write_file(source("disc/Disc.cue"), cue);
    write_file(source("disc/Disc (Track 1).bin"), std::string(2352, '\1'));
    write_file(source("half/Half.cue"), cue);
    auto store = makeStore();
    const ROMItem item = store->importROM(source("disc/Disc.cue"));
    EXPECT_THROW(store->importROM(source("half/Half.cue")), ROMImportError);
    EXPECT_EQ(import_marks(roms()), std::set<std::string>{}) << "a finished or refused import keeps no mark";
    EXPECT_EQ(store->items().size(), 1u);

    // A process number that is no longer in use: the child ends at once and waitpid() reaps it.
    // Without the reaping it would linger as a zombie and could still pass for a live process.
    const pid_t gone = [] {
        const pid_t child = ::fork();
        // _exit() skips the exit handlers and the flushing of stdio buffers copied from the test
        // process, which could otherwise print twice.
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }();
    // Writes the empty mark beside the folder: for Half-1700000000.ps1 and process 4321 it is
    // .Half-1700000000.ps1.importing-4321.
    const auto mark = [&](const fs::path& folder, pid_t writer) {
        write_file(folder.parent_path() / ("." + folder.filename().string() + ".importing-" + std::to_string(writer)), std::string());
    };
    // The finished package, Disc-1700000000.ps1. It gets a mark of a dead process too, so only the
    // index entry can save it.
    const std::string own = fs::path(item.fileName).parent_path().string();
    // Cut short while a track was copied: the sheet, and the copy under its temporary name.
    const fs::path half = roms() / "Half-1700000000.ps1";
    write_file(half / "Half.cue", cue);
    write_file(half / (".Half (Track 1).bin.tmp-" + std::to_string(gone) + "-abcdefghij"), std::string(4096, '\2'));
    write_file(half / "deeper" / "x.bin", std::string("x"));
    mark(half, gone);
    // Cut short after the index named it, before its mark went.
    mark(roms() / own, gone);
    // Still being made by a live process.
    write_file(roms() / "Running-1700000000.ps1" / "Running.cue", cue);
    // The parent process normally outlives this test and is not the test itself, so it can stand
    // for another running import.
    mark(roms() / "Running-1700000000.ps1", ::getppid());
    // A folder of no import, and marks that name something other than a folder.
    write_file(roms() / "Loose-1700000000.ps1" / "Loose.cue", cue);
    write_file(roms() / "loose.bin", std::string("file"));
    // loose.bin stays, since a mark may only remove a folder, but the mark itself goes: the
    // expected set below does not have it.
    mark(roms() / "loose.bin", gone);
    TempDir outside;
    write_file(outside / "keep.bin", std::string("outside"));
    // A sweep that followed this link would delete files outside the library. Both the link and
    // its target must survive.
    fs::create_directory_symlink(outside.path(), roms() / "Linked-1700000000.ps1");
    mark(roms() / "Linked-1700000000.ps1", gone);
    // "12ab" is not a process number, so this is no mark. File and folder are both left alone.
    write_file(roms() / ".Odd-1700000000.ps1.importing-12ab", std::string());
    write_file(roms() / "Odd-1700000000.ps1" / "Odd.cue", cue);
    // A DOS game's folder made by a local import.
    const fs::path dos = roms() / "DOS" / "local" / UUID::random().text();
    write_file(dos / "archive.zip", std::string("zip"));
    write_file(dos / "workspace" / "GAME.EXE", std::string("exe"));
    mark(dos, gone);

    const std::set<std::string> ownFiles = [&] {
        std::set<std::string> found;
        for (const std::string& file : files_under(roms() / own)) found.insert(own + "/" + file);
        return found;
    }();
    auto next = makeStore();
    EXPECT_EQ(next->items(), store->items());
    EXPECT_FALSE(fs::exists(half));
    EXPECT_FALSE(fs::exists(dos));
    EXPECT_TRUE(fs::is_directory(roms() / "DOS" / "local"));
    // The expected rest in full. The marks of the dead writers are missing from it, even where
    // their folder or file stays.
    std::set<std::string> kept = ownFiles;
    kept.insert({"Running-1700000000.ps1/Running.cue", "Loose-1700000000.ps1/Loose.cue", "loose.bin",
                 "Odd-1700000000.ps1/Odd.cue", ".Odd-1700000000.ps1.importing-12ab",
                 ".Running-1700000000.ps1.importing-" + std::to_string(::getppid())});
    std::set<std::string> left = files_under(roms());
    left.erase("Linked-1700000000.ps1/keep.bin"); // through the link
    EXPECT_EQ(left, kept);
    EXPECT_TRUE(fs::is_symlink(roms() / "Linked-1700000000.ps1"));
    EXPECT_EQ(read_text(outside / "keep.bin"), "outside");
    EXPECT_EQ(read_text(roms() / own / "Disc (Track 1).bin"), std::string(2352, '\1'));
    EXPECT_NO_THROW(next->validateDescriptorPackage(next->items()[0]));

    // An index that cannot be read may have named the folder: nothing is swept then.
    const fs::path later = roms() / "Later-1700000000.ps1";
    write_file(later / "Later.cue", cue);
    mark(later, gone);
    // Cuts the index off in the middle of a value. The mark on Later is the kind that removed Half
    // above, so only the unreadable index keeps the folder.
    write_file(root() / ROMLibraryStore::indexFileName, std::string("[{\"id\": "));
    auto damaged = makeStore();
    EXPECT_EQ(read_text(later / "Later.cue"), cue);
    EXPECT_EQ(read_text(roms() / own / "Disc (Track 1).bin"), std::string(2352, '\1'));
}

TEST_F(StoreTest, TrackThatIsALinkIsStoredAsTheFileItNames) {
    write_file(source("disc/Game.cue"), std::string("FILE \"track01.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                                    "FILE \"link.bin\" BINARY\n  TRACK 02 AUDIO\n"));
    write_file(source("disc/track01.bin"), std::string(2352, 'a'));
    write_file(source("elsewhere/real.bin"), std::string(100, 'b'));
    fs::create_symlink(source("elsewhere/real.bin"), source("disc/link.bin"));
    auto store = makeStore();
    ROMItem item = store->importROM(source("disc/Game.cue"));
    const fs::path track = roms() / "Game-1700000000.ps1" / "link.bin";
    // symlink_status() does not follow links; the plain status would call a stored link a regular
    // file too and prove nothing.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(track))) << track;
    EXPECT_EQ(read_file(track), bytes_from_string(std::string(100, 'b')));
    // The user's link and the file it names are left as they were.
    EXPECT_TRUE(fs::is_symlink(source("disc/link.bin")));
    EXPECT_EQ(item.console, ConsoleKind::ps1);
}

TEST_F(StoreTest, CueSheetFailuresLeaveNoPackageBehind) {
    auto store = makeStore();
    struct Case { std::string cue; std::string payload; };
    // In turn: no FILE line, a path that climbs out, an empty path component and a track that is
    // missing. The payload is the offending name as written, or a text when there is none.
    for (const Case& c : {Case{"REM nothing\n", "no FILE entries"}, Case{"FILE \"../x.bin\" BINARY\n", "../x.bin"},
                          Case{"FILE \"a//b.bin\" BINARY\n", "a//b.bin"}, Case{"FILE \"gone.bin\" BINARY\n", "gone.bin"}}) {
        write_file(source("bad/Bad.cue"), c.cue);
        // This is where "../x.bin" leads from the sheet, so that case fails for its path and not
        // for a missing file.
        write_file(source("x.bin"), std::string("outside"));
        std::string payload;
        EXPECT_EQ(import_error_kind([&] { store->importROM(source("bad/Bad.cue")); }, &payload),
                  ROMImportError::Kind::missingPlayStationCueTrack);
        EXPECT_EQ(payload, c.payload);
        EXPECT_TRUE(fs::is_empty(roms())) << c.cue;
    }
    EXPECT_TRUE(store->items().empty());
}

TEST_F(StoreTest, NonUTF8CueSheetIsStoredAsUTF8) {
    // A track name in a legacy Japanese encoding: the sheet is not UTF-8, and the stored copy is.
    std::string cue = "FILE \"\x83\x51\x81\x5B\x83\x80.bin\" BINARY\n";
    write_file(source("sj/Game.cue"), cue);
    auto store = makeStore();
    // The store's own decoding supplies the track name, so the test need not spell it out. The
    // track is then written under the decoded name, where the import looks for it.
    std::string decoded = store->playStationCueText(source("sj/Game.cue"));
    auto names = ROMLibraryStore::playStationCueReferencedFileNames(decoded);
    ASSERT_EQ(names.size(), 1u);
    write_file(source("sj") / names[0], std::string("track"));
    ROMItem item = store->importROM(source("sj/Game.cue"));
    EXPECT_EQ(read_text(roms() / item.fileName), decoded);
    EXPECT_TRUE(fs::exists(roms() / "Game-1700000000.ps1" / names[0]));
}

TEST_F(StoreTest, GDIPackageCopiesItsTracksAndReportsTheFirstMissingOne) {
    // First the number of tracks, then per line: number, start sector, type, sector size, file
    // name, offset. The name with a space is the one in quotes.
    write_file(source("dc/Game.gdi"), std::string("3\n1 0 4 2352 track01.bin 0\n2 600 0 2352 \"Track 02.raw\" 0\n"
                                                  "3 45000 4 2352 track03.bin 0\n"));
    write_file(source("dc/TRACK01.BIN"), std::string(10, '1'));
    write_file(source("dc/Track 02.raw"), std::string(20, '2'));
    write_file(source("dc/track03.bin"), std::string(30, '3'));
    auto store = makeStore();
    ROMItem item = store->importROM(source("dc/Game.gdi"));
    EXPECT_EQ(item.console, ConsoleKind::dreamcast);
    EXPECT_EQ(item.fileName, "Game-1700000000.dreamcast/Game.gdi");
    EXPECT_EQ(item.fileSize, static_cast<std::int64_t>(fs::file_size(source("dc/Game.gdi")) + 60));
    EXPECT_NO_THROW(store->fileURL(item));

    fs::remove(source("dc/track03.bin"));
    std::string payload;
    EXPECT_EQ(import_error_kind([&] { store->importROM(source("dc/Game.gdi")); }, &payload),
              ROMImportError::Kind::missingDreamcastGDITrack);
    EXPECT_EQ(payload, "track03.bin");
    // The refused set leaves no package of its own: only the first one is there.
    EXPECT_EQ(std::distance(fs::directory_iterator(roms()), fs::directory_iterator()), 1);
}

TEST_F(StoreTest, SaturnPlaylistStoresSharedTracksOnce) {
    fs::path saturn = home_.path() / "picked/saturn";
    write_file(saturn / "Game.m3u", std::string("# discs\n\nDisc1/game.cue\nDisc2/game.cue\n"));
    write_file(saturn / "Disc1/game.cue", std::string("FILE \"track.bin\" BINARY\nFILE \"../shared.bin\" BINARY\n"));
    write_file(saturn / "Disc2/game.cue", std::string("FILE \"track.bin\" BINARY\n"));
    write_file(saturn / "Disc1/track.bin", std::string(5, 'a'));
    write_file(saturn / "Disc2/track.bin", std::string(7, 'b'));
    auto store = makeStore();
    std::string payload;
    // "../shared.bin" would leave the disc folder of the package.
    EXPECT_EQ(import_error_kind([&] { store->importROM(saturn / "Game.m3u"); }, &payload),
              ROMImportError::Kind::missingSaturnCueTrack);
    EXPECT_EQ(payload, "../shared.bin");
    write_file(saturn / "Single/game.cue", std::string("FILE \"gone.bin\" BINARY\n"));
    EXPECT_EQ(import_error_kind([&] { store->importROM(saturn / "Single/game.cue"); }, &payload),
              ROMImportError::Kind::missingSaturnCueTrack);
    EXPECT_EQ(payload, "gone.bin");
    EXPECT_EQ(std::distance(fs::directory_iterator(roms()), fs::directory_iterator()), 0) << "no package is left";

    write_file(saturn / "Disc1/game.cue", std::string("FILE \"track.bin\" BINARY\n"));
    ROMItem item = store->importROM(saturn / "Game.m3u");
    EXPECT_EQ(item.console, ConsoleKind::saturn);
    fs::path package = roms() / fs::path(item.fileName).parent_path();
    // Both discs name their track track.bin. Each keeps its own because the disc folders are kept
    // in the package.
    EXPECT_EQ(read_text(package / "Disc1/track.bin"), "aaaaa");
    EXPECT_EQ(read_text(package / "Disc2/track.bin"), "bbbbbbb");
    auto cueSize = fs::file_size(saturn / "Disc1/game.cue");
    // Both sheets now have the same text, hence 2 * cueSize; 12 is the two tracks, 5 + 7 bytes.
    EXPECT_EQ(item.fileSize, static_cast<std::int64_t>(fs::file_size(saturn / "Game.m3u") + 2 * cueSize + 12));
}

TEST_F(StoreTest, SaturnISOIsWrappedWithAGeneratedCueSheet) {
    auto store = makeStore();
    // The marker takes 16 bytes and zeros fill the rest of three 2048-byte sectors, 6144 bytes in
    // all. With the generated sheet of 67 bytes the stored size is 6211.
    std::string image = "SEGA SEGASATURN " + std::string(2048 * 3 - 16, '\0');
    write_file(source("game.iso"), image);
    StoredROMFile stored = store->createSaturnISOPackage(source("game.iso"), "pkg.saturn");
    EXPECT_EQ(stored, (StoredROMFile{"pkg.saturn/disc.cue", 2048 * 3 + 67}));
    EXPECT_EQ(read_text(roms() / "pkg.saturn/disc.cue"), "FILE \"disc.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    EXPECT_EQ(ROMLibraryStore::saturnISOCueSheet().size(), 67u);

    write_file(source("odd.iso"), std::string(2000, 'x'));
    // One full sector, so only the missing marker can refuse it; odd.iso, with 2000 bytes, is not
    // a whole number of sectors either.
    write_file(source("plain.iso"), std::string(2048, 'x'));
    for (const char* name : {"odd.iso", "plain.iso"}) {
        std::string payload;
        EXPECT_EQ(import_error_kind([&] { store->createSaturnISOPackage(source(name), "other.saturn"); }, &payload),
                  ROMImportError::Kind::invalidSaturnISO);
        EXPECT_EQ(payload, name);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(roms()), fs::directory_iterator()), 1); // no staging left
}

TEST_F(StoreTest, DescriptorFolderNeedsExactlyOneVisibleEntry) {
    auto store = makeStore();
    struct Case { std::vector<std::string> files; std::string payload; };
    // A hidden descriptor does not count, which leaves the first folder without an entry. CUE and
    // GDI count together, so one of each is already too many.
    for (const Case& c : {Case{{".hidden.cue", "a.bin"}, "No CUE or GDI entry file was found."},
                          Case{{"a.cue", "b.gdi"}, "More than one CUE or GDI entry file was found; select a single game package."}}) {
        TempDir folder;
        for (const auto& name : c.files) write_file(folder / name, std::string("x"));
        std::string payload;
        EXPECT_EQ(import_error_kind([&] { store->importDescriptorPackage(folder.path()); }, &payload),
                  ROMImportError::Kind::invalidDescriptorPackageDirectory);
        EXPECT_EQ(payload, c.payload);
    }
    std::string payload;
    write_file(source("file.cue"), std::string("x"));
    // A file where a folder is expected. The returned kind is dropped, but the helper still fails
    // the test if nothing is thrown.
    import_error_kind([&] { store->importDescriptorPackage(source("file.cue")); }, &payload);
    EXPECT_EQ(payload, "Select a folder containing the descriptor and all tracks.");
}

TEST_F(StoreTest, PC98ImageWithAFontBecomesAPackageWithOneEntryDisk) {
    // A 1-bit BMP of 2048 by 2048: 14 + 40 bytes of headers and a palette of two 4-byte colours
    // make 62, and the pixels take 2048 * 2048 / 8 = 524288 bytes.
    Bytes font(62 + 524288, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) { for (int i = 0; i < 4; ++i) font[at + i] = static_cast<std::uint8_t>(v >> (8 * i)); };
    font[0] = 'B'; font[1] = 'M';
    // Pixel offset, width, height, planes, bits per pixel, compression and image size. Fields not
    // set here, such as the file size at 2, stay zero and the check accepts that.
    put32(10, 62); put32(18, 2048); put32(22, 2048); font[26] = 1; font[28] = 1; put32(30, 0); put32(34, 524288);
    EXPECT_TRUE(ROMLibraryStore::isValidPC98FontBitmap(font));
    Bytes cut(font.begin(), font.end() - 1);
    EXPECT_FALSE(ROMLibraryStore::isValidPC98FontBitmap(cut));
    Bytes eightBit = font;
    eightBit[28] = 8;
    EXPECT_FALSE(ROMLibraryStore::isValidPC98FontBitmap(eightBit));

    fs::path pc98 = home_.path() / "picked/pc98";
    write_file(pc98 / "game.d88", std::string(300, 'd'));
    write_file(pc98 / "Pc98_Cn.BMP", font);
    auto store = makeStore();
    ROMItem item = store->importROM(pc98 / "game.d88");
    EXPECT_EQ(item.console, ConsoleKind::pc98);
    EXPECT_EQ(item.fileName, "game-1700000000.pc98/game.d88");
    EXPECT_EQ(item.fileSize, static_cast<std::int64_t>(300 + font.size()));
    EXPECT_TRUE(fs::exists(roms() / "game-1700000000.pc98/FONT.bmp"));
    // The font is in the package and in its size, but it is no medium: only the disk is listed.
    ASSERT_EQ(item.mediaFiles.size(), 1u);
    EXPECT_EQ(item.mediaFiles[0].relativePath, "game.d88");
    EXPECT_EQ(item.mediaFiles[0].role, "entry");
    EXPECT_EQ(item.mediaFiles[0].driveHint, "FDD1");
    EXPECT_EQ(store->mediaURLs(item), std::vector<fs::path>{roms() / "game-1700000000.pc98/game.d88"});
}

TEST_F(StoreTest, PCFXDescriptorsAreFollowedAndMayNotClimbOut) {
    fs::path pcfx = home_.path() / "picked/pcfx";
    // The sheet is listed twice and the import still goes through. game.ccd brings in game.img,
    // its companion; a game.sub is optional.
    write_file(pcfx / "Game.m3u", std::string("cd1/disc.cue\ncd1/disc.cue\ngame.ccd\n"));
    // Leaves cd1 but comes back into it, which is allowed as the path stays inside the playlist's
    // folder. The Saturn import above is stricter and refuses a path out of the disc folder.
    write_file(pcfx / "cd1/disc.cue", std::string("FILE \"../cd1/track.bin\" BINARY\n"));
    write_file(pcfx / "cd1/TRACK.bin", std::string(4, 't'));
    write_file(pcfx / "game.ccd", std::string("[CloneCD]\n"));
    write_file(pcfx / "game.img", std::string(8, 'i'));
    auto store = makeStore();
    ROMItem item = store->importROM(pcfx / "Game.m3u");
    EXPECT_EQ(item.console, ConsoleKind::pcfx);
    fs::path package = roms() / "Game-1700000000.pcfx";
    EXPECT_TRUE(fs::exists(package / "cd1/track.bin"));
    EXPECT_TRUE(fs::exists(package / "game.img"));
    EXPECT_FALSE(fs::exists(package / "game.sub"));

    // From cd1 this leads above the playlist's folder. The payload shows the path from the
    // playlist, not shortened: cd1/ followed by what the sheet says.
    write_file(pcfx / "cd1/disc.cue", std::string("FILE \"../../x.bin\" BINARY\n"));
    std::string payload;
    EXPECT_EQ(import_error_kind([&] { store->importROM(pcfx / "Game.m3u"); }, &payload),
              ROMImportError::Kind::missingPCFXDiscFile);
    EXPECT_EQ(payload, "cd1/../../x.bin");
    EXPECT_EQ(std::distance(fs::directory_iterator(roms()), fs::directory_iterator()), 1);
}

TEST_F(StoreTest, ArchiveMemberNamesAreReducedToOneComponent) {
    auto store = makeStore();
    ROMItem item = store->importROMData(bytes_from_string("NES"), "../../evil.nes");
    EXPECT_EQ(item.fileName, "evil-1700000000.nes");
    EXPECT_TRUE(fs::exists(roms() / "evil-1700000000.nes"));
    // A backslash separates components too. The arcade zip keeps its plain name, without a stamp.
    ROMItem arcade = store->importROMData(bytes_from_string("PK"), "..\\sf2.zip");
    EXPECT_EQ(arcade.fileName, "sf2.zip");
    EXPECT_TRUE(fs::exists(roms() / "sf2.zip"));
    EXPECT_FALSE(fs::exists(root() / "evil.nes"));
    // Names that give no usable last component: "..", an empty one after the slash, and one with a
    // zero byte. The length 7 keeps that byte in the string, which a plain C string would end at.
    for (const std::string& hostile : {std::string(".."), std::string("dir/"), std::string("a\0b.nes", 7)}) {
        EXPECT_THROW(store->importROMData(bytes_from_string("x"), hostile), ROMImportError);
    }
}

} // namespace
} // namespace vestari::testing
