#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/ZipArchive.h"
#include "support/TestSupport.h"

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

TEST(ZipArchive, rawWritesCopyTheCompressedBytesUnderNewNames) {
    testing::TempDir dir;
    std::string text;
    for (int i = 0; i < 3000; ++i) text += std::to_string(i * 7919 % 1000);
    const Bytes source = makeZip((dir / "s.zip").string(), {{"sound.bin", text, true}, {"prog.u1", "prog", false}});
    auto raw = zip::rawMembers(source);
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->size(), 2u);
    const std::string target = (dir / "t.zip").string();
    ASSERT_EQ(zip::writeRawArchive(target, {&(*raw)[0], &(*raw)[1], &(*raw)[0]}, {"", "", "sound.u32"}),
              zip::WriteResult::written);
    auto written = zip::rawMembers(readAll(target));
    ASSERT_TRUE(written);
    ASSERT_EQ(written->size(), 3u);
    EXPECT_EQ((*written)[2].member.storedName, "sound.u32");
    for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ((*written)[i].data, (*raw)[0].data) << i; // the deflated bytes themselves
        EXPECT_EQ((*written)[i].member.crc, (*raw)[0].member.crc);
        EXPECT_EQ((*written)[i].member.method, Z_DEFLATED);
        EXPECT_EQ((*written)[i].member.uncompressedSize, text.size());
    }
    EXPECT_EQ((*written)[1].data, Bytes({'p', 'r', 'o', 'g'}));
    EXPECT_EQ(zip::writeRawArchive((dir / "none" / "t.zip").string(), {&(*raw)[0]}, {}),
              zip::WriteResult::cannotCreate);
}

} // namespace
} // namespace vestari
