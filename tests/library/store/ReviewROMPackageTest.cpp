/*
 * Feeds ZIP archives built in memory to the static readers of ReviewROMPackage and checks which
 * member comes back, or that the archive is refused. Several tests damage a good archive by
 * overwriting bytes at fixed header offsets, so they depend on the exact layout the builders
 * write. Refusals go through is_review_error, which turns the expected exception into a bool. The
 * last test carries an extracted member on into a ROMLibraryStore.
 */
#include "StoreTestSupport.h"

#include <random>

#include "library/model/ROMImportError.h"
#include "library/store/ReviewROMPackage.h"
#include "library/store/StoreNames.h"
#include "support/PeakMemory.h"
#include "support/ZipTestFiles.h"

namespace vestari::testing {
namespace {

// True only for a ROMImportError of kind unsupportedReviewPackage. A normal return or another kind
// gives false, and an exception of another type passes through, so no different failure counts as
// the expected refusal.
bool is_review_error(const std::function<void()>& work) {
    try {
        work();
    } catch (const ROMImportError& error) {
        return error.kind() == ROMImportError::Kind::unsupportedReviewPackage;
    }
    return false;
}

TEST(ReviewROMPackageTest, FirstROMSkipsResourceForkFoldersArchivesAndFolders) {
    std::string rom(5000, 'r');
    // The order matters: before roms/Game.NES stand a resource fork with the right extension, a
    // nested archive and a folder whose own name ends in .nes. Going by extension alone would stop
    // at the first of them.
    Bytes zip = make_zip({{"__MACOSX/._Game.nes", "junk", false},
                          {"inner.zip", "PK", false},
                          {"roms/fake.nes/", "", false},
                          {"roms/Game.NES", rom, true},
                          {"other.gb", "GB", false}});
    auto entry = ReviewROMPackage::extractFirstROM(zip);
    EXPECT_EQ(entry.fileName, "Game.NES");
    EXPECT_EQ(string_from_bytes(entry.data), rom);
    auto gb = ReviewROMPackage::extractFirstROM(zip, std::set<std::string>{"gb"});
    EXPECT_EQ(gb.fileName, "other.gb");

    auto cartridge = ReviewROMPackage::extractCartridgeROMIfPresent(zip);
    ASSERT_TRUE(cartridge);
    EXPECT_EQ(cartridge->console, ConsoleKind::nes);
    // With no game inside, this reader returns an empty optional, while extractFirstROM throws for
    // the same archive.
    EXPECT_FALSE(ReviewROMPackage::extractCartridgeROMIfPresent(make_zip({{"a.zip", "PK", false}})));
    EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractFirstROM(make_zip({{"a.zip", "PK", false}})); }));
}

// A member name stored without the UTF-8 flag is read in the ZIP's old code page, CP437, by the walk and by the
// listing alike; what the name may then be is checked on the decoded text, as for any other name.
TEST(ReviewROMPackageTest, NamesWithoutTheUTF8FlagReadAsCP437AndStaySafeSingleNames) {
    constexpr std::uint16_t utf8 = 0x0800;
    struct Case {
        std::string stored;
        std::uint16_t flags;
        std::optional<std::string> fileName; // none: the member counts as no game
    };
    // In CP437 byte 0x82 is é and 0x90 is É, but with the flag set a lone 0x82 is malformed UTF-8.
    // Backslashes split folders as slashes do, and a last component of .. or a NUL in the name
    // leaves no game. The length 6 carries that NUL past the string constructor. A hex escape
    // swallows any hex digits after it, so the next character must not be one.
    const Case cases[] = {
        {"Pok\x82mon Zip.gb", 0, "Pokémon Zip.gb"},
        {"Pokémon Zip.gb", utf8, "Pokémon Zip.gb"},
        {"Pok\x82mon Zip.gb", utf8, std::nullopt},
        {"..\\..\\Pok\x82mon.gb", 0, "Pokémon.gb"},
        {"/abs/\x82t\x82.gb", 0, "été.gb"},
        {"ROMS\\\x90mile.gb", 0, "Émile.gb"},
        {"\x82/..", 0, std::nullopt},
        {"\x82\\..", 0, std::nullopt},
        {std::string("a\0\x82.gb", 6), 0, std::nullopt},
    };
    TempDir dir;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.stored);
        const Bytes zip = stored_zip_with_flags({{c.stored, "GB game"}}, c.flags);
        const std::filesystem::path file = dir / (std::to_string(i) + ".zip");
        write_file(file, zip);
        const auto listing = ReviewROMPackage::listArchiveFile(file);
        ASSERT_TRUE(listing);
        // The member is counted even when its name is refused as a game.
        EXPECT_EQ(listing->fileCount, 1u);
        if (!c.fileName) {
            EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractFirstROM(zip); }));
            EXPECT_TRUE(ReviewROMPackage::romEntryNames(zip).empty());
            EXPECT_TRUE(listing->romEntryNames.empty());
            continue;
        }
        const auto entry = ReviewROMPackage::extractFirstROM(zip, std::set<std::string>{"gb"});
        EXPECT_EQ(entry.fileName, *c.fileName);
        EXPECT_EQ(string_from_bytes(entry.data), "GB game");
        EXPECT_EQ(ReviewROMPackage::romEntryNames(zip), std::vector<std::string>{*c.fileName});
        EXPECT_EQ(listing->romEntryNames, std::vector<std::string>{*c.fileName});
        const auto named = ReviewROMPackage::extractFiles(zip, {*c.fileName});
        ASSERT_EQ(named.size(), 1u);
        EXPECT_EQ(named[0].fileName, store_names::ascii_lowercased(*c.fileName));
    }
}

