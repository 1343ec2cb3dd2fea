#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/ZipArchive.h"
#include "support/TestSupport.h"
#include "support/ZipTestFiles.h"

namespace vestari {
namespace {

struct Written {
    std::string name;
    std::string data;
    bool deflate;
};

Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes makeZip(const std::string& path, const std::vector<Written>& members) {
    zipFile out = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    for (const auto& m : members) {
        zip_fileinfo info{};
        zipOpenNewFileInZip(out, m.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, m.deflate ? Z_DEFLATED : 0,
                            m.deflate ? 9 : 0);
        zipWriteInFileInZip(out, m.data.data(), static_cast<unsigned>(m.data.size()));
        zipCloseFileInZip(out);
    }
    zipClose(out, nullptr);
    return readAll(path);
}

TEST(ZipArchive, listsTheDirectoryInOrderWithWhereEachMembersDataStarts) {
    testing::TempDir dir;
    const std::string text(4000, 'z');
    const Bytes archive =
        makeZip((dir / "a.zip").string(), {{"ROMS/", "", false}, {"ROMS/Game.NES", "nes!", false}, {"b.bin", text, true}});
    auto members = zip::centralDirectory(archive);
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ((*members)[1].storedName, "ROMS/Game.NES");
    EXPECT_EQ((*members)[1].method, 0);
    ASSERT_TRUE((*members)[1].dataOffset);
    EXPECT_EQ(std::string(archive.begin() + static_cast<std::ptrdiff_t>(*(*members)[1].dataOffset),
                          archive.begin() + static_cast<std::ptrdiff_t>(*(*members)[1].dataOffset + 4)),
              "nes!");
    EXPECT_EQ((*members)[2].method, Z_DEFLATED);
    EXPECT_EQ((*members)[2].uncompressedSize, text.size());
    EXPECT_LT((*members)[2].compressedSize, text.size());
    EXPECT_EQ((*members)[2].crc, crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    EXPECT_TRUE(zip::readsAsArchive(archive));

    // No end record, a truncated archive, text: none; nor an end record alone, which minizip does not open.
    Bytes cut(archive.begin(), archive.end() - 10);
    Bytes empty{0x50, 0x4B, 5, 6};
    empty.resize(22, 0);
    EXPECT_FALSE(zip::centralDirectory(cut));
    EXPECT_FALSE(zip::readsAsArchive(cut));
    EXPECT_FALSE(zip::centralDirectory(Bytes(100, 'x')));
    const auto none = zip::centralDirectory(empty);
    EXPECT_TRUE(none && none->empty()) << "an archive of no members";
    EXPECT_FALSE(zip::readsAsArchive(empty));
    // A first local header that is not where the directory says.
    Bytes moved = archive;
    moved[0] = 'X';
    EXPECT_FALSE(zip::readsAsArchive(moved));
}

// A member's content as its directory entry says to read it: its data copied or inflated, then checked.
std::optional<std::string> contentOf(const Bytes& archive, const zip::Member& member) {
    if (!member.dataOffset || member.uncompressedSize > (1u << 26)) return std::nullopt;
    const auto* data = archive.data() + *member.dataOffset;
    std::string out(member.uncompressedSize, '\0');
    if (member.method == 0) {
        if (member.compressedSize != member.uncompressedSize) return std::nullopt;
        out.assign(reinterpret_cast<const char*>(data), member.compressedSize);
    } else {
        z_stream stream{};
        inflateInit2(&stream, -MAX_WBITS);
        stream.next_in = const_cast<Bytef*>(data);
        stream.avail_in = static_cast<uInt>(member.compressedSize);
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
        if (status != Z_STREAM_END || stream.avail_out != 0) return std::nullopt;
    }
    if (crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())) != member.crc)
        return std::nullopt;
    return out;
}

// Archives as Info-ZIP writes them by default ("UT" and "ux" extra fields, which minizip steps back over), through
// a pipe (sizes in data descriptors) and with ZIP64 records, and as a writer that puts every size and offset in
// ZIP64 fields: each member is listed with its real sizes and its data is found.
TEST(ZipArchive, everyWritersArchiveListsItsMembersWithTheirSizesAndData) {
    std::string game(40000, '\0');
    for (std::size_t i = 0; i < game.size(); ++i) game[i] = static_cast<char>(i * 7 % 251);
    const std::vector<std::pair<std::string, std::string>> members = {{"240pee.nes", game}, {"docs/readme.txt", "read me\n"}};
    const struct {
        const char* what;
        Bytes archive;
    } cases[] = {
        {"zip", testing::info_zip(members, testing::InfoZipWay::file)},
        {"zip - | cat", testing::info_zip(members, testing::InfoZipWay::pipe)},
        {"zip -fz", testing::info_zip(members, testing::InfoZipWay::zip64)},
        {"ZIP64 throughout", testing::stored_zip64(members)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto listed = zip::centralDirectory(c.archive);
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->size(), members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            EXPECT_EQ((*listed)[i].storedName, members[i].first);
            EXPECT_EQ((*listed)[i].uncompressedSize, members[i].second.size());
            EXPECT_EQ(contentOf(c.archive, (*listed)[i]), members[i].second);
        }
        EXPECT_TRUE(zip::readsAsArchive(c.archive));
    }
}

// An archive cut short or missing its tail has no directory; ZIP64 values that point past the archive find no
// data, whatever they claim.
TEST(ZipArchive, aDamagedArchiveOrZip64ValuesPastItsEndGiveNoDirectoryOrNoData) {
    const std::vector<std::pair<std::string, std::string>> members = {{"a.nes", std::string(3000, 'a')}, {"b.nes", "b"}};
    const Bytes whole = testing::info_zip(members, testing::InfoZipWay::file);
    for (const std::size_t kept : {whole.size() / 2, whole.size() - 22, whole.size() - 30}) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(kept));
        EXPECT_FALSE(zip::centralDirectory(cut)) << kept;
        EXPECT_FALSE(zip::readsAsArchive(cut)) << kept;
    }
    // Each ZIP64 field of the first member's directory entry in turn, set far past the archive.
    const Bytes zip64 = testing::stored_zip64(members);
    const auto listed = zip::centralDirectory(zip64);
    ASSERT_TRUE(listed && listed->size() == 2u && (*listed)[0].dataOffset);
    std::size_t central = 0;
    while (zip64[central] != 'P' || zip64[central + 1] != 'K' || zip64[central + 2] != 1 || zip64[central + 3] != 2) ++central;
    const std::size_t fields = central + 46 + members[0].first.size() + 4;
    for (const std::size_t field : {fields, fields + 8, fields + 16}) {
        for (const std::uint64_t value : {std::uint64_t{1} << 40, ~std::uint64_t{0}, ~std::uint64_t{0} - 20}) {
            SCOPED_TRACE(std::to_string(field - fields) + " " + std::to_string(value));
            Bytes lying = zip64;
            for (int i = 0; i < 8; ++i) lying[field + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
            const auto read = zip::centralDirectory(lying);
            ASSERT_TRUE(read && read->size() == 2u);
            const zip::Member& first = (*read)[0];
            if (field == fields) EXPECT_EQ(first.uncompressedSize, value);
            else EXPECT_FALSE(first.dataOffset) << "a size or an offset past the end finds no data";
            EXPECT_FALSE(contentOf(lying, first));
            EXPECT_EQ(contentOf(lying, (*read)[1]), std::string("b"));
        }
    }
}

