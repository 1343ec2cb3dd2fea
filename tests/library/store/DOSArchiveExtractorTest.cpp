#include <archive.h>
#include <archive_entry.h>

#include "StoreTestSupport.h"

#include "library/store/DOSArchiveExtractor.h"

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
};

// A tar archive written through libarchive, so links and odd names can be made on purpose.
void write_tar(const fs::path& path, const std::vector<Member>& members) {
    fs::create_directories(path.parent_path());
    struct archive* out = archive_write_new();
    archive_write_set_format_pax_restricted(out);
    ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
    for (const Member& member : members) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.name.c_str());
        archive_entry_set_perm(entry, 0644);
        if (member.type == AE_IFLNK) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, member.link.c_str());
        } else if (!member.link.empty()) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, member.link.c_str());
        } else {
            archive_entry_set_filetype(entry, member.type);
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
    };
    for (const Case& c : cases) {
        fs::path archive = home_.path() / "a.tar";
        write_tar(archive, c.members);
        fs::path destination = home_.path() / "workspace";
        try {
            DOSArchiveExtractor::extract(archive, destination);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const DOSArchiveError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
            EXPECT_EQ(error.description(), c.description) << c.name;
        }
        EXPECT_FALSE(fs::exists(destination)) << c.name;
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

} // namespace
} // namespace vestari::testing
