/*
 * Builds small archives in a temporary folder, runs the ZIP helpers on them and checks the files,
 * member sets and exact error texts that come back. Two readers are at work: one lists lower-cased
 * names with their CRCs from the central directory, the other gathers whole entries for copying
 * and also checks local headers. The merge and duplicate-member writers are checked by reading
 * their output back, through those readers and through read_zip. Broken inputs come from patching
 * single fields of a good archive, so each case has one thing wrong. The last test runs both
 * writers against a second thread that keeps opening their targets.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "TestZipWriter.h"
#include "mame-host/MAMEZipArchive.h"
#include "support/TestSupport.h"
#include "support/ZipTestFiles.h"

namespace fs = std::filesystem;
using namespace vestari::mame;
using namespace vestari::mame::standin;
using vestari::testing::TempDir;

namespace {
std::string bytesOf(const std::string& path) { return vestari::testing::read_text(path); }
void writeBytes(const std::string& path, const std::string& bytes) { vestari::testing::write_file(path, bytes); }
// Works out the CRC from the plain data with zlib, starting from 0, so the value read from an
// archive's directory is compared with one that did not come from that archive.
std::uint32_t crcOf(const std::string& s) {
    return std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}
} // namespace

// A member's name is cut after its last slash of either kind and then lower-cased, so
// "sub\Chr1.442" becomes "chr1.442". The entry "ROMS/" has nothing after its slash and gives no
// member, which leaves three of the four entries.
TEST(MAMEZipArchive, membersAreLowerCasedNamesAfterTheLastFolderWithoutFolderEntries) {
    TempDir dir;
    const std::string zip = (dir / "set.zip").string();
    // The third value of a member chooses deflate over plain storage, and the fourth, when given,
    // replaces the CRC written to the archive. The deflated "b" shows that the CRC reported is
    // that of the unpacked data.
    write_zip(zip, {{"ROMS/", "", false, {}}, {"ROMS/PRG0.211", "a", false, {}}, {"sub\\Chr1.442", "b", true, {}},
                    {"plain.bin", "c", false, {}}});
    ZipMemberSet members;
    ZipCRCMap crcs;
    std::string error;
    ASSERT_TRUE(ReadZipCentralDirectoryMembers(zip, members, error, &crcs)) << error;
    EXPECT_EQ(members, (ZipMemberSet{"prg0.211", "chr1.442", "plain.bin"}));
    EXPECT_EQ(crcs["chr1.442"], crcOf("b"));
}

TEST(MAMEZipArchive, aNameStoredTwiceKeepsTheLastCRC) {
    TempDir dir;
    const std::string zip = (dir / "twice.zip").string();
    // Both names reduce to "x.bin", so the second entry overwrites the first in the map. The CRCs
    // are made up and do not match the data, so getting 0x22222222 back also shows that the reader
    // takes the directory's value and does not check it against the contents.
    write_zip(zip, {{"a/x.bin", "one", false, 0x11111111u}, {"b/X.BIN", "two", false, 0x22222222u}});
    ZipMemberSet members;
    ZipCRCMap crcs;
    std::string error;
    ASSERT_TRUE(ReadZipCentralDirectoryMembers(zip, members, error, &crcs));
    EXPECT_EQ(crcs.at("x.bin"), 0x22222222u);
}

// Each case must give its own reason, so a change in the order of the reader's checks can show up
// here as a different message.
TEST(MAMEZipArchive, brokenArchivesAreRefusedWithTheirReason) {
    TempDir dir;
    const std::string good = (dir / "good.zip").string();
    write_zip(good, named({"abc.bin"}));
    const std::string bytes = bytesOf(good);
    // The end record closes the archive, so its signature is searched for from the back. The
    // search from the front stops at the first directory entry. The patches below use offsets from
    // these two places.
    const std::size_t end = bytes.rfind("PK\x05\x06");
    const std::size_t central = bytes.find("PK\x01\x02");
    std::string badCentral = bytes;
    badCentral[central + 1] = 'X';
    std::string namePastEnd = bytes;
    // The two bytes at 28 are the name length, low byte first: FF 7F is 32,767, far more than the
    // rest of this small file.
    namePastEnd[central + 28] = char(0xFF); // name length 0xFF..
    namePastEnd[central + 29] = char(0x7F);
    std::string offsetPastEnd = bytes;
    // The four bytes at 16 in the end record are the directory's offset, low byte first. Setting
    // the lowest to F0 and the highest to 7F puts it near 2 GB, whatever the middle two hold.
    offsetPastEnd[end + 16] = char(0xF0);
    offsetPastEnd[end + 19] = char(0x7F);
    struct Case {
        const char* name;
        std::string bytes;
        bool exists;
        const char* error;
    } cases[] = {
        {"missing", "", false, "Unable to read zip file."},
        {"21 bytes", std::string(21, 'P'), true, "Zip file is too small."},
        {"no end record", std::string(100, 'x'), true, "Zip central directory was not found."},
        {"bad central signature", badCentral, true, "Zip central directory is malformed."},
        {"directory offset past the end", offsetPastEnd, true, "Zip central directory is malformed."},
        {"name past the end", namePastEnd, true, "Zip member name is malformed."},
    };
    // The file of the "missing" case is never written. The 21-byte file is one byte short of the
    // smallest end record, while the 100-byte one is long enough and fails only because it holds
    // no signature.
    for (const auto& c : cases) {
        const std::string path = (dir / (std::string(c.name) + ".zip")).string();
        if (c.exists) writeBytes(path, c.bytes);
        ZipMemberSet members;
        std::string error;
        EXPECT_FALSE(ReadZipCentralDirectoryMembers(path, members, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    // 22 bytes of nothing but an end record: an empty archive.
    std::string empty("PK\x05\x06", 4);
    // The 4-byte signature and 18 zero bytes make the 22 bytes of an end record without a comment.
    // Its member count, directory size and offset are all zero, which is valid and gives an empty
    // set.
    empty += std::string(18, '\0');
    writeBytes((dir / "empty.zip").string(), empty);
    ZipMemberSet members;
    std::string error;
    EXPECT_TRUE(ReadZipCentralDirectoryMembers((dir / "empty.zip").string(), members, error));
    EXPECT_TRUE(members.empty());
}

// Archives as Info-ZIP writes them (extra fields; through a pipe; ZIP64 records) and ZIP64 ones throughout are
// read as any other, CRCs and all, and a merge of a parent and a clone written so reads back with its members.
TEST(MAMEZipArchive, everyWritersArchiveIsReadAndMerged) {
    using vestari::testing::InfoZipWay;
    // The parent keeps its "5-u40.bin" in a folder and the clone has it at the top level. They
    // still count as one member, so the merge must hold three members and not four.
    const std::vector<std::pair<std::string, std::string>> parentMembers = {{"ROMS/5-u40.bin", "parent prg"},
                                                                           {"u1.bin", std::string(5000, 'p')}},
                                                           cloneMembers = {{"5-u40.bin", "clone prg"}, {"snd.bin", "s"}};
    // Each writer takes the same member list and returns the archive's bytes, so one loop body
    // serves them all. The ZIP64 writer has to stay last, because the broken cases after the loop
    // patch the parent file it leaves behind.
    const struct {
        const char* what;
        std::function<vestari::Bytes(const std::vector<std::pair<std::string, std::string>>&)> write;
    } ways[] = {
        {"zip", [](const auto& m) { return vestari::testing::info_zip(m, InfoZipWay::file); }},
        {"zip - | cat", [](const auto& m) { return vestari::testing::info_zip(m, InfoZipWay::pipe); }},
        {"zip -fz", [](const auto& m) { return vestari::testing::info_zip(m, InfoZipWay::zip64); }},
        {"ZIP64 throughout", [](const auto& m) { return vestari::testing::stored_zip64(m); }},
    };
    TempDir dir;
    const std::string parent = (dir / "tengai.zip").string(), clone = (dir / "tengaij.zip").string(),
                      target = (dir / "merged.zip").string();
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        vestari::testing::write_file(parent, way.write(parentMembers));
        vestari::testing::write_file(clone, way.write(cloneMembers));
        ZipMemberSet members;
        ZipCRCMap crcs;
        std::string error;
        ASSERT_TRUE(ReadZipCentralDirectoryMembers(parent, members, error, &crcs)) << error;
        EXPECT_EQ(members, (ZipMemberSet{"5-u40.bin", "u1.bin"}));
        EXPECT_EQ(crcs["5-u40.bin"], crcOf("parent prg"));
        ZipCopyArchive copy;
        ASSERT_TRUE(ReadZipCopyArchive(clone, copy, error)) << error;
        EXPECT_EQ(copy.entries.size(), 2u);

        ASSERT_TRUE(WriteMergedZip(parent, clone, target, error)) << error;
        // Both containers still hold the parent's members here. Clearing them means that what is
        // compared next can only have come from the merged archive.
        members.clear();
        crcs.clear();
        ASSERT_TRUE(ReadZipCentralDirectoryMembers(target, members, error, &crcs)) << error;
        EXPECT_EQ(members, (ZipMemberSet{"5-u40.bin", "u1.bin", "snd.bin"}));
        EXPECT_EQ(crcs["5-u40.bin"], crcOf("clone prg"));
        EXPECT_EQ(crcs["u1.bin"], crcOf(std::string(5000, 'p')));
        // Listing the names does not prove the merged file can be copied from. This second read
        // also follows each entry to its local header, whose offset changes when members are moved
        // into a new archive.
        ASSERT_TRUE(ReadZipCopyArchive(target, copy, error)) << error;
    }

    // ZIP64 records that point past the archive, or a member's local offset in its ZIP64 field that does.
    const std::string zip64 = bytesOf(parent);
    // The ZIP64 end record and its locator stand behind the directory, so both are searched for
    // from the back.
    const std::size_t locator = zip64.rfind("PK\x06\x07"), record = zip64.rfind("PK\x06\x06"),
                      central = zip64.find("PK\x01\x02");
    ASSERT_NE(locator, std::string::npos);
    // Returns a copy of the archive with the eight bytes at the given place replaced by the value,
    // low byte first. The original stays untouched, so the broken cases do not add up.
    const auto with = [&](std::size_t at, std::uint64_t value) {
        std::string bytes = zip64;
        for (int i = 0; i < 8; ++i) bytes[at + std::size_t(i)] = char(value >> (8 * i));
        return bytes;
    };
    // A directory entry has 46 fixed bytes, then the name (14 here), then the extra field: 4 bytes
    // of id and size, and two 8-byte sizes before the local offset. That puts the offset 80 bytes
    // after the start of the entry.
    const std::size_t offsetField = central + 46 + std::string("ROMS/5-u40.bin").size() + 4 + 16;
    // Most values sit just under 2^64, so a bounds check that adds before it compares would wrap
    // round and pass. The first is 2^64 - 5: adding the 56 bytes of a ZIP64 end record gives 51,
    // which looks like a place inside the file. The second case stays within the archive but
    // points at the locator, which has another signature.
    const struct {
        const char* what;
        std::string bytes;
        const char* error;
    } broken[] = {
        {"ZIP64 end record past the end", with(locator + 8, ~std::uint64_t{0} - 4), "Zip central directory is malformed."},
        {"ZIP64 end record at the locator", with(locator + 8, locator), "Zip central directory is malformed."},
        {"directory past the end", with(record + 48, ~std::uint64_t{0} - 40), "Zip central directory is malformed."},
        {"more members than the directory holds", with(record + 32, ~std::uint64_t{0}), "Zip central directory is malformed."},
        {"local header past the end", with(offsetField, ~std::uint64_t{0} - 10), "Zip local file header is malformed."},
    };
    for (const auto& c : broken) {
        vestari::testing::write_file(parent, c.bytes);
        ZipMemberSet members;
        ZipCopyArchive copy;
        std::string error;
        // The copy reader runs only if the directory reader accepts the file, so the error holds
        // the message of whichever refused it first.
        EXPECT_EQ(ReadZipCentralDirectoryMembers(parent, members, error) && ReadZipCopyArchive(parent, copy, error), false)
            << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST(MAMEZipArchive, aliasesFollowMAMEsExactNames) {
    TempDir dir;
    // This name and "rvschool.zip" differ only in case and have to exist side by side, so the test
    // needs a file system that tells them apart.
    const std::string upper = (dir / "RVSCHOOL.ZIP").string();
    write_zip(upper, named({"jstu_04.2h"}));
    // Already named as MAME asks: nothing is made.
    write_zip((dir / "rvschool.zip").string(), named({"x"}));
    EXPECT_TRUE(EnsureZipAlias((dir / "rvschool.zip").string(), "rvschool.zip"));
    // Upper case is not the name MAME opens: a link to the real name is made.
    fs::remove(dir / "rvschool.zip");
    EXPECT_TRUE(EnsureZipAlias(upper, "rvschool.zip"));
    ASSERT_TRUE(fs::is_symlink(dir / "rvschool.zip"));
    // The link holds the bare file name and not a full path, so it still resolves when the whole
    // folder is moved or reached by another path.
    EXPECT_EQ(fs::read_symlink(dir / "rvschool.zip"), "RVSCHOOL.ZIP");
    EXPECT_EQ(read_zip((dir / "rvschool.zip").string()).count("jstu_04.2h"), 1u);
    // A plain file of the alias name counts, unchecked.
    writeBytes((dir / "rvschoolu.zip").string(), "not a zip");
    EXPECT_TRUE(EnsureZipAlias(upper, "rvschoolu.zip"));
    EXPECT_FALSE(fs::is_symlink(dir / "rvschoolu.zip"));
    // A dangling link does not open and blocks the new one.
    fs::create_symlink("gone.zip", dir / "rvschoola.zip");
    EXPECT_FALSE(EnsureZipAlias(upper, "rvschoola.zip"));
    EXPECT_FALSE(EnsureZipAlias("nofolder.zip", "other.zip"));
    EXPECT_FALSE(EnsureZipAlias(upper, ""));
}

TEST(MAMEZipArchive, mergedArchiveTakesParentMembersTheCloneLacksThenTheClone) {
    TempDir dir;
    const std::string parent = (dir / "tengai.zip").string(), clone = (dir / "tengaij.zip").string(),
                      target = (dir / "merged.zip").string();
    // Only "same.bin" is in both archives, with different data and a different method on each
    // side, so the result shows which copy was taken. The folder entries "dir/" and "f/" must not
    // reach the merged file: three and two real members, less the shared one, make four.
    write_zip(parent, {{"dir/", "", false, {}}, {"5-u40.bin", "parent-a", true, {}}, {"same.bin", "parent", false, {}},
                       {"u1.bin", std::string(5000, 'p'), true, {}}});
    write_zip(clone, {{"2-u40.bin", "clone-a", false, {}}, {"same.bin", "clone wins", true, {}}, {"f/", "", false, {}}});
    // A leftover temporary file and an older target must not stop the merge or leave any of their
    // bytes in it. The temporary name has to be gone afterwards.
    writeBytes(target + ".tmp", "stale");
    writeBytes(target, "old target");
    std::string error;
    ASSERT_TRUE(WriteMergedZip(parent, clone, target, error)) << error;
    const auto members = read_zip(target);
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members.at("5-u40.bin").data, "parent-a");
    EXPECT_EQ(members.at("u1.bin").data, std::string(5000, 'p'));
    // The member is still deflated in the merged file, as it was in the parent.
    EXPECT_EQ(members.at("u1.bin").method, Z_DEFLATED);
    EXPECT_EQ(members.at("same.bin").data, "clone wins");
    EXPECT_EQ(members.at("2-u40.bin").data, "clone-a");
    EXPECT_FALSE(fs::exists(target + ".tmp"));
    ZipMemberSet names;
    ASSERT_TRUE(ReadZipCentralDirectoryMembers(target, names, error));
    EXPECT_EQ(names, (ZipMemberSet{"5-u40.bin", "u1.bin", "2-u40.bin", "same.bin"}));

    // Failures to read an input carry the reader's own message behind a prefix that says which
    // archive it was. In the last case both inputs are good, so the call gets as far as creating
    // its output in a folder that does not exist.
    EXPECT_FALSE(WriteMergedZip((dir / "none.zip").string(), clone, target, error));
    EXPECT_EQ(error, "Unable to inspect parent zip: Unable to read zip file.");
    EXPECT_FALSE(WriteMergedZip(parent, (dir / "none.zip").string(), target, error));
    EXPECT_EQ(error, "Unable to inspect clone zip: Unable to read zip file.");
    EXPECT_FALSE(WriteMergedZip(parent, clone, (dir / "no-folder" / "x.zip").string(), error));
    EXPECT_EQ(error, "Unable to create merged zip.");
}

// A member named without the UTF-8 flag reads in CP437, so it is the same member as its flagged UTF-8 twin: the
// set check lists it once, and a merge takes the clone's in place of the parent's.
TEST(MAMEZipArchive, aCP437NameIsTheSameMemberAsItsUTF8Twin) {
    TempDir dir;
    const std::string parent = (dir / "parent.zip").string(), clone = (dir / "clone.zip").string(),
                      target = (dir / "merged.zip").string();
    // Byte 0x81 is "ü" in CP437. The literal is split after it because "f" is a hex digit and
    // would otherwise be read as part of the escape.
    vestari::testing::write_file(parent, vestari::testing::stored_zip({{"ROMS/Pr\x81" "fung.BIN", "parent"}}));
    // 0x0800 is bit 11 of the entry's flags, which marks the name as UTF-8.
    vestari::testing::write_file(clone, vestari::testing::stored_zip_with_flags({{"prüfung.bin", "clone"}}, 0x0800));
    for (const std::string& archive : {parent, clone}) {
        ZipMemberSet members;
        std::string error;
        ASSERT_TRUE(ReadZipCentralDirectoryMembers(archive, members, error)) << error;
        EXPECT_EQ(members, (ZipMemberSet{"prüfung.bin"})) << archive;
    }
    std::string error;
    ASSERT_TRUE(WriteMergedZip(parent, clone, target, error)) << error;
    ZipCopyArchive merged;
    ASSERT_TRUE(ReadZipCopyArchive(target, merged, error)) << error;
    ASSERT_EQ(merged.entries.size(), 1u);
    EXPECT_EQ(merged.entries[0].name, "prüfung.bin");
    // The check above left exactly one entry, so the first member read back is the only one, and
    // its data tells whether the clone's copy was taken.
    EXPECT_EQ(read_zip(target).begin()->second.data, "clone");
}

// An archive of nothing but its 22-byte end record is an empty parent or clone: the merge takes the other's members.
TEST(MAMEZipArchive, anEmptyParentOrCloneMerges) {
    TempDir dir;
    const std::string empty = (dir / "empty.zip").string(), full = (dir / "full.zip").string(),
                      target = (dir / "merged.zip").string();
    writeBytes(empty, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    write_zip(full, {{"a.bin", "a", false, {}}, {"b.bin", std::string(3000, 'b'), true, {}}});
    // The cases share one target. The last one therefore also shows that an empty merge replaces
    // the two members written before it.
    const struct {
        std::string parent, clone;
        ZipMemberSet members;
    } cases[] = {
        {full, empty, {"a.bin", "b.bin"}},
        {empty, full, {"a.bin", "b.bin"}},
        {empty, empty, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parent + " + " + c.clone);
        std::string error;
        ASSERT_TRUE(WriteMergedZip(c.parent, c.clone, target, error)) << error;
        ZipMemberSet names;
        ASSERT_TRUE(ReadZipCentralDirectoryMembers(target, names, error)) << error;
        EXPECT_EQ(names, c.members);
        const auto members = read_zip(target);
        EXPECT_EQ(members.size(), c.members.size());
        // Looking up "b.bin" in the result of two empty archives would throw, so the data is
        // compared only where members are expected.
        if (!c.members.empty()) {
            EXPECT_EQ(members.at("b.bin").data, std::string(3000, 'b'));
        }
    }
}

TEST(MAMEZipArchive, duplicatedMemberKeepsEverythingButItsName) {
    TempDir dir;
    const std::string source = (dir / "soldivid.zip").string(), target = (dir / "out.zip").string();
    write_zip(source, {{"1-prog_h.u17", "prog", false, {}}, {"sound.bin", std::string(3000, 's'), true, {}}});
    std::string error;
    ASSERT_TRUE(WriteZipWithDuplicateAlias(source, target, "sound.bin", "sound.u32", error)) << error;
    const auto members = read_zip(target);
    ASSERT_EQ(members.size(), 3u);
    // The new name must bring along the same data, CRC and compression method, and the original
    // member has to remain, which makes three members out of two.
    EXPECT_EQ(members.at("sound.u32").data, members.at("sound.bin").data);
    EXPECT_EQ(members.at("sound.u32").crc, members.at("sound.bin").crc);
    EXPECT_EQ(members.at("sound.u32").method, Z_DEFLATED);

    EXPECT_FALSE(WriteZipWithDuplicateAlias(source, target, "absent.bin", "absent.u32", error));
    EXPECT_EQ(error, "Unable to find ZIP member absent.bin.");
    const std::string nested = (dir / "nested.zip").string();
    // The error differs from the one for an absent member: "roms/sound.bin" is found by its last
    // part, but an entry stored with a folder in its name cannot be given the new one.
    write_zip(nested, {{"roms/sound.bin", "s", false, {}}});
    EXPECT_FALSE(WriteZipWithDuplicateAlias(nested, target, "sound.bin", "sound.u32", error));
    EXPECT_EQ(error, "Unable to patch ZIP alias entry.");
    EXPECT_FALSE(WriteZipWithDuplicateAlias((dir / "none.zip").string(), target, "sound.bin", "sound.u32", error));
    EXPECT_EQ(error, "Unable to inspect source zip: Unable to read zip file.");
}

TEST(MAMEZipArchive, localHeadersMustBeWhereTheDirectorySays) {
    TempDir dir;
    const std::string good = (dir / "good.zip").string();
    write_zip(good, named({"a.bin", "b.bin"}));
    std::string bytes = bytesOf(good);
    std::string broken = bytes;
    // The file begins with the first member's local header, so byte 1 is the "K" of its signature.
    // The directory is left intact, and the fault shows only when the entry's offset is followed.
    broken[1] = 'X'; // first local signature
    writeBytes((dir / "broken.zip").string(), broken);
    ZipCopyArchive archive;
    std::string error;
    EXPECT_FALSE(ReadZipCopyArchive((dir / "broken.zip").string(), archive, error));
    EXPECT_EQ(error, "Zip local file header is malformed.");
}

TEST(MAMEZipArchive, pathHelpers) {
    // Either kind of slash ends a folder, and the result is lower-cased.
    EXPECT_EQ(Basename("/a/B\\C.ZIP"), "c.zip");
    EXPECT_EQ(DirectoryName("/a/b.zip"), "/a");
    EXPECT_EQ(DirectoryName("b.zip"), "");
    EXPECT_EQ(JoinPath("", "x"), "x");
    EXPECT_EQ(JoinPath("/a/", "x"), "/a/x");
    EXPECT_EQ(JoinPath("/a", "x"), "/a/x");
    EXPECT_FALSE(FileExists(""));
    TempDir dir;
    EXPECT_TRUE(EnsureDirectory((dir / "r").string()));
    // A folder that is already there counts as success, so the call can be repeated before each
    // load.
    EXPECT_TRUE(EnsureDirectory((dir / "r").string()));
    EXPECT_FALSE(EnsureDirectory(""));
}

// MAME may open the runtime archive while the next load rewrites it: the target must never be missing.
TEST(MAMEZipArchive, rewritingTheTargetNeverLeavesItMissing) {
    TempDir dir;
    const std::string parent = (dir / "tengai.zip").string(), clone = (dir / "tengaij.zip").string(),
                      target = (dir / "merged.zip").string(), source = (dir / "soldivid.zip").string(),
                      runtime = (dir / "soldivid-runtime.zip").string();
    write_zip(parent, named({"5-u40.bin"}));
    write_zip(clone, named({"2-u40.bin"}));
    write_zip(source, {{"sound.bin", "s", false, {}}});
    std::string error;
    // Both targets must exist before the reader starts, or its first opens would count as misses.
    ASSERT_TRUE(WriteMergedZip(parent, clone, target, error)) << error;
    ASSERT_TRUE(WriteZipWithDuplicateAlias(source, runtime, "sound.bin", "sound.u32", error)) << error;
    std::atomic<bool> done{false};
    std::atomic<int> opens{0}, misses{0};
    // The thread uses the test's local variables by reference, so it must be joined before they go
    // out of scope.
    std::thread reader([&] {
        while (!done.load()) {
            for (const std::string* path : {&target, &runtime}) {
                const int fd = ::open(path->c_str(), O_RDONLY);
                // A failed open is the miss being looked for. Successful ones are closed at once,
                // or the loop would soon run out of file descriptors.
                if (fd < 0) ++misses;
                else ::close(fd);
                ++opens;
            }
        }
    });
    // Failures are counted and checked after the join. An ASSERT inside the loop would return
    // while the thread is still joinable, and destroying it then ends the whole test program.
    int failures = 0;
    for (int i = 0; i < 1000; ++i) {
        std::string e;
        if (!WriteMergedZip(parent, clone, target, e)) ++failures;
        if (!WriteZipWithDuplicateAlias(source, runtime, "sound.bin", "sound.u32", e)) ++failures;
    }
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    // Without at least one open, a count of zero misses would prove nothing.
    EXPECT_GT(opens.load(), 0);
    EXPECT_EQ(misses.load(), 0) << "of " << opens.load() << " opens";
    EXPECT_EQ(read_zip(runtime).size(), 2u);
}
