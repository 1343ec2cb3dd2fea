/*
 * Runs the file operations on real temporary folders, then the fault-injecting variant that offers
 * the same calls but can fail on demand or run out of space. The tests fix what callers rely on
 * after a failure: old content stays, nothing is merged or written over, and errors name the
 * operation and the path. The later tests cover what writes leave around them: the process umask
 * stays as it was, and temporaries of dead writers are swept while those of living ones are kept.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/FileOperations.h"
#include "platform/StoragePaths.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;
namespace fs = std::filesystem;

namespace {
// Keeps the order it is given, so comparisons against it also check the order in which a folder is
// listed.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.filename().string());
    return out;
}
// Keeps the permission, setuid, setgid and sticky bits and drops the file type. If stat fails, the
// test is marked failed and the result is 0.
unsigned mode_of(const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0);
    return info.st_mode & 07777;
}
} // namespace

TEST(FileOperationsTest, AtomicWriteReplacesLeavesNoTempAndKeepsMode) {
    TempDir dir;
    auto& files = FileOperations::real();
    auto target = dir / "index.json";
    files.writeFileAtomically(target, bytes_from_string("first"));
    EXPECT_EQ(read_text(target), "first");
    ::chmod(target.c_str(), 0640);
    files.writeFileAtomically(target, bytes_from_string("second, longer"));
    EXPECT_EQ(read_text(target), "second, longer");
    // A rename puts a new file in the old one's place, so the mode set by chmod above survives
    // only if the write carries it over.
    EXPECT_EQ(mode_of(target), 0640u);
    files.writeFileAtomicallyWithMode(dir / "private.json", bytes_from_string("{}"), 0600);
    EXPECT_EQ(mode_of(dir / "private.json"), 0600u);
    // Compares the whole listing, so one extra entry beside the two files fails the test.
    EXPECT_EQ(names(files.contentsOfDirectory(dir.path())), (std::vector<std::string>{"index.json", "private.json"}));

    // A missing folder is an error, not a silent success.
    EXPECT_THROW(files.writeFileAtomically(dir / "missing" / "x", {}), FileOperationError);
    // A folder in the target's place: the rename fails and the temp file is removed.
    files.createDirectories(dir / "taken");
    write_file(dir / "taken" / "inner", std::string("keep"));
    EXPECT_THROW(files.writeFileAtomically(dir / "taken", bytes_from_string("x")), FileOperationError);
    EXPECT_EQ(read_text(dir / "taken" / "inner"), "keep");
    EXPECT_EQ(names(files.contentsOfDirectory(dir.path())),
              (std::vector<std::string>{"index.json", "private.json", "taken"}));
}

TEST(FileOperationsTest, ReadsSizesAndRanges) {
    TempDir dir;
    auto& files = FileOperations::real();
    write_file(dir / "data.bin", std::string("0123456789"));
    EXPECT_TRUE(files.fileExists(dir / "data.bin"));
    EXPECT_FALSE(files.isDirectory(dir / "data.bin"));
    EXPECT_TRUE(files.isDirectory(dir.path()));
    EXPECT_EQ(files.fileSize(dir / "data.bin"), 10u);
    EXPECT_EQ(string_from_bytes(files.readFile(dir / "data.bin")), "0123456789");
    EXPECT_EQ(string_from_bytes(files.readRange(dir / "data.bin", 3, 4)), "3456");
    // A length far beyond the end is cut to the two bytes left after offset 8 of 10. An offset
    // past the end, as on the next line, gives no bytes and no error.
    EXPECT_EQ(string_from_bytes(files.readRange(dir / "data.bin", 8, 1000000000)), "89"); // short read
    EXPECT_TRUE(files.readRange(dir / "data.bin", 50, 4).empty());

    for (auto call : std::vector<std::function<void()>>{
             [&] { files.readFile(dir / "nope"); },
             [&] { files.readFile(dir.path()); },
             [&] { files.fileSize(dir / "nope"); },
             [&] { files.removeItem(dir / "nope"); },
             [&] { files.contentsOfDirectory(dir / "nope"); },
         }) {
        EXPECT_THROW(call(), FileOperationError);
    }
    // The loop above has already shown that this call throws, so a normal return needs no failure
    // line here.
    try {
        files.readFile(dir / "nope");
    } catch (const FileOperationError& e) {
        EXPECT_EQ(e.operation(), "readFile");
        EXPECT_EQ(e.path(), dir / "nope");
        EXPECT_NE(e.description().find("nope"), std::string::npos);
    }
}

TEST(FileOperationsTest, CopiedTreesKeepBytesModesAndLinks) {
    TempDir dir;
    auto& files = FileOperations::real();
    std::string big(3 << 20, '\0');
    // i * 131 alone repeats every 256 bytes; adding i >> 12 shifts the pattern by one for each
    // 4096-byte block. Byte 0 is 0 and byte 4096 is 1, so a block copied into its neighbour's
    // place shows up.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 12));
    struct Case {
        std::string name;
        std::string content;
        mode_t mode;
    };
    const std::vector<Case> cases = {{"empty.bin", "", 0644}, {"d/e/big.bin", big, 0644}, {"run.sh", "#!/bin/sh\n", 0755}};
    for (const Case& c : cases) {
        write_file(dir / "src" / c.name, c.content);
        // Set explicitly, since the mode a new file gets depends on the umask.
        ASSERT_EQ(::chmod((dir / "src" / c.name).c_str(), c.mode), 0);
    }
    // The target is relative to the link's own folder and must be copied as text. read_symlink
    // below throws if the copy became a plain file.
    std::filesystem::create_symlink("d/e/big.bin", dir / "src" / "link");
    files.copyItem(dir / "src", dir / "dst");
    for (const Case& c : cases) {
        EXPECT_EQ(read_text(dir / "dst" / c.name), c.content) << c.name;
        struct stat info {};
        ASSERT_EQ(::stat((dir / "dst" / c.name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, c.mode) << c.name;
    }
    EXPECT_EQ(std::filesystem::read_symlink(dir / "dst" / "link"), "d/e/big.bin");
    // A single file copies the same way.
    files.copyItem(dir / "src" / "d" / "e" / "big.bin", dir / "one.bin");
    EXPECT_EQ(read_text(dir / "one.bin"), big);
}

TEST(FileOperationsTest, MoveCopyLinkAndRemove) {
    TempDir dir;
    auto& files = FileOperations::real();
    files.createDirectories(dir / "a" / "b");
    write_file(dir / "a" / "b" / "f.txt", std::string("hello"));
    files.copyItem(dir / "a", dir / "copy");
    EXPECT_EQ(read_text(dir / "copy" / "b" / "f.txt"), "hello");
    EXPECT_THROW(files.copyItem(dir / "a", dir / "copy"), FileOperationError); // never merges over
    files.moveItem(dir / "copy", dir / "moved");
    EXPECT_FALSE(files.fileExists(dir / "copy"));
    write_file(dir / "other.txt", std::string("other"));
    // The refused move leaves both sides alone: the folder's file is read on the next line, and
    // other.txt is still there to be linked.
    EXPECT_THROW(files.moveItem(dir / "other.txt", dir / "moved"), FileOperationError);
    EXPECT_EQ(read_text(dir / "moved" / "b" / "f.txt"), "hello");
    files.linkItem(dir / "other.txt", dir / "link.txt");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "link.txt").c_str(), &info), 0);
    // Two names for one file prove a hard link. stat follows a symbolic link, so one of those
    // would have reported a count of 1.
    EXPECT_EQ(info.st_nlink, 2u);
    // Removes a folder together with its content, as "moved" still holds b/f.txt.
    files.removeItem(dir / "moved");
    EXPECT_FALSE(files.fileExists(dir / "moved"));
    EXPECT_EQ(names(files.contentsOfDirectory(dir.path())), (std::vector<std::string>{"a", "link.txt", "other.txt"}));
}

TEST(FaultInjectingFileOperationsTest, InjectedWriteFailureKeepsTheOldFile) {
    TempDir dir;
    FaultInjectingFileOperations files;
    auto target = dir / "manifest.json";
    files.writeFileAtomically(target, bytes_from_string("old"));
    files.failNext("writeFileAtomically", target);
    EXPECT_THROW(files.writeFileAtomically(target, bytes_from_string("new")), FileOperationError);
    EXPECT_EQ(read_text(target), "old");
    files.writeFileAtomically(target, bytes_from_string("new")); // the fault was used up
    EXPECT_EQ(read_text(target), "new");
    // A call that fails by injection counts too: the first write, the failed one and the last one
    // make three.
    EXPECT_EQ(files.callCount("writeFileAtomically"), 3u);
}

TEST(FaultInjectingFileOperationsTest, FaultsMatchOperationPathAndCount) {
    TempDir dir;
    FaultInjectingFileOperations files;
    write_file(dir / "a", std::string("A"));
    write_file(dir / "b", std::string("B"));

    // Two failures are armed for this one path. The two reads of "a" that throw use them up, and
    // the third goes through.
    files.failNext("readFile", dir / "a", 2);
    EXPECT_EQ(string_from_bytes(files.readFile(dir / "b")), "B"); // other path unaffected
    EXPECT_THROW(files.readFile(dir / "a"), FileOperationError);
    EXPECT_THROW(files.readFile(dir.path() / "." / "a"), FileOperationError); // same file, other spelling
    EXPECT_EQ(string_from_bytes(files.readFile(dir / "a")), "A");

    // Stays armed however often it fires, until clearFaults() is called.
    files.failAlways("moveItem"); // any path
    for (int i = 0; i < 3; ++i) EXPECT_THROW(files.moveItem(dir / "a", dir / "c"), FileOperationError);
    EXPECT_TRUE(files.fileExists(dir / "a"));
    files.clearFaults();
    files.failNext("moveItem", dir / "d"); // destination matches too
    EXPECT_THROW(files.moveItem(dir / "a", dir / "d"), FileOperationError);
    files.moveItem(dir / "a", dir / "d");
    EXPECT_EQ(read_text(dir / "d"), "A");
    // One read of "b" and three of "a", failed ones included. The read_text helper used above
    // doesn't go through this object, so it isn't counted.
    EXPECT_EQ(files.callCount("readFile"), 4u);
    EXPECT_EQ(files.callCount("linkItem"), 0u);

    try {
        // With neither path nor count given, the next removal fails once, whatever it removes.
        files.failNext("removeItem");
        files.removeItem(dir / "b");
        FAIL();
    } catch (const FileOperationError& e) {
        EXPECT_EQ(e.operation(), "removeItem");
        EXPECT_EQ(e.path(), dir / "b");
    }
    // An injected failure comes in place of the real operation, so the file is still there.
    EXPECT_TRUE(files.fileExists(dir / "b"));
}

// A file written piece by piece: holes read as zeros, the length is the one given, and it is only ever a new file,
// never made through a link.
TEST(FileOperationsTest, AFileWrittenPieceByPieceHoldsItsPiecesAndHoles) {
    TempDir dir;
    auto& files = FileOperations::real();
    const fs::path target = dir / "GAME.DAT";
    auto out = files.createFile(target, 0640);
    out->write(0, "head", 4);
    out->write(10, "tail", 4);
    // Sets the length to 20: "head" fills bytes 0 to 3, "tail" bytes 10 to 13, and bytes 4 to 9
    // and 14 to 19 read as zero. The expected string gives its length because it holds zero bytes.
    out->finish(20);
    EXPECT_EQ(read_file(target), bytes_from_string(std::string("head\0\0\0\0\0\0tail\0\0\0\0\0\0", 20)));
    // Looks at the owner's bits alone, as the umask may take away the group's: 0640 & 0700 is
    // 0600.
    EXPECT_EQ(mode_of(target) & 0700, 0600u);

    EXPECT_THROW(files.createFile(target, 0644), FileOperationError) << "an existing file is never written over";
    // The link points at nothing. Creating through it would make "elsewhere", which the last line
    // rules out.
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "link").c_str()), 0);
    EXPECT_THROW(files.createFile(dir / "link", 0644), FileOperationError);
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

// A disk with little room left, as the seam gives it: a file written piece by piece keeps what fitted and fails
// with the system's own words; an atomic write or a copy that does not fit writes nothing. Once room is given
// back, writes go through again.
TEST(FaultInjectingFileOperationsTest, ALimitedSpaceFailsWritesAsAFullDiskDoes) {
    TempDir dir;
    FaultInjectingFileOperations files;
    files.limitSpace(10);
    auto out = files.createFile(dir / "big.bin", 0644);
    out->write(0, "123456", 6);
    try {
        // Six of the ten bytes are used, so four of these six still fit: "789a" reaches the file
        // before the error is thrown.
        out->write(6, "789abc", 6);
        ADD_FAILURE() << "the write that does not fit went through";
    } catch (const FileOperationError& error) {
        EXPECT_EQ(error.operation(), "writeFile");
        EXPECT_EQ(error.path(), dir / "big.bin");
        EXPECT_EQ(error.reason(), "No space left on device");
    }
    // Lets go of the file without finish(). The part already written stays on disk under its real
    // name, so a caller that gives up has to remove it.
    out.reset();
    EXPECT_EQ(read_text(dir / "big.bin"), "123456789a");

    try {
        files.writeFileAtomically(dir / "index.json", bytes_from_string("{}"));
        ADD_FAILURE() << "the atomic write went through";
    } catch (const FileOperationError& error) {
        EXPECT_EQ(error.reason(), "No space left on device");
    }
    // The helper writes past the limited object, so these 64 bytes reach the disk even though no
    // space is left for the calls under test.
    write_file(dir / "source.bin", std::string(64, 's'));
    EXPECT_THROW(files.copyItem(dir / "source.bin", dir / "copy.bin"), FileOperationError);
    EXPECT_FALSE(fs::exists(dir / "index.json"));
    EXPECT_FALSE(fs::exists(dir / "copy.bin"));

    // Writes through an open file are matched under the name "writeFile" and the file's path, so
    // the fault can be armed before the file is created and doesn't stop its creation.
    files.failNext("writeFile", dir / "other.bin");
    files.limitSpace(std::nullopt);
    auto other = files.createFile(dir / "other.bin", 0644);
    EXPECT_THROW(other->write(0, "x", 1), FileOperationError) << "an injected write failure";
    // The failed write wrote nothing and left the file usable: the same offset is written again
    // and holds "y".
    other->write(0, "y", 1);
    other->finish(1);
    EXPECT_EQ(read_text(dir / "other.bin"), "y");
    files.copyItem(dir / "source.bin", dir / "copy.bin");
    EXPECT_EQ(fs::file_size(dir / "copy.bin"), 64u);
}

TEST(FileOperationsReadTest, ReadsWholeFilesOfEverySizeAndFilesThatAnnounceNone) {
    vestari::testing::TempDir dir;
    // Covers an empty file, a single byte, exactly 64 KiB, one byte more, and several times that,
    // so a reader working in blocks meets both full and partial ones.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537}, std::size_t{300000}}) {
        vestari::Bytes data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
        auto path = dir / ("file-" + std::to_string(size));
        vestari::testing::write_file(path, data);
        EXPECT_EQ(vestari::FileOperations::real().readFile(path), data) << size;
    }
    // Files under /proc announce a size of zero yet have content.
    auto status = vestari::FileOperations::real().readFile("/proc/self/status");
    // A reader that trusted the announced size would return nothing here; it has to read until the
    // end of the file.
    EXPECT_NE(std::string(status.begin(), status.end()).find("Name:"), std::string::npos);
}

namespace {
// The umask as the kernel reports it, without setting it.
std::string status_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 6));
    return {};
}
} // namespace

// Finding the umask by setting it, two writers at once could leave it at 000: every file and folder made
// afterwards would be open to all.
TEST(FileOperationsTest, WritersOnManyThreadsNeverChangeTheUmask) {
    const std::string before = status_umask();
    ASSERT_FALSE(before.empty());
    // Base 8 matters: "0022" has to become 022 (18), not 22.
    const mode_t mask = static_cast<mode_t>(std::stoul(before, nullptr, 8));
    TempDir dir;
    std::atomic<bool> writing{true};
    std::atomic<int> sawOpenUmask{0};
    // Samples the umask for as long as the writers run. It can miss a short change, so a failure
    // proves one but a pass is not full proof.
    std::thread watcher([&] {
        while (writing) sawOpenUmask += status_umask() == "0000";
    });
    std::vector<std::thread> writers;
    // Eight threads write 400 files each under distinct names, so the 3,200 writes share the
    // process but never a target.
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&, t] {
            for (int n = 0; n < 400; ++n)
                FileOperations::real().writeFileAtomically(dir / ("w" + std::to_string(t) + "-" + std::to_string(n)),
                                                           bytes_from_string("x"));
        });
    for (auto& writer : writers) writer.join();
    // Cleared only after all writers are joined, so the watcher covers their whole run; joining
    // the watcher first would wait forever.
    writing = false;
    watcher.join();
    EXPECT_EQ(sawOpenUmask, 0);
    EXPECT_EQ(status_umask(), before);
    // With a umask of 022 the file gets 0644 and the folder below 0755; with 077 they get 0600 and
    // 0700.
    EXPECT_EQ(mode_of(dir / "w7-399"), 0644u & ~mask);
    FileOperations::real().createDirectories(dir / "made after");
    EXPECT_EQ(mode_of(dir / "made after"), 0777u & ~mask);
}

// A start sweeps the temporaries of writes killed before their rename, only those whose writer is gone.
TEST(FileOperationsTest, SweepRemovesOnlyTemporariesOfWritersThatAreGone) {
    TempDir dir;
    // Yields a process id that was real but is no longer in use. waitpid is needed because an
    // ended child keeps its id until it is collected, and _exit leaves without running the test
    // program's own exit handlers.
    const pid_t gone = [] {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }();
    // The parent process serves as another writer that is still running, and the test's own id as
    // a write in progress in this process.
    const std::string dead = std::to_string(gone), alive = std::to_string(::getppid()), own = std::to_string(::getpid());
    // The names show the accepted form: a leading dot, the target's name, ".tmp-", the writer's
    // process id, a dash and ten lower-case letters or digits. The target's name may itself
    // contain ".tmp-", as in ".a.tmp-b.png", so the id is taken from the last one.
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {".Library.json.tmp-" + dead + "-a1b2c3d4e5", true},
        {".5A-slot-1.savestate.tmp-" + dead + "-zzzzzzzzzz", true},
        {".a.tmp-b.png.tmp-" + dead + "-0123456789", true},
        {".Library.json.tmp-" + alive + "-a1b2c3d4e5", false}, // still being written
        {".Library.json.tmp-" + own + "-a1b2c3d4e5", false},
        {"Library.json.tmp-" + dead + "-a1b2c3d4e5", false},   // not hidden: not one of ours
        {".Library.json.tmp-" + dead + "-a1b2c3", false},      // another suffix
        {".Library.json.tmp-" + dead + "-A1B2C3D4E5", false},
        {".Library.json.tmp-x" + dead + "-a1b2c3d4e5", false},
        {".Library.json", false},
        {"Library.json", false},
    };
    for (const auto& c : cases) write_file(dir / c.name, std::string("x"));
    EXPECT_EQ(remove_abandoned_temporary_files(dir.path()), 3u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
}

// The start's sweep reaches every folder imports write into: "ROMs" and the folders below it, never through a
// link and never a file of a writer still at work.
TEST(FileOperationsTest, StartSweepReachesTheROMsFolderAndEveryFolderBelowIt) {
    ScopedHome home;
    TempDir root, outside;
    // Points the app's storage at the temporary root before the sweep, which takes no folder
    // argument, so the user's own library isn't touched.
    ScopedEnv storage("VESTARI_APP_SUPPORT_DIRECTORY", root.path().string());
    const pid_t gone = [] {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }();
    const std::string dead = std::to_string(gone), alive = std::to_string(::getppid());
    const fs::path roms = root / "ROMs";
    // The removable files lie directly in ROMs, one folder down and four folders down, so a sweep
    // that stops at a fixed shallow depth fails.
    const struct {
        fs::path path;
        bool removed;
    } cases[] = {
        {roms / (".big-1700000000.gba.tmp-" + dead + "-a1b2c3d4e5"), true},
        {roms / (".Game.nes.tmp-" + dead + "-0123456789"), true},
        {roms / "Disc-1700000000.ps1" / (".t.bin.tmp-" + dead + "-zzzzzzzzzz"), true},
        {roms / "DOS/7/abcdef/workspace" / (".archive.zip.tmp-" + dead + "-qqqqqqqqqq"), true},
        {roms / "vf4" / (".disc.gdi.tmp-" + dead + "-rrrrrrrrrr"), true},
        {roms / (".big-1700000000.gba.tmp-" + alive + "-a1b2c3d4e5"), false}, // still being copied
        {roms / "big-1700000000.gba", false},
        {roms / "Disc-1700000000.ps1" / "t.bin", false},
        {outside / (".x.nes.tmp-" + dead + "-a1b2c3d4e5"), false}, // reached only through a link
    };
    for (const auto& c : cases) write_file(c.path, std::string("x"));
    // The file behind this link has a dead writer's name and would be removed if the sweep
    // followed links. The count of five on the next line would then be six.
    fs::create_directory_symlink(outside.path(), roms / "linked");
    EXPECT_EQ(VestariStoragePaths::removeAbandonedTemporaryFiles(), 5u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
}