// The member asked for by name, never the first of its extension; text told from a cartridge by its bytes.
TEST(ReviewROMPackageTest, NamedMemberAndTextMembers) {
    std::string cartridge(128 * 1024, '\0');
    cartridge.replace(0x100, 16, "SEGA MEGA DRIVE ");
    const std::string longText(ReviewROMPackage::textEntrySizeLimit + 1, 'a');
    // Two members end in hbgame.md, and the content check below shows that the earlier one is
    // returned. The 0xE9 closing latin1.md opens a UTF-8 sequence that never continues.
    Bytes zip = make_zip({{"README.md", "# Homebrew\nPlay it.\n", false},
                          {"docs/notes.md", "Notes", true},
                          {"hbgame.md", cartridge, true},
                          {"long.md", longText, true},
                          {"latin1.md", "caf\xe9", false},
                          {"copy/hbgame.md", "second", false}});
    const auto entry = ReviewROMPackage::extractROMNamed(zip, "hbgame.md");
    EXPECT_EQ(entry.fileName, "hbgame.md");
    EXPECT_EQ(string_from_bytes(entry.data), cartridge);
    // Case must match exactly here, unlike in extractFiles, and an absent name is an error rather
    // than an empty result.
    EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractROMNamed(zip, "HBGAME.md"); }));
    EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractROMNamed(zip, "readme.txt"); }));

    const std::set<std::string> asked = {"README.md", "notes.md", "hbgame.md", "long.md", "latin1.md"};
    // Matching is by last component, so docs/notes.md answers to notes.md. The cartridge drops out
    // for its bytes, long.md for being one byte over the limit and latin1.md for its invalid
    // UTF-8.
    EXPECT_EQ(ReviewROMPackage::textEntryNames(zip, asked), (std::set<std::string>{"README.md", "notes.md"}));
    EXPECT_EQ(ReviewROMPackage::textEntryNames(zip, {"hbgame.md"}), std::set<std::string>{});
}

TEST(ReviewROMPackageTest, HostileAndDamagedArchivesGiveTheReaderError) {
    Bytes good = make_zip({{"../../x.nes", std::string(3000, 'x'), true}});
    // A member path that climbs out comes back as its last component only.
    EXPECT_EQ(ReviewROMPackage::extractFirstROM(good).fileName, "x.nes");

    Bytes truncated(good.begin(), good.begin() + 60);
    EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractFirstROM(truncated); }));
    EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractFirstROM(Bytes{}); }));
    EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractFirstROM(bytes_from_string("not a zip at all, really")); }));

    Bytes corrupted = good;
    // Offset 46 is the sixth data byte: 30 for the fixed local header, 11 for the name
    // ../../x.nes, then 5. Renaming the member moves the data.
    corrupted[30 + 11 + 5] ^= 0xFF; // inside the deflated data
    EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractFirstROM(corrupted); }));

    // A local header that disagrees with the directory (claiming 2 GiB from a few bytes) finds no data; one whose
    // sizes are ZIP64's marker 0xFFFFFFFF leaves them to the directory, whose sizes are the real ones.
    Bytes lyingSize = good;
    // Offset 22 of the local header is the uncompressed size, low byte first, so FF FF FF 7F reads
    // as 0x7FFFFFFF.
    for (int i = 0; i < 4; ++i) lyingSize[22 + i] = i == 3 ? 0x7F : 0xFF;
    EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractFirstROM(lyingSize); }));
    Bytes marked = good;
    for (int i = 0; i < 4; ++i) marked[22 + i] = 0xFF;
    EXPECT_EQ(string_from_bytes(ReviewROMPackage::extractFirstROM(marked).data), std::string(3000, 'x'));

    Bytes badMethod = good;
    // Offset 8 is the local header's compression method; 12 is neither 0 for stored nor 8 for
    // deflate.
    badMethod[8] = 12;
    EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractFirstROM(badMethod); }));
}

