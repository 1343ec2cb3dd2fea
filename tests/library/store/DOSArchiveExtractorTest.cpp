/*
 * Builds archives on purpose, hands them to the DOS archive unpacker and checks either the exact
 * refusal or the files that land on disk. Tar and cpio input comes from write_tar, which turns
 * Member values into libarchive entries; ZIP input comes from shared helpers. refusal_of runs one
 * extraction and turns a DOSArchiveError into its text, with an empty string for success, so
 * limits, odd names and bad disks can be compared as plain strings. Failures that surface as
 * FileOperationError are caught in the tests themselves. The last test checks the path and
 * collision helpers without an archive.
 */
#include <archive.h>
#include <algorithm>
#include <archive_entry.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "StoreTestSupport.h"

#include "library/store/DOSArchiveExtractor.h"
#include "library/store/DOSPathSafety.h"
#include "support/ZipTestFiles.h"

namespace vestari::testing {
namespace {

namespace fs = std::filesystem;

// One archive member as a test describes it. The constructor takes name, content, type and link;
// perm and sparseSize keep their defaults unless with_perm or sparse sets them.
struct Member {
    Member(std::string n, std::string c, mode_t t = AE_IFREG, std::string l = {})
        : name(std::move(n)), content(std::move(c)), type(t), link(std::move(l)) {}
    std::string name;
    std::string content;
    // AE_IFREG with a non-empty link stands for a hard link; AE_IFLNK uses link as its target.
    mode_t type;
    std::string link; // symbolic link target, or the member a hard link names
    mode_t perm = 0644;
    // A sparse member of this size: content is its data at offset 0, the rest a hole.
    std::int64_t sparseSize = -1;
};

// Makes a member that lists a huge size but stores only data, so a tiny archive can claim
// gigabytes. A sparseSize of 0 or more is what marks it as sparse for write_tar; the default of -1
// means an ordinary member.
Member sparse(std::string name, std::int64_t size, std::string data = "x") {
    Member member(std::move(name), std::move(data));
    member.sparseSize = size;
    return member;
}

Member with_perm(Member member, mode_t perm) {
    member.perm = perm;
    return member;
}

// A tar archive written through libarchive, so links and odd names can be made on purpose.
void write_tar(const fs::path& path, const std::vector<Member>& members) {
    fs::create_directories(path.parent_path());
    struct archive* out = archive_write_new();
    // Tar has no type for sockets: an archive holding one is written as cpio.
    bool socket = std::any_of(members.begin(), members.end(), [](const Member& m) { return m.type == AE_IFSOCK; });
    // The other archives use pax because it can record sparse members, which the size tests rely
    // on.
    if (socket) archive_write_set_format_cpio_newc(out);
    else archive_write_set_format_pax(out);
    // A failed ASSERT only returns from this helper: the calling test is marked as failed but goes
    // on running.
    ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
    for (const Member& member : members) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.name.c_str());
        archive_entry_set_perm(entry, member.perm);
        // A foreign owner on the members lets the ownership check further down notice an unpacker
        // that restores it.
        archive_entry_set_uid(entry, 4321);
        archive_entry_set_gid(entry, 4321);
        // Sparse is tested first because such a member also has the regular type. The entry lists
        // the full size and declares one run of data at offset 0: sparse("BIG.DAT", 2147483649) is
        // listed with that many bytes and holds the single byte x.
        if (member.sparseSize >= 0) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, member.sparseSize);
            archive_entry_sparse_add_entry(entry, 0, static_cast<la_int64_t>(member.content.size()));
        } else if (member.type == AE_IFLNK) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, member.link.c_str());
        } else if (!member.link.empty()) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, member.link.c_str());
        } else {
            archive_entry_set_filetype(entry, member.type);
            if (member.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
            // Folders, pipes, devices and sockets have no body, so their listed size is 0.
            archive_entry_set_size(entry, member.type == AE_IFREG ? static_cast<la_int64_t>(member.content.size()) : 0);
        }
        archive_write_header(out, entry);
        // A hard link also has the regular type here, so the link check is needed to keep it from
        // getting a body.
        if (member.type == AE_IFREG && member.link.empty())
            archive_write_data(out, member.content.data(), member.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
}

class DOSArchiveExtractorTest : public StoreTest {};

// Each archive meets a destination that already holds earlier.txt. The refusal has to come before
// the destination is emptied, so that file must survive unchanged and alone. Failures during
// writing, tested further down, do cost the old content.
TEST_F(DOSArchiveExtractorTest, UnsafeCollidingLinkedAndInflatedArchivesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::vector<Member> members;
        DOSArchiveError::Kind kind;
        std::string description;
    };
    // Where two members clash, the message names the later one. The size rows lie one byte past a
    // limit: 2,147,483,649 is 2 GiB plus 1, and four members of 2,147,483,648 plus one byte make
    // 8,589,934,593. Those four sit exactly at the per-file limit, so that check lets them through
    // and the total refuses them. These archives are also far beyond the ratio limit, so the size
    // refusals must be decided first.
    std::vector<Case> cases = {
        {"case collision", {{"GAME/game.exe", "a"}, {"game/GAME.EXE", "b"}}, DOSArchiveError::Kind::caseCollision,
         "DOS archive contains a case-insensitive path collision: game/GAME.EXE"},
        {"dot component", {{"./GAME.EXE", "a"}}, DOSArchiveError::Kind::invalidEntry,
         "Unsafe path in DOS archive: ./GAME.EXE"},
        {"climbing", {{"a/../../x.exe", "a"}}, DOSArchiveError::Kind::invalidEntry,
         "Unsafe path in DOS archive: a/../../x.exe"},
        {"drive letter", {{"C:GAME/x.exe", "a"}}, DOSArchiveError::Kind::invalidEntry,
         "Unsafe path in DOS archive: C:GAME/x.exe"},
        {"symbolic link", {{"a.exe", "a"}, {"l", "", AE_IFLNK, "/etc"}}, DOSArchiveError::Kind::unsafeLink,
         "DOS archives containing links are not supported."},
        {"hard link", {{"a.exe", "a"}, {"b.exe", "", AE_IFREG, "a.exe"}}, DOSArchiveError::Kind::unsafeLink,
         "DOS archives containing links are not supported."},
        {"accent only", {{"CAF\xC3\x89.EXE", "a"}, {"cafe.exe", "b"}}, DOSArchiveError::Kind::caseCollision,
         "DOS archive contains a case-insensitive path collision: cafe.exe"},
        {"listed twice", {{"GAME.EXE", "a"}, {"GAME.EXE", "b"}}, DOSArchiveError::Kind::caseCollision,
         "DOS archive contains a case-insensitive path collision: GAME.EXE"},
        {"absolute", {{"/GAME.EXE", "a"}}, DOSArchiveError::Kind::invalidEntry, "Unsafe path in DOS archive: /GAME.EXE"},
        {"colon later is fine, first refused", {{"GAME/A:B.EXE", "a"}, {"A:/B.EXE", "b"}},
         DOSArchiveError::Kind::invalidEntry, "Unsafe path in DOS archive: A:/B.EXE"},
        {"FIFO", {{"a.exe", "a"}, {"pipe", "", AE_IFIFO}}, DOSArchiveError::Kind::invalidEntry,
         "Unsafe path in DOS archive: pipe"},
        {"device", {{"a.exe", "a"}, {"dev/null", "", AE_IFCHR}}, DOSArchiveError::Kind::invalidEntry,
         "Unsafe path in DOS archive: dev/null"},
        {"socket", {{"a.exe", "a"}, {"sock", "", AE_IFSOCK}}, DOSArchiveError::Kind::invalidEntry,
         "Unsafe path in DOS archive: sock"},
        {"member over 2 GiB", {sparse("BIG.DAT", 2'147'483'649)}, DOSArchiveError::Kind::fileTooLarge,
         "DOS archive file is too large: BIG.DAT (2147483649 bytes)."},
        {"total over 8 GiB",
         {sparse("A.DAT", 2'147'483'648), sparse("B.DAT", 2'147'483'648), sparse("C.DAT", 2'147'483'648),
          sparse("D.DAT", 2'147'483'648), {"E.DAT", "1"}},
         DOSArchiveError::Kind::extractedDataTooLarge, "DOS archive expands beyond the supported limit (8589934593 bytes)."},
    };
    for (const Case& c : cases) {
        fs::path archive = home_.path() / "a.tar";
        write_tar(archive, c.members);
        fs::path destination = home_.path() / "workspace";
        write_file(destination / "earlier.txt", std::string("kept"));
        try {
            DOSArchiveExtractor::extract(archive, destination);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const DOSArchiveError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
            EXPECT_EQ(error.description(), c.description) << c.name;
        }
        EXPECT_EQ(read_text(destination / "earlier.txt"), "kept") << c.name;
        // Counting the entries catches a stray file or folder that the text check alone would
        // miss.
        EXPECT_EQ(std::distance(fs::directory_iterator(destination), fs::directory_iterator()), 1) << c.name;
    }

    // 600,000 zeros deflate to far less than a 500th of their size.
    fs::path bomb = home_.path() / "bomb.zip";
    // 600,000 / 500 is 1,200, so the whole ZIP, headers included, has to stay under 1,200 bytes to
    // be refused.
    write_file(bomb, make_zip({{"ZERO.DAT", std::string(600000, '\0'), true}}));
    try {
        DOSArchiveExtractor::extract(bomb, home_.path() / "workspace");
        ADD_FAILURE() << "no error";
    } catch (const DOSArchiveError& error) {
        EXPECT_EQ(error.kind(), DOSArchiveError::Kind::compressionRatioTooHigh);
        EXPECT_TRUE(error.description().starts_with("DOS archive compression ratio is too high (")) << error.description();
    }
}

// stale.txt shows that a successful unpack replaces the old content instead of merging into it.
// Backslashes in ZIP names act as separators, and a name that ends in one makes a folder.
TEST_F(DOSArchiveExtractorTest, FilesAndFoldersLandInsideAnEmptiedDestination) {
    fs::path archive = home_.path() / "game.zip";
    write_file(archive, make_zip({{"GAME\\", "", false}, {"GAME\\GAME.EXE", "exe", true}, {"readme.txt", "hi", false}}));
    fs::path destination = home_.path() / "workspace";
    write_file(destination / "stale.txt", std::string("old"));
    DOSArchiveExtractor::extract(archive, destination);
    EXPECT_EQ(read_file(destination / "GAME" / "GAME.EXE"), bytes_from_string("exe"));
    EXPECT_EQ(read_file(destination / "readme.txt"), bytes_from_string("hi"));
    EXPECT_FALSE(fs::exists(destination / "stale.txt"));

    // The file opens like a ZIP but cannot be read as one; that has to surface as a
    // DOSArchiveError, not as an empty unpack.
    write_file(home_.path() / "broken.zip", std::string("PK\x03\x04 not really"));
    EXPECT_THROW(DOSArchiveExtractor::extract(home_.path() / "broken.zip", destination), DOSArchiveError);
}

// Random bytes that no compressor shrinks, so an archive holding them has a known least size.
std::string noise(std::size_t size) {
    std::string out(size, '\0');
    // The start value must not be zero, because zero stays zero through the shifts and XORs. Since
    // it is fixed, each run gets the same bytes and therefore the same archive sizes.
    std::uint32_t x = 2463534242u;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

// Unpacks and returns the error text, or an empty string when nothing was refused, so one
// comparison covers both outcomes. Only DOSArchiveError becomes text; another exception, such as
// FileOperationError, passes through and fails the calling test.
std::string refusal_of(const fs::path& archive, const fs::path& destination,
                       FileOperations& files = FileOperations::real(), const DOSArchiveLimits& limits = {}) {
    try {
        DOSArchiveExtractor::extract(archive, destination, files, limits);
    } catch (const DOSArchiveError& error) {
        return error.description();
    }
    return "";
}

// A DOS game zipped where names are CP437 (no UTF-8 flag) unpacks under the names its maker gave, in UTF-8; a
// plain name stays as it is, and a decoded name is judged like any other.
TEST_F(DOSArchiveExtractorTest, MemberNamesWithoutTheUTF8FlagUnpackAsCP437) {
    const fs::path archive = home_.path() / "spiel.zip";
    // In CP437 byte 8E is Ä, 84 is ä and 82 is é. The names also mix separators: both the
    // backslash after SPIEL and the slash after DATEN make folders.
    write_file(archive, stored_zip({{"SPIEL\\SPIEL\x8e" "ND.EXE", "exe"}, {"DATEN/\x84rger.DAT", "dat"}, {"README.TXT", "txt"}}));
    const fs::path destination = home_.path() / "workspace";
    EXPECT_EQ(refusal_of(archive, destination), "");
    EXPECT_EQ(files_under(destination), (std::set<std::string>{"SPIEL/SPIELÄND.EXE", "DATEN/ärger.DAT", "README.TXT"}));
    EXPECT_EQ(read_file(destination / "SPIEL" / "SPIELÄND.EXE"), bytes_from_string("exe"));

    const fs::path climbing = home_.path() / "climbing.zip";
    // Decoded, this name would land beside the out folder if climbing were allowed, which is where
    // the last check looks. The message shows the decoded letters but keeps the backslash as it
    // was given.
    write_file(climbing, stored_zip({{"..\\\x82t\x82.BAT", "bat"}}));
    EXPECT_EQ(refusal_of(climbing, home_.path() / "out"), "Unsafe path in DOS archive: ..\\été.BAT");
    EXPECT_FALSE(fs::exists(home_.path() / "été.BAT"));
}

TEST_F(DOSArchiveExtractorTest, EachLimitPassesAtItsEdge) {
    fs::path destination = home_.path() / "workspace";
    fs::path archive = home_.path() / "edge.tar";

    // One member of exactly 2 GiB, beside enough real data to keep the ratio under 500.
    write_tar(archive, {sparse("BIG.DAT", 2'147'483'648, noise(4'400'000))});
    // 2,147,483,648 / 500 is about 4,294,968, so 4,400,000 bytes of noise hold the ratio near 488.
    EXPECT_EQ(refusal_of(archive, destination), "");
    EXPECT_EQ(fs::file_size(destination / "BIG.DAT"), 2'147'483'648u);

    // Exactly 8 GiB in all.
    write_tar(archive, {sparse("A.DAT", 2'147'483'648, noise(17'200'000)), sparse("B.DAT", 2'147'483'648),
                        sparse("C.DAT", 2'147'483'648), sparse("D.DAT", 2'147'483'648)});
    // 8,589,934,592 / 500 is about 17,179,870, so the 17,200,000 noise bytes in A.DAT alone hold
    // the ratio near 499.4 and the other three members can be almost pure hole.
    EXPECT_EQ(refusal_of(archive, destination), "");
    EXPECT_EQ(fs::file_size(destination / "D.DAT"), 2'147'483'648u);

    // A ratio of exactly 500 passes; one byte more is refused, and shown rounded to 500.0.
    std::int64_t archiveSize = 0, listed = 0;
    // The listed size is written into the archive, so changing it can change the archive's length.
    // The loop looks for a pair that agrees: it lists 500 times the last length and stops once the
    // length stays put. The first round lists 0 only to learn a length; if that were 10,240, the
    // next round would list 5,120,000.
    for (int round = 0; round < 4; ++round) {
        listed = archiveSize * 500;
        write_tar(archive, {sparse("R.DAT", listed)});
        if (static_cast<std::int64_t>(fs::file_size(archive)) == archiveSize) break;
        archiveSize = static_cast<std::int64_t>(fs::file_size(archive));
    }
    // Catches a loop that used up its rounds without settling; the checks below mean something
    // only at a ratio of exactly 500.
    ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(archive)) * 500, listed);
    EXPECT_EQ(refusal_of(archive, destination), "");
    write_tar(archive, {sparse("R.DAT", listed + 1)});
    // The extra byte must leave the archive's length alone, so that the ratio is 500 plus a tiny
    // fraction, which prints as 500.0.
    ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(archive)), archiveSize);
    EXPECT_EQ(refusal_of(archive, destination), "DOS archive compression ratio is too high (500.0:1).");

    // 20,000 entries pass, 20,001 are refused and counted.
    std::vector<Member> many;
    // Names run from F0 to F19999, so F19999 is the 20,000th member and F20000, added below, the
    // 20,001st.
    for (int n = 0; n < 20'000; ++n) many.emplace_back("F" + std::to_string(n), "");
    write_tar(archive, many);
    EXPECT_EQ(refusal_of(archive, destination), "");
    EXPECT_TRUE(fs::exists(destination / "F19999"));
    many.emplace_back("F20000", "");
    write_tar(archive, many);
    EXPECT_EQ(refusal_of(archive, destination), "DOS archive contains too many entries (20001).");

    // The archive's own size: a tar padded with end blocks to exactly 8 GiB is read; one byte more is not.
    write_tar(archive, {{"GAME.EXE", "exe"}});
    // Growing the file appends zeros, and where the file system supports holes it does so without
    // really storing 8 GiB.
    fs::resize_file(archive, 8'589'934'592);
    EXPECT_EQ(refusal_of(archive, destination), "");
    EXPECT_EQ(read_text(destination / "GAME.EXE"), "exe");
    fs::resize_file(archive, 8'589'934'593);
    EXPECT_EQ(refusal_of(archive, destination), "DOS archive is too large (8589934593 bytes).");
}

TEST_F(DOSArchiveExtractorTest, BytesAreCountedAsTheyAreWrittenNotAsTheHeaderSays) {
    // A ZIP whose headers claim 10 bytes for a member that inflates to 4 MiB.
    Bytes zip = make_zip({{"GAME.EXE", std::string(4 << 20, 'A'), true}});
    // Overwrites the four-byte little-endian size in each record that starts with the signature,
    // setting it to 10. A ZIP holds this size both before the data and in its directory, so both
    // are patched, whichever one a reader uses.
    auto patch = [&](std::uint32_t signature, std::size_t sizeOffset) {
        for (std::size_t i = 0; i + 4 <= zip.size(); ++i) {
            // The lowest byte comes first: 50 4B 03 04 in the file reads as 0x04034b50.
            std::uint32_t value = zip[i] | zip[i + 1] << 8 | zip[i + 2] << 16 | std::uint32_t(zip[i + 3]) << 24;
            if (value != signature) continue;
            zip[i + sizeOffset] = 10;
            for (int b = 1; b < 4; ++b) zip[i + sizeOffset + b] = 0;
        }
    };
    patch(0x04034b50, 22); // local header: uncompressed size
    patch(0x02014b50, 24); // central directory: uncompressed size
    fs::path archive = home_.path() / "liar.zip";
    write_file(archive, zip);
    DOSArchiveLimits limits;
    // The claimed 10 bytes pass a check of the listing, while the real 4,194,304 exceed 1,048,576,
    // so only counting during the write can refuse this member.
    limits.fileSize = 1 << 20;
    EXPECT_TRUE(refusal_of(archive, home_.path() / "w1", FileOperations::real(), limits)
                    .starts_with("DOS archive file is too large: GAME.EXE ("));
    // Restores the default per-file limit, so that the lowered total is what stops the second run.
    limits = {};
    limits.totalSize = 1 << 20;
    EXPECT_TRUE(refusal_of(archive, home_.path() / "w2", FileOperations::real(), limits)
                    .starts_with("DOS archive expands beyond the supported limit ("));
}

TEST_F(DOSArchiveExtractorTest, MembersLandWithoutOwnersOrSpecialModeBits) {
    fs::path archive = home_.path() / "modes.tar";
    // The folder is sticky and the two programs carry setuid and setgid; the check below masks out
    // exactly those three bits and leaves the ordinary permissions open.
    write_tar(archive, {with_perm({"GAME", "", AE_IFDIR}, 01777), with_perm({"GAME/SETUID.EXE", "x"}, 04755),
                        with_perm({"GAME/SETGID.EXE", "x"}, 02755), {"G\xFF.TXT", "odd"}});
    fs::path destination = home_.path() / "workspace";
    ASSERT_EQ(refusal_of(archive, destination), "");
    struct stat info {};
    for (const char* name : {"GAME", "GAME/SETUID.EXE", "GAME/SETGID.EXE"}) {
        ASSERT_EQ(::lstat((destination / name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID | S_ISVTX), 0u) << name;
        // This tells most when run as root, since an ordinary user could not hand files to owner
        // 4321 anyway.
        EXPECT_EQ(info.st_uid, ::geteuid()) << name;
    }
    // A name that is not UTF-8 keeps the escape the listing shows, its backslash read as a separator.
    EXPECT_EQ(read_text(destination / "G" / "377.TXT"), "odd");
}

TEST_F(DOSArchiveExtractorTest, AnUnreadableDestinationFailsTheCheckOnDisk) {
    fs::path archive = home_.path() / "game.zip";
    write_file(archive, make_zip({{"GAME.EXE", "exe", true}}));
    fs::path destination = home_.path() / "workspace";
    FaultInjectingFileOperations files(FileOperations::real());
    // The fault sits on listing the destination, so the member can be written and the look at the
    // result afterwards is what fails. A folder that cannot be listed must count as a failed
    // unpack, not as an empty one.
    files.failAlways("contentsOfDirectory", destination);
    EXPECT_EQ(refusal_of(archive, destination, files), "DOS archive extraction failed: Unable to validate extracted files.");
}

// Everything below a folder, folders too.
std::set<std::string> entries_under(const fs::path& folder) {
    std::set<std::string> found;
    // A missing folder sets ec and yields the same empty set as an empty folder, so a caller that
    // cares about the difference needs fs::exists as well.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        found.insert(it->path().lexically_relative(folder).string());
    return found;
}

// A disk with little room left (or one whose write fails): the unpack is refused with the system's reason and
// takes back everything it wrote, wherever the failure falls: in the first member, in a later one inside a
// folder, on the first byte after the disk is exactly full, or when a file is closed. With room, the same
// archives unpack whole.
TEST_F(DOSArchiveExtractorTest, AnUnpackThatRunsOutOfSpaceIsRefusedWithTheReasonAndLeavesNothing) {
    // big is 49,152 bytes and small 8,192. With 16,384 bytes of room big is cut short; with
    // 20,480, small fits and leaves 12,288 for big; with 8,192, small fills the disk exactly and
    // the single byte of B.DAT is one too many.
    const std::string big = noise(48 << 10), small = noise(8 << 10);
    const fs::path zip = home_.path() / "in" / "big.zip", tar = home_.path() / "in" / "two.tar",
                   full = home_.path() / "in" / "full.tar";
    write_file(zip, make_zip({{"BIG.DAT", big, true}}));
    write_tar(tar, {{"A.DAT", small}, {"GAME", "", AE_IFDIR}, {"GAME/B.DAT", big}});
    write_tar(full, {{"A.DAT", small}, {"B.DAT", "b"}});
    const struct {
        const char* name;
        fs::path archive;
        std::optional<std::uint64_t> space;
        const char* failing; // an operation whose next call fails instead
        std::string reason;
    } cases[] = {
        {"the one member cut short", zip, 16 << 10, nullptr, "No space left on device"},
        {"a later member in a folder", tar, 20 << 10, nullptr, "No space left on device"},
        {"full after the first member", full, 8 << 10, nullptr, "No space left on device"},
        {"a write that fails", tar, std::nullopt, "writeFile", "Injected failure."},
        {"a file that fails as it is closed", tar, std::nullopt, "finishFile", "Injected failure."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The archives live under in, and the destination is the sole thing under out, so anything
        // left beside the destination shows up too.
        const fs::path destination = home_.path() / "out" / "workspace";
        write_file(destination / "earlier.txt", std::string("old"));
        FaultInjectingFileOperations files;
        files.limitSpace(c.space);
        if (c.failing) files.failNext(c.failing);
        // A disk failure arrives as FileOperationError, which refusal_of does not turn into text,
        // so it is caught here.
        try {
            DOSArchiveExtractor::extract(c.archive, destination, files);
            ADD_FAILURE() << "reported unpacked";
        } catch (const FileOperationError& error) {
            EXPECT_EQ(error.reason(), c.reason) << error.description();
            EXPECT_TRUE(error.description().ends_with(": " + c.reason)) << error.description();
        }
        // earlier.txt is gone too: the old content is cleared before the new is complete and is
        // not brought back.
        EXPECT_FALSE(fs::exists(destination)) << ::testing::PrintToString(entries_under(home_.path() / "out"));
        EXPECT_EQ(entries_under(home_.path() / "out"), std::set<std::string>{});

        // The same object, now without faults or limit, unpacks the same archive, so a failed run
        // leaves nothing that blocks a second try.
        files.clearFaults();
        files.limitSpace(std::nullopt);
        ASSERT_EQ(refusal_of(c.archive, destination, files), "");
        EXPECT_EQ(read_text(destination / (c.archive == zip ? "BIG.DAT" : c.archive == tar ? "GAME/B.DAT" : "B.DAT")),
                  c.archive == full ? "b" : big);
        fs::remove_all(home_.path() / "out");
    }

    // Where the test may mount one (as root), a real 16 MiB file system and a 48 MiB member, without the seam.
    if (::geteuid() != 0) return;
    const fs::path small_disk = home_.path() / "small-disk";
    fs::create_directories(small_disk);
    // A machine that refuses the mount records the reason as a test property and ends the test
    // without failing it.
    if (::mount("tmpfs", small_disk.c_str(), "tmpfs", 0, "size=16m") != 0) {
        RecordProperty("tmpfs", std::string("not mounted: ") + std::strerror(errno));
        return;
    }
    // Unmounts when the test leaves this scope, by whatever path, and so before the fixture goes
    // away. MNT_DETACH works even while something still uses the mount.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small_disk};
    std::string game(48 << 20, '\0');
    // One changing byte in every 64 keeps the data from shrinking like plain zeros, which the
    // ratio limit would refuse before the disk could fill.
    for (std::size_t at = 0; at < game.size(); at += 64) game[at] = static_cast<char>(at / 64 * 2654435761u >> 24);
    const fs::path large = home_.path() / "in" / "large.zip";
    // START.BAT is small enough to fit, so the empty folder at the end shows that finished members
    // are taken back as well.
    write_file(large, make_zip({{"START.BAT", "GAME.EXE", false}, {"GAME.EXE", game, true}}));
    try {
        DOSArchiveExtractor::extract(large, small_disk / "workspace");
        ADD_FAILURE() << "reported unpacked onto a full disk";
    } catch (const FileOperationError& error) {
        EXPECT_EQ(error.reason(), "No space left on device") << error.description();
    }
    EXPECT_EQ(entries_under(small_disk), std::set<std::string>{});
}

// A disk that says every write went well while it keeps less, or other bytes: each unpacked member is read back
// against what the archive gave, so a member that does not hold it is refused and nothing is left. Its size alone
// would pass: the file has the length the archive names.
TEST_F(DOSArchiveExtractorTest, AMemberThatDoesNotReadBackAsTheArchiveGaveItIsRefused) {
    // What a failing disk does to writes it reports as done: each cut short, or none landing at all.
    enum class Loss { tail, everyWrite };
    class UnfaithfulDisk : public FileOperations {
    public:
        explicit UnfaithfulDisk(Loss loss) : loss_(loss) {}
        std::unique_ptr<FileWriter> createFile(const fs::path& path, unsigned mode) override {
            class Writer : public FileWriter {
            public:
                Writer(std::unique_ptr<FileWriter> inner, Loss loss) : inner_(std::move(inner)), loss_(loss) {}
                // With tail, the first half of each write lands, such as 50 bytes of 100; with
                // everyWrite, nothing does. Neither case reports an error.
                void write(std::uint64_t offset, const void* data, std::size_t size) override {
                    if (loss_ == Loss::tail) inner_->write(offset, data, size / 2);
                }
                // The true size is passed on, so the length comes out right and only the bytes are
                // wrong.
                void finish(std::uint64_t size) override { inner_->finish(size); }

            private:
                std::unique_ptr<FileWriter> inner_;
                Loss loss_;
            };
            // The class name selects the real implementation; a plain createFile call would come
            // back to this override without end.
            auto inner = FileOperations::createFile(path, mode);
            // A.DAT and the folder are written faithfully and must still be removed when B.DAT is
            // refused.
            if (path.filename() != "B.DAT") return inner;
            return std::make_unique<Writer>(std::move(inner), loss_);
        }

    private:
        Loss loss_;
    };
    const fs::path archive = home_.path() / "game.tar";
    // Noise is needed for B.DAT: parts of a file that were not written read back as zeros, so
    // content made of zeros would seem intact.
    write_tar(archive, {{"A.DAT", "kept"}, {"GAME", "", AE_IFDIR}, {"GAME/B.DAT", noise(100'000)}});
    for (Loss loss : {Loss::tail, Loss::everyWrite}) {
        UnfaithfulDisk disk(loss);
        const fs::path destination = home_.path() / "out" / "workspace";
        EXPECT_EQ(refusal_of(archive, destination, disk),
                  "DOS archive extraction failed: The unpacked file GAME/B.DAT does not hold what the archive holds.");
        EXPECT_EQ(entries_under(home_.path() / "out"), std::set<std::string>{});
    }
}

TEST(DOSPathSafetyTest, PathsAreNormalizedResolvedAndDecoded) {
    struct Case {
        std::string given;
        std::string normalized; // "" for a refusal
    };
    // Outer spaces and a trailing separator are dropped and backslashes become slashes. A colon is
    // refused as the second character of the path but allowed later, and "..." is an ordinary
    // name. The row with a NUL needs its explicit length, or the string would end after A.
    for (const Case& c : std::vector<Case>{{" GAME\\SUB\\ ", "GAME/SUB"},
                                           {"GAME/A:B/...", "GAME/A:B/..."},
                                           {"C:/GAME", ""},
                                           {"./GAME", ""},
                                           {"GAME//SUB", ""},
                                           {"/GAME", ""},
                                           {"\\GAME", ""},
                                           {"GAME/../..", ""},
                                           {std::string("A\0B", 3), ""},
                                           {" / ", ""}}) {
        try {
            EXPECT_EQ(DOSPathSafety::normalizedRelativePath(c.given), c.normalized) << c.given;
        } catch (const DOSArchiveError& error) {
            EXPECT_EQ(c.normalized, "") << c.given;
            EXPECT_EQ(error.description(), "Unsafe path in DOS archive: " + c.given);
        }
    }
    // The base folder is normalized before the path is joined: /w/./x/../ws becomes /w/ws.
    EXPECT_EQ(DOSPathSafety::resolvedURL("GAME\\A.EXE", "/w/./x/../ws"), fs::path("/w/ws/GAME/A.EXE"));
    EXPECT_THROW(DOSPathSafety::resolvedURL("..", "/w/ws"), DOSArchiveError);

    // A backslash and three octal digits become one byte, so \303\251 gives é. The text stays
    // escaped if the result is not UTF-8 (\377), the value exceeds a byte (\400 is 256) or a digit
    // is missing (\30). Of two backslashes before 101, the first stays and the second starts the
    // escape, since octal 101 is A.
    for (const auto& [line, decoded] : std::vector<std::pair<std::string, std::string>>{
             {"caf\\303\\251.exe", "caf\xC3\xA9.exe"},
             {"bad\\377.exe", "bad\\377.exe"},
             {"big\\400", "big\\400"},
             {"a\\\\101", "a\\A"},
             {"short\\30", "short\\30"}})
        EXPECT_EQ(DOSPathSafety::decodedArchiveListingPath(line), decoded) << line;

    // Keys ignore case and accents, as the collision check needs. The literal for Ü is split
    // because the b of "ber" would otherwise be read as another hex digit.
    for (const auto& [a, b, same] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"game.exe", "GAME.EXE", true},
             {"caf\xC3\xA9", "CAFE", true},
             {"\xC3\x9C" "ber", "uber", true},
             {"game1", "game2", false}})
        EXPECT_EQ(DOSArchiveExtractor::collisionKey(a) == DOSArchiveExtractor::collisionKey(b), same) << a << " " << b;
}

} // namespace
} // namespace vestari::testing
