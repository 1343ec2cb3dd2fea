/*
 * Calls the host's OSD functions directly, with no machine running: files, directory listings,
 * memory blocks, and the small path, text and identity queries. Output arguments are often seeded
 * with a marker value first, so that a check can tell a written result from an untouched one. The
 * tests share no objects; the one thing that reaches beyond a test is the process's working
 * directory, which the file test changes and puts back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "mame-host/MAMEOSDLayer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace vestari::mame;
using vestari::testing::TempDir;

// One file goes through its whole life here, and each step relies on the one before: refused
// opens, creation, a write of five bytes, reads, truncation and a refused removal. A returned
// error converts to true, so EXPECT_TRUE around an open asks for a failure and ASSERT_FALSE for a
// success.
TEST(MAMEOSDLayer, filesOpenByMAMEsFlags) {
    TempDir dir;
    const fs::path previous = fs::current_path();
    // The names below are relative, so they land in the temporary folder only while it is the
    // working directory. That setting belongs to the whole process, hence the restore at the end.
    fs::current_path(dir.path());
    std::unique_ptr<vestari_osd_file> file;
    // Starts at 99 so that the 0 after the refused open proves the function wrote it.
    std::uint64_t size = 99;
    EXPECT_EQ(osd_file_open("x", 0, file, size), std::errc::invalid_argument);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(osd_file_open("a/b/c.nv", OPEN_FLAG_CREATE, file, size));
    ASSERT_FALSE(osd_file_open("a/b/c.nv", OPEN_FLAG_WRITE | OPEN_FLAG_CREATE | OPEN_FLAG_CREATE_PATHS, file, size));
    std::uint32_t actual = 0;
    ASSERT_FALSE(file->write("hello", 0, 5, actual));
    EXPECT_EQ(actual, 5u);
    file.reset();
    ASSERT_FALSE(osd_file_open("a/b/c.nv", OPEN_FLAG_READ, file, size));
    EXPECT_EQ(size, 5u);
    char buffer[8] = {};
    // Eight bytes are asked for from offset 1 of a five-byte file: 5 - 1 = 4 arrive, and the short
    // read is no error. The zeroed buffer supplies the terminator that the string comparison
    // needs.
    EXPECT_FALSE(file->read(buffer, 1, 8, actual));
    EXPECT_EQ(actual, 4u);
    EXPECT_STREQ(buffer, "ello");
    // An offset past the end also succeeds, with a count of 0.
    EXPECT_FALSE(file->read(buffer, 100, 8, actual));
    EXPECT_EQ(actual, 0u);
    file.reset();
    // Opening for writing with the create flag empties the existing file, so its size goes from 5
    // to 0.
    ASSERT_FALSE(osd_file_open("a/b/c.nv", OPEN_FLAG_READ | OPEN_FLAG_WRITE | OPEN_FLAG_CREATE, file, size));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(osd_file_remove("a/b/c.nv"), std::errc::operation_not_permitted);
    EXPECT_TRUE(fs::exists("a/b/c.nv"));
    EXPECT_EQ(osd_file_openpty(), std::errc::not_supported);
    fs::current_path(previous);
}

TEST(MAMEOSDLayer, directoryListingsSkipDotsAndStopAtADanglingLink) {
    TempDir dir;
    vestari::testing::write_file(dir / "one.zip", std::string("1234"));
    fs::create_directory(dir / "sub");
    auto listing = vestari_directory::open(dir.path().string());
    ASSERT_NE(listing, nullptr);
    // Directory order is not defined, so the entries are gathered by name. A count of 2 shows that
    // the dot entries were left out.
    std::map<std::string, osd_directory_entry::entry_type> seen;
    while (const auto* entry = listing->read()) seen[entry->name] = entry->type;
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.at("one.zip"), osd_directory_entry::entry_type::file);
    EXPECT_EQ(seen.at("sub"), osd_directory_entry::entry_type::dir);
    EXPECT_EQ(vestari_directory::open((dir / "none").string()), nullptr);

    TempDir only;
    fs::create_symlink("gone", only / "dangling");
    auto dangling = vestari_directory::open(only.path().string());
    // A dangling link gives the same null that ends a normal listing, so a caller cannot tell the
    // two apart.
    EXPECT_EQ(dangling->read(), nullptr);
    auto stat = osd_stat((dir / "one.zip").string());
    ASSERT_NE(stat, nullptr);
    // osd_stat gives back the full path it was asked for, while a listing gives bare names.
    EXPECT_EQ(stat->name, (dir / "one.zip").string());
    EXPECT_EQ(stat->size, 4u);
}

TEST(MAMEOSDLayer, memoryIsZeroedWholePagesAndNeverExecutable) {
    std::size_t size = 0, page = 0;
    // Each requested size is rounded up to whole pages of 16384 bytes before they are added: 1
    // takes one page, 16385 takes two, and 3 * 16384 = 49152.
    void* block = virtual_memory_do_alloc({1, 16385}, size, page);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 49152u);
    EXPECT_EQ(page, 16384u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16384, 0u);
    const auto* bytes = static_cast<const unsigned char*>(block);
    EXPECT_TRUE(std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; }));
    EXPECT_TRUE(virtual_memory_do_set_access(block, size, 1 | 2));
    // A mask containing 4, the execute bit, is refused, where read and write together were
    // granted.
    EXPECT_FALSE(virtual_memory_do_set_access(block, size, 1 | 4));
    virtual_memory_do_free(block, size);
    size = 7;
    // An empty request returns null and leaves the size argument as it was, here the marker 7.
    EXPECT_EQ(virtual_memory_do_alloc({}, size, page), nullptr);
    EXPECT_EQ(size, 7u);
}

TEST(MAMEOSDLayer, pathsAndNamesAreTakenAsGiven) {
    EXPECT_FALSE(osd_is_absolute_path(""));
    EXPECT_TRUE(osd_is_absolute_path("/x"));
    std::string full;
    // The call reports success but resolves nothing: the relative path and its dots come back
    // unchanged.
    EXPECT_FALSE(osd_get_full_path(full, "roms/../x"));
    EXPECT_EQ(full, "roms/../x");
    EXPECT_EQ(osd_subst_env("$HOME/x"), "$HOME/x");
    char32_t c = 0;
    // One byte becomes the code point of the same value. Read as UTF-8, 0xE9 would open a
    // three-byte sequence and could not stand alone.
    EXPECT_EQ(osd_uchar_from_osdchar(&c, "\xE9", 1), 1);
    EXPECT_EQ(c, char32_t(0xE9));
    EXPECT_EQ(osd_get_cache_line_size(), 64u);
    EXPECT_EQ(osd_getpid(), int(::getpid()));
    EXPECT_STREQ(emulator_info::get_appname(), "Vestari MAME");
    EXPECT_STREQ(emulator_info::get_build_version(), "mame0287-vestari");
}