TEST(ReviewROMPackageTest, DeclaredSizeAboveOneGiBIsRefusedBeforeAllocating) {
    // Incompressible content, so the deflated entry is big enough that the ratio check lets a 1 GiB claim by.
    std::mt19937 random(7);
    std::string noise(1200 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    Bytes zip = make_zip({{"big.nes", noise, true}});
    // Deflate expands by at most about 1032 to 1, so too small an archive could be refused for its
    // ratio instead of its size. For a 1 GiB limit this asks for more than 976,128 bytes; the
    // 1,228,800 bytes of noise hardly shrink.
    ASSERT_GT(zip.size(), ReviewROMPackage::maximumEntrySize / 1100);
    // Writes the claim to both uncompressed sizes, at offset 22 of the local header and offset 24
    // of the directory entry. Searching backwards from the 22-byte end record reaches the
    // directory before any chance match in the noise. The archive is a copy, so zip stays whole
    // for the last check.
    auto declare = [](Bytes archive, std::uint32_t size) {
        for (int i = 0; i < 4; ++i) archive[22 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        for (std::size_t at = archive.size() - 22; at-- > 0;) {
            if (little_endian_uint32(archive, static_cast<std::int64_t>(at)) != 0x02014b50u) continue;
            for (int i = 0; i < 4; ++i) archive[at + 24 + i] = static_cast<std::uint8_t>(size >> (8 * i));
            break;
        }
        return archive;
    };
    // The 256 MiB bound leaves room for the copies of about 1.2 MB made here, yet a buffer filled
    // to the claimed size would break it.
    const std::int64_t growth = vestari::testing::peakResidentGrowth([&] {
        for (std::uint32_t claimed : {std::uint32_t((1u << 30) + 1), 0xFFFFFFFFu}) {
            Bytes lying = declare(zip, claimed);
            EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractFirstROM(lying); })) << claimed;
            EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractFiles(lying, {"big.nes"}); })) << claimed;
        }
    });
    EXPECT_LT(growth, 256 * 1024 * 1024) << "bytes of peak resident growth";
    EXPECT_EQ(string_from_bytes(ReviewROMPackage::extractFirstROM(zip).data), noise);
}

TEST(ReviewROMPackageTest, NamedEntriesAreBoundedAndEndAtTheCentralDirectory) {
    Bytes zip = make_zip({{"BIOS/PanaFZ10.bin", "bios", true}, {"readme.txt", "hi", false}});
    // The lookup ignores case and folders, and the result carries the lower-cased name.
    auto entries = ReviewROMPackage::extractFiles(zip, {"panafz10.BIN"});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].fileName, "panafz10.bin");
    EXPECT_EQ(string_from_bytes(entries[0].data), "bios");
    EXPECT_TRUE(ReviewROMPackage::extractFiles(zip, {"none.bin"}).empty());

    // The member asked for is 4 bytes and stands first, yet the call fails: a 3 MiB neighbour
    // nobody asked for is enough to have the archive refused.
    Bytes big = make_zip({{"panafz10.bin", "bios", false}, {"big.bin", std::string(3 * 1024 * 1024, 'b'), true}});
    EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractFiles(big, {"panafz10.bin"}); }));
}

TEST(ReviewROMPackageTest, SizesAndChecksumsFromTheCentralDirectoryForStreamedEntries) {
    std::string rom(20000, 'g');
    // A data descriptor is 16 bytes with its signature and 12 without, so stepping over it by one
    // fixed length would miss the later members in one of the two archives.
    for (bool signedDescriptors : {true, false}) {
        Bytes zip = make_streamed_zip({{"readme.txt", "hello"}, {"Game.gba", rom}, {"panafz10.bin", "bios"}},
                                      signedDescriptors);
        auto entry = ReviewROMPackage::extractFirstROM(zip);
        EXPECT_EQ(entry.fileName, "Game.gba");
        EXPECT_EQ(string_from_bytes(entry.data), rom);
        auto named = ReviewROMPackage::extractFiles(zip, {"panafz10.bin"});
        ASSERT_EQ(named.size(), 1u);
        EXPECT_EQ(string_from_bytes(named[0].data), "bios");
    }
    // The central directory's CRC is checked like a local one.
    EXPECT_TRUE(is_review_error([] { ReviewROMPackage::extractFirstROM(make_streamed_zip({{"a.nes", "abc"}}, true, 1)); }));

    // A central directory claiming an impossible size is refused before anything is allocated.
    Bytes lying = make_streamed_zip({{"a.nes", std::string(100, 'a')}});
    // Counted back from the end: 22 bytes of end record, then one directory entry of 46 fixed
    // bytes and the 5 of a.nes. Its uncompressed size is at offset 24.
    std::size_t central = lying.size() - 22 - (46 + 5);
    for (int i = 0; i < 4; ++i) lying[central + 24 + static_cast<std::size_t>(i)] = 0xFF;
    EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractFirstROM(lying); }));

    // Without an end record the streamed entry has no sizes at all.
    Bytes headless = make_streamed_zip({{"a.nes", "abc"}});
    // The end record is exactly 22 bytes because make_streamed_zip writes no archive comment.
    headless.resize(headless.size() - 22);
    EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractFirstROM(headless); }));
}

