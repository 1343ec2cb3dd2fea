#include <archive.h>
#include <algorithm>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "StoreTestSupport.h"

#include "library/store/DOSArchiveExtractor.h"
#include "library/store/DOSPathSafety.h"
#include "support/ZipTestFiles.h"

namespace vestari::testing {
namespace {

namespace fs = std::filesystem;

struct Member {
    Member(std::string n, std::string c, mode_t t = AE_IFREG, std::string l = {})
        : name(std::move(n)), content(std::move(c)), type(t), link(std::move(l)) {}
    std::string name;
    std::string content;
    mode_t type;
    std::string link; // symbolic link target, or the member a hard link names
    mode_t perm = 0644;
    // A sparse member of this size: content is its data at offset 0, the rest a hole.
    std::int64_t sparseSize = -1;
};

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
    if (socket) archive_write_set_format_cpio_newc(out);
    else archive_write_set_format_pax(out);
    ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
    for (const Member& member : members) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.name.c_str());
        archive_entry_set_perm(entry, member.perm);
        archive_entry_set_uid(entry, 4321);
        archive_entry_set_gid(entry, 4321);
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
            archive_entry_set_size(entry, member.type == AE_IFREG ? static_cast<la_int64_t>(member.content.size()) : 0);
        }
        archive_write_header(out, entry);
        if (member.type == AE_IFREG && member.link.empty())
            archive_write_data(out, member.content.data(), member.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
}

class DOSArchiveExtractorTest : public StoreTest {};

TEST_F(DOSArchiveExtractorTest, UnsafeCollidingLinkedAndInflatedArchivesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::vector<Member> members;
        DOSArchiveError::Kind kind;
        std::string description;
    };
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
        EXPECT_EQ(std::distance(fs::directory_iterator(destination), fs::directory_iterator()), 1) << c.name;
    }

    // 600,000 zeros deflate to far less than a 500th of their size.
    fs::path bomb = home_.path() / "bomb.zip";
    write_file(bomb, make_zip({{"ZERO.DAT", std::string(600000, '\0'), true}}));
    try {
        DOSArchiveExtractor::extract(bomb, home_.path() / "workspace");
        ADD_FAILURE() << "no error";
    } catch (const DOSArchiveError& error) {
        EXPECT_EQ(error.kind(), DOSArchiveError::Kind::compressionRatioTooHigh);
        EXPECT_TRUE(error.description().starts_with("DOS archive compression ratio is too high (")) << error.description();
    }
}

TEST_F(DOSArchiveExtractorTest, FilesAndFoldersLandInsideAnEmptiedDestination) {
    fs::path archive = home_.path() / "game.zip";
    write_file(archive, make_zip({{"GAME\\", "", false}, {"GAME\\GAME.EXE", "exe", true}, {"readme.txt", "hi", false}}));
    fs::path destination = home_.path() / "workspace";
    write_file(destination / "stale.txt", std::string("old"));
    DOSArchiveExtractor::extract(archive, destination);
    EXPECT_EQ(read_file(destination / "GAME" / "GAME.EXE"), bytes_from_string("exe"));
    EXPECT_EQ(read_file(destination / "readme.txt"), bytes_from_string("hi"));
    EXPECT_FALSE(fs::exists(destination / "stale.txt"));

    write_file(home_.path() / "broken.zip", std::string("PK\x03\x04 not really"));
    EXPECT_THROW(DOSArchiveExtractor::extract(home_.path() / "broken.zip", destination), DOSArchiveError);
}

// Random bytes that no compressor shrinks, so an archive holding them has a known least size.
std::string noise(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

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
    write_file(archive, stored_zip({{"SPIEL\\SPIEL\x8e" "ND.EXE", "exe"}, {"DATEN/\x84rger.DAT", "dat"}, {"README.TXT", "txt"}}));
    const fs::path destination = home_.path() / "workspace";
    EXPECT_EQ(refusal_of(archive, destination), "");
    EXPECT_EQ(files_under(destination), (std::set<std::string>{"SPIEL/SPIELÄND.EXE", "DATEN/ärger.DAT", "README.TXT"}));
    EXPECT_EQ(read_file(destination / "SPIEL" / "SPIELÄND.EXE"), bytes_from_string("exe"));

    const fs::path climbing = home_.path() / "climbing.zip";
    write_file(climbing, stored_zip({{"..\\\x82t\x82.BAT", "bat"}}));
    EXPECT_EQ(refusal_of(climbing, home_.path() / "out"), "Unsafe path in DOS archive: ..\\été.BAT");
    EXPECT_FALSE(fs::exists(home_.path() / "été.BAT"));
}

