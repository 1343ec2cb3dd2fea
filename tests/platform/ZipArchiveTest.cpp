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

} // namespace
} // namespace vestari
