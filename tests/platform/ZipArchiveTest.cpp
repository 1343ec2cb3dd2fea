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
    EXPECT_FALSE(zip::centralDirectory(empty));
    EXPECT_FALSE(zip::readsAsArchive(empty));
    // A first local header that is not where the directory says.
    Bytes moved = archive;
    moved[0] = 'X';
    EXPECT_FALSE(zip::readsAsArchive(moved));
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