TEST_F(DOSArchiveExtractorTest, EachLimitPassesAtItsEdge) {
    fs::path destination = home_.path() / "workspace";
    fs::path archive = home_.path() / "edge.tar";

    // One member of exactly 2 GiB, beside enough real data to keep the ratio under 500.
    write_tar(archive, {sparse("BIG.DAT", 2'147'483'648, noise(4'400'000))});
    EXPECT_EQ(refusal_of(archive, destination), "");
    EXPECT_EQ(fs::file_size(destination / "BIG.DAT"), 2'147'483'648u);

    // Exactly 8 GiB in all.
    write_tar(archive, {sparse("A.DAT", 2'147'483'648, noise(17'200'000)), sparse("B.DAT", 2'147'483'648),
                        sparse("C.DAT", 2'147'483'648), sparse("D.DAT", 2'147'483'648)});
    EXPECT_EQ(refusal_of(archive, destination), "");
    EXPECT_EQ(fs::file_size(destination / "D.DAT"), 2'147'483'648u);

    // A ratio of exactly 500 passes; one byte more is refused, and shown rounded to 500.0.
    std::int64_t archiveSize = 0, listed = 0;
    for (int round = 0; round < 4; ++round) {
        listed = archiveSize * 500;
        write_tar(archive, {sparse("R.DAT", listed)});
        if (static_cast<std::int64_t>(fs::file_size(archive)) == archiveSize) break;
        archiveSize = static_cast<std::int64_t>(fs::file_size(archive));
    }
    ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(archive)) * 500, listed);
    EXPECT_EQ(refusal_of(archive, destination), "");
    write_tar(archive, {sparse("R.DAT", listed + 1)});
    ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(archive)), archiveSize);
    EXPECT_EQ(refusal_of(archive, destination), "DOS archive compression ratio is too high (500.0:1).");

    // 20,000 entries pass, 20,001 are refused and counted.
    std::vector<Member> many;
    for (int n = 0; n < 20'000; ++n) many.emplace_back("F" + std::to_string(n), "");
    write_tar(archive, many);
    EXPECT_EQ(refusal_of(archive, destination), "");
    EXPECT_TRUE(fs::exists(destination / "F19999"));
    many.emplace_back("F20000", "");
    write_tar(archive, many);
    EXPECT_EQ(refusal_of(archive, destination), "DOS archive contains too many entries (20001).");

    // The archive's own size: a tar padded with end blocks to exactly 8 GiB is read; one byte more is not.
    write_tar(archive, {{"GAME.EXE", "exe"}});
    fs::resize_file(archive, 8'589'934'592);
    EXPECT_EQ(refusal_of(archive, destination), "");
    EXPECT_EQ(read_text(destination / "GAME.EXE"), "exe");
    fs::resize_file(archive, 8'589'934'593);
    EXPECT_EQ(refusal_of(archive, destination), "DOS archive is too large (8589934593 bytes).");
}

TEST_F(DOSArchiveExtractorTest, BytesAreCountedAsTheyAreWrittenNotAsTheHeaderSays) {
    // A ZIP whose headers claim 10 bytes for a member that inflates to 4 MiB.
    Bytes zip = make_zip({{"GAME.EXE", std::string(4 << 20, 'A'), true}});
    auto patch = [&](std::uint32_t signature, std::size_t sizeOffset) {
        for (std::size_t i = 0; i + 4 <= zip.size(); ++i) {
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
    limits.fileSize = 1 << 20;
    EXPECT_TRUE(refusal_of(archive, home_.path() / "w1", FileOperations::real(), limits)
                    .starts_with("DOS archive file is too large: GAME.EXE ("));
    limits = {};
    limits.totalSize = 1 << 20;
    EXPECT_TRUE(refusal_of(archive, home_.path() / "w2", FileOperations::real(), limits)
                    .starts_with("DOS archive expands beyond the supported limit ("));
}

TEST_F(DOSArchiveExtractorTest, MembersLandWithoutOwnersOrSpecialModeBits) {
    fs::path archive = home_.path() / "modes.tar";
    write_tar(archive, {with_perm({"GAME", "", AE_IFDIR}, 01777), with_perm({"GAME/SETUID.EXE", "x"}, 04755),
                        with_perm({"GAME/SETGID.EXE", "x"}, 02755), {"G\xFF.TXT", "odd"}});
    fs::path destination = home_.path() / "workspace";
    ASSERT_EQ(refusal_of(archive, destination), "");
    struct stat info {};
    for (const char* name : {"GAME", "GAME/SETUID.EXE", "GAME/SETGID.EXE"}) {
        ASSERT_EQ(::lstat((destination / name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID | S_ISVTX), 0u) << name;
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
    files.failAlways("contentsOfDirectory", destination);
    EXPECT_EQ(refusal_of(archive, destination, files), "DOS archive extraction failed: Unable to validate extracted files.");
}

TEST(DOSPathSafetyTest, PathsAreNormalizedResolvedAndDecoded) {
    struct Case {
        std::string given;
        std::string normalized; // "" for a refusal
    };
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
    EXPECT_EQ(DOSPathSafety::resolvedURL("GAME\\A.EXE", "/w/./x/../ws"), fs::path("/w/ws/GAME/A.EXE"));
    EXPECT_THROW(DOSPathSafety::resolvedURL("..", "/w/ws"), DOSArchiveError);

    for (const auto& [line, decoded] : std::vector<std::pair<std::string, std::string>>{
             {"caf\\303\\251.exe", "caf\xC3\xA9.exe"},
             {"bad\\377.exe", "bad\\377.exe"},
             {"big\\400", "big\\400"},
             {"a\\\\101", "a\\A"},
             {"short\\30", "short\\30"}})
        EXPECT_EQ(DOSPathSafety::decodedArchiveListingPath(line), decoded) << line;

    for (const auto& [a, b, same] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"game.exe", "GAME.EXE", true},
             {"caf\xC3\xA9", "CAFE", true},
             {"\xC3\x9C" "ber", "uber", true},
             {"game1", "game2", false}})
        EXPECT_EQ(DOSArchiveExtractor::collisionKey(a) == DOSArchiveExtractor::collisionKey(b), same) << a << " " << b;
}

} // namespace
} // namespace vestari::testing