// The ZIP format's rule for a member name: UTF-8 when flagged so, else the old code page, CP437.
TEST(ZipArchive, aMemberNameIsUTF8WhenFlaggedAndCP437Otherwise) {
    // CP437's upper half, 0x80 to 0xFF in order, as the code page's own table gives it.
    std::string upperHalf;
    for (int byte = 0x80; byte <= 0xFF; ++byte) upperHalf.push_back(static_cast<char>(byte));
    const std::string cp437 =
        "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
        "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
    struct Case {
        const char* what;
        std::string stored;
        std::uint16_t flags;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"flagged UTF-8", "Pokémon Zip.gb", zip::utf8NameFlag, "Pokémon Zip.gb"},
        {"flagged, Japanese", "ポケモン.gb", zip::utf8NameFlag, "ポケモン.gb"},
        {"flagged but not UTF-8", "Pok\x82mon Zip.gb", zip::utf8NameFlag, std::nullopt},
        {"unflagged é (0x82)", "Pok\x82mon Zip.gb", 0, "Pokémon Zip.gb"},
        {"unflagged, other flags set", "\x8e\x99\x9a.nes", 0x0008, "ÄÖÜ.nes"},
        {"unflagged upper half", upperHalf, 0, cp437},
        {"unflagged ASCII", "ROMS/Game.NES", 0, "ROMS/Game.NES"},
        // Info-ZIP on Unix and macOS' Archive Utility write UTF-8 without the flag.
        {"unflagged but UTF-8", "Pokémon.gb", 0, "Pokémon.gb"},
        {"a NUL, unflagged", std::string("a\0b.gb", 6), 0, std::nullopt},
        {"a NUL, flagged", std::string("a\0b.gb", 6), zip::utf8NameFlag, std::nullopt},
        {"empty", "", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(zip::decodedMemberName(c.stored, c.flags), c.name) << c.what;
}

// The listing of a file gives each member's stored bytes with its flags, and so its decoded name.
TEST(ZipArchive, memberNamesOfAFileCarryTheirFlags) {
    testing::TempDir dir;
    const auto write = [&](const std::string& name, const Bytes& archive) {
        testing::write_file(dir / name, archive);
        return dir / name;
    };
    const auto old = zip::memberNamesOfFile(write("old.zip", testing::stored_zip({{"Pok\x82mon Zip.gb", "gb"}})));
    const auto flagged = zip::memberNamesOfFile(
        write("new.zip", testing::stored_zip_with_flags({{"Pokémon Zip.gb", "gb"}}, zip::utf8NameFlag)));
    ASSERT_TRUE(old && flagged);
    ASSERT_EQ(old->size(), 1u);
    ASSERT_EQ(flagged->size(), 1u);
    EXPECT_EQ((*old)[0].bytes, "Pok\x82mon Zip.gb");
    EXPECT_EQ((*old)[0].flags & zip::utf8NameFlag, 0);
    EXPECT_EQ((*flagged)[0].flags & zip::utf8NameFlag, zip::utf8NameFlag);
    EXPECT_EQ((*old)[0].decoded(), "Pokémon Zip.gb");
    EXPECT_EQ((*flagged)[0].decoded(), "Pokémon Zip.gb");

    const auto members = zip::centralDirectory(testing::stored_zip({{"Pok\x82mon Zip.gb", "gb"}}));
    ASSERT_TRUE(members && members->size() == 1u);
    EXPECT_EQ(members->front().name(), "Pokémon Zip.gb");
}

} // namespace
} // namespace vestari