// Steps of 7 modulo the prime 251 give 0, 7, 14 up to 245, then 1, and repeat every 251 bytes.
// Data shifted by anything but a multiple of 251 therefore fails the comparison.
std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    return bytes;
}

// Archives as Info-ZIP writes them (extra fields; through a pipe, sizes after the data; ZIP64) and as writers that
// always write ZIP64: the game comes out whole, and neither the "__MACOSX/" copy Archive Utility adds nor an
// AppleDouble "._NAME" file beside the game, both of its extension, is ever taken for it.
TEST(ReviewROMPackageTest, EveryWritersArchiveGivesItsGameAndNeverAResourceFork) {
    // The AppleDouble mark begins with a NUL, so its length of 4 is given; without it the string
    // would be empty.
    const std::string game = patterned(40000), bios = "3DO firmware", fork = std::string("\0\x05\x16\x07", 4) + "Mac OS X";
    const std::vector<std::pair<std::string, std::string>> members = {
        {"._240pee.nes", fork}, {"240pee.nes", game}, {"__MACOSX/._240pee.nes", fork}, {"BIOS/PanaFZ10.bin", bios}};
    const struct {
        const char* what;
        Bytes archive;
    } cases[] = {
        {"zip", info_zip(members, InfoZipWay::file)},
        {"zip - | cat", info_zip(members, InfoZipWay::pipe)},
        {"zip -fz", info_zip(members, InfoZipWay::zip64)},
        {"ZIP64 throughout", stored_zip64(members)},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto first = ReviewROMPackage::extractFirstROM(c.archive);
        EXPECT_EQ(first.fileName, "240pee.nes");
        EXPECT_TRUE(string_from_bytes(first.data) == game);
        const std::vector<std::string> games = {"240pee.nes", "PanaFZ10.bin"};
        EXPECT_EQ(ReviewROMPackage::romEntryNames(c.archive), games);
        EXPECT_TRUE(string_from_bytes(ReviewROMPackage::extractROMNamed(c.archive, "240pee.nes").data) == game);
        const auto cartridge = ReviewROMPackage::extractCartridgeROMIfPresent(c.archive);
        ASSERT_TRUE(cartridge);
        EXPECT_EQ(cartridge->fileName, "240pee.nes");
        EXPECT_EQ(cartridge->console, ConsoleKind::nes);
        const auto named = ReviewROMPackage::extractFiles(c.archive, {"panafz10.bin"});
        ASSERT_EQ(named.size(), 1u);
        EXPECT_EQ(string_from_bytes(named[0].data), bios);
        write_file(dir / "game.zip", c.archive);
        const auto listing = ReviewROMPackage::listArchiveFile(dir / "game.zip");
        ASSERT_TRUE(listing);
        EXPECT_EQ(listing->fileCount, members.size());
        EXPECT_EQ(listing->romEntryNames, games);
    }
}

