// The host's paths and its block files.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/FileOperations.h"
#include "ringhost/CBlockFile.h"
#include "ringhost/TarnixHost.h"
#include "support/TestSupport.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// The second part is appended to the first with at most one separator between them, and an empty
// side yields the other side unchanged.
TEST(HostFilesTest, JoinPath) {
    struct Case {
        const char *a, *b, *joined;
    };
    // "a" with "" stays "a" and gains no trailing slash. A first part already ending in a slash or
    // a backslash is joined as it stands, so only "a" with "b" gets a slash inserted.
    const Case cases[] = {{"", "x", "x"}, {"a", "", "a"}, {"a/", "b", "a/b"}, {"a\\", "b", "a\\b"}, {"a", "b", "a/b"},
                          {"", "", ""}};
    for (const Case& c : cases) EXPECT_EQ(JoinPath(c.a, c.b), c.joined) << c.a << " + " << c.b;
}

TEST(HostFilesTest, UserDataRoot) {
    TempDir dir;
    const auto cwd = std::filesystem::current_path();
    // The working directory belongs to the whole process. It is moved so that relative paths land
    // in the temporary folder, and put back at the end so that later tests do not inherit it.
    std::filesystem::current_path(dir.path());
    {
        TarnixHost h;
        h.SetUserDataRoot("");
        EXPECT_EQ(std::filesystem::current_path(), dir.path()) << "an empty root changes nothing";
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
        // Slot 4 ends up as the digit of the extension. No game has been given to this host, so
        // nothing stands before the dot.
        h.saveSlot = 4;
        EXPECT_EQ(h.SaveStatePath(), "tarnix/Saves/.st4");
        EXPECT_EQ(h.NvramPathForGame(), "tarnix/NVRAM/.nv");

        // The root already ends in a slash, which is what lets the last check catch a second one.
        const std::string root = (dir / "user").string() + "/";
        h.SetUserDataRoot(root);
        EXPECT_TRUE(std::filesystem::is_directory(dir / "user" / "Saves"));
        EXPECT_EQ(std::filesystem::current_path(), dir / "user");
        EXPECT_EQ(h.SaveStatePath(), root + "Saves/.st4") << "no doubled separator";
    }
    std::filesystem::current_path(cwd);
}

TEST(HostFilesTest, BlockFileRoundTripAndBounds) {
    TempDir dir;
    const std::string path = (dir / "f.nv").string();
    CBlockFile out;
    out.Create(path, "Supermodel NVRAM State", "comment");
    const std::int32_t version = 0;
    out.Write(&version, 4);
    out.WriteString("scud");
    out.NewBlock("93C46", "");
    out.Write(std::vector<std::uint8_t>(166, 7).data(), 166);
    ASSERT_TRUE(out.Close());

    CBlockFile in;
    ASSERT_TRUE(in.Load(path));
    ASSERT_TRUE(in.FindBlock("Supermodel NVRAM State"));
    std::int32_t v = -1;
    std::string name;
    EXPECT_TRUE(in.Read(&v, 4));
    EXPECT_TRUE(in.ReadString(name));
    EXPECT_EQ(name, "scud");
    // The block held 4 bytes and one string, both now consumed. The file goes on with the next
    // block, but reads stop at the current one.
    EXPECT_FALSE(in.Read(&v, 1)) << "nothing past the block's end";
    ASSERT_TRUE(in.FindBlock("93C46"));
    std::vector<std::uint8_t> eeprom(167);
    // A read that is too long fails without moving the position, so the following read of 166
    // bytes still gets the whole block.
    EXPECT_FALSE(in.Read(eeprom.data(), 167));
    EXPECT_TRUE(in.Read(eeprom.data(), 166));
    EXPECT_FALSE(in.FindBlock("Backup RAM"));

    // Damaged files are refused whole.
    const Bytes good = read_file(path);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes longer = good;
    // Byte 0 belongs to the first block's length and bytes 4 and 5 to the length of its name, so
    // each edit makes one size overrun what holds it.
    longer[0] = 0xFF;
    Bytes badName = good;
    badName[4] = 0xFF;
    badName[5] = 0xFF;
    const Case cases[] = {{"cut short", Bytes(good.begin(), good.end() - 10)},
                          {"a block longer than the file", longer},
                          {"a name longer than its block", badName},
                          {"a header cut short", Bytes(good.begin(), good.begin() + 8)}};
    for (const Case& c : cases) {
        write_file(path, c.bytes);
        EXPECT_FALSE(CBlockFile().Load(path)) << c.what;
    }
}

// A write that does not complete leaves the file as it was, never a torn one.
TEST(HostFilesTest, BlockFileReplacesAtomically) {
    TempDir dir;
    const std::string path = (dir / "f.st0").string();
    // The file operations are a parameter so that the same writing code runs once for real and
    // once with a fault. Close reports whether the file was replaced.
    auto write = [&](FileOperations& files, std::uint8_t fill) {
        CBlockFile out(&files);
        out.Create(path, "Supermodel Save State", "");
        out.Write(std::vector<std::uint8_t>(1000, fill).data(), 1000);
        return out.Close();
    };
    ASSERT_TRUE(write(FileOperations::real(), 1));
    const Bytes before = read_file(path);
    FaultInjectingFileOperations faults;
    faults.failNext("writeFileAtomically");
    EXPECT_FALSE(write(faults, 2));
    EXPECT_EQ(read_file(path), before);
    // One call means the failed write was not retried.
    EXPECT_EQ(faults.callCount("writeFileAtomically"), 1u);
}

} // namespace