// An archive cut in half or missing its tail holds nothing for any of the readers; ZIP64 sizes no entry can have
// are refused before anything is allocated for them.
TEST(ReviewROMPackageTest, ADamagedArchiveHoldsNothingAndZip64SizesAreBounded) {
    const std::string game = patterned(40000);
    const Bytes whole = info_zip({{"game.nes", game}, {"panafz10.bin", "bios"}}, InfoZipWay::file);
    TempDir dir;
    // Dropping 22 bytes takes off an end record that has no comment; dropping 30 also takes 8
    // bytes from before it.
    for (const std::size_t kept : {whole.size() / 2, whole.size() - 22, whole.size() - 30}) {
        SCOPED_TRACE(kept);
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(kept));
        // The same damage is reported in different ways: these three calls throw, romEntryNames
        // gives an empty list, and the cartridge reader and listArchiveFile give empty optionals.
        EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractFirstROM(cut); }));
        EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractROMNamed(cut, "game.nes"); }));
        EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractFiles(cut, {"panafz10.bin"}); }));
        EXPECT_TRUE(ReviewROMPackage::romEntryNames(cut).empty());
        EXPECT_FALSE(ReviewROMPackage::extractCartridgeROMIfPresent(cut));
        write_file(dir / "cut.zip", cut);
        EXPECT_FALSE(ReviewROMPackage::listArchiveFile(dir / "cut.zip"));
    }

    // The deflated game's ZIP64 uncompressed size in its directory entry, then the stored member's in an archive
    // of ZIP64 fields throughout.
    const auto zip64Field = [](const Bytes& archive) {
        // Finds the first directory entry, skips its 46 fixed bytes and the name, then steps over
        // extra fields, each a 2-byte id and 2-byte length before its data, until id 1, the ZIP64
        // one. For game.nes the fields begin 46 + 8 = 54 bytes into the entry. Adding 4 lands on
        // the uncompressed size. The archive must hold such a field, since the search has no other
        // end.
        std::size_t at = 0;
        while (little_endian_uint32(archive, static_cast<std::int64_t>(at)) != 0x02014b50u) ++at;
        std::size_t field = at + 46 + *little_endian_uint16(archive, static_cast<std::int64_t>(at + 28));
        while (*little_endian_uint16(archive, static_cast<std::int64_t>(field)) != 1)
            field += 4 + *little_endian_uint16(archive, static_cast<std::int64_t>(field + 2));
        return field + 4;
    };
    for (const Bytes& archive : {info_zip({{"game.nes", game}}, InfoZipWay::zip64), stored_zip64({{"game.nes", game}})}) {
        ASSERT_TRUE(string_from_bytes(ReviewROMPackage::extractFirstROM(archive).data) == game);
        const std::int64_t growth = vestari::testing::peakResidentGrowth([&] {
            // The first two claims are too large. 39999 is an allowed size but one short of the
            // 40000 bytes the member holds, so it has to fail against the data itself.
            for (const std::uint64_t claimed : {std::uint64_t{1} << 40, ReviewROMPackage::maximumEntrySize + 1, std::uint64_t{39999}}) {
                Bytes lying = archive;
                for (int i = 0; i < 8; ++i) lying[zip64Field(archive) + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(claimed >> (8 * i));
                EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractFirstROM(lying); })) << claimed;
                EXPECT_TRUE(is_review_error([&] { ReviewROMPackage::extractFiles(lying, {"game.nes"}); })) << claimed;
            }
        });
        EXPECT_LT(growth, 256 * 1024 * 1024) << "bytes of peak resident growth";
    }
}

TEST(ReviewROMPackageTest, LittleEndianReadsAndChecksum) {
    Bytes data = {1, 2, 3, 4, 5};
    // Offset 1 covers the bytes 2, 3, 4 and 5, low byte first. Offset 2 would need a sixth byte
    // and -1 lies before the data, so both give an empty optional.
    EXPECT_EQ(little_endian_uint32(data, 1), 0x05040302u);
    EXPECT_FALSE(little_endian_uint32(data, 2));
    EXPECT_FALSE(little_endian_uint16(data, -1));
    EXPECT_EQ(ROMLibraryStore::crc32({}), 0u);
    EXPECT_EQ(ROMLibraryStore::crc32(bytes_from_string("123456789")), 0xCBF43926u);
    EXPECT_EQ(ROMLibraryStore::crc32(with_crc32(bytes_from_string("any data"), 0x7D8F1FABu)), 0x7D8F1FABu);
}

TEST_F(StoreTest, GameTakenFromAZipBecomesALibraryItem) {
    Bytes zip = make_zip({{"readme.txt", "hi", false}, {"Sonic.md", std::string(4096, 's'), true}});
    auto entry = ReviewROMPackage::extractFirstROM(zip);
    auto store = makeStore();
    ROMItem item = store->importROMData(entry.data, entry.fileName);
    EXPECT_EQ(item.console, ConsoleKind::md);
    EXPECT_EQ(item.title, "Sonic");
    // makeStore fixes the clock at 1700000000, and the store puts that number between stem and
    // extension, which makes the name predictable.
    EXPECT_EQ(item.fileName, "Sonic-1700000000.md");
    EXPECT_EQ(item.fileSize, 4096);
    EXPECT_EQ(read_file(store->fileURL(item)), entry.data);
}

} // namespace
} // namespace vestari::testing
