/*
 * Checks that disk images are put in one natural order wherever they are listed. The first test
 * writes small media files and compares the store's list with the one the session uses, both
 * against the same expected names. The other two check the comparison beneath that order, and that
 * plain comparison of sort keys gives the same result, first on chosen pairs and then on generated
 * names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/model/MediaOrder.h"
#include "platform/NaturalOrder.h"
#include "StoreTestSupport.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

struct OrderCase {
    const char* what;
    std::vector<std::pair<std::string, int>> media; // relativePath, diskIndex, in stored order
    std::vector<std::string> expected;
};

} // namespace

// The store hands a game's media in the order the session numbers its disks: one order for both.
TEST_F(StoreTest, StoreMediaOrderIsTheSessionDiskOrder) {
    // Media are stored out of order except where the tie is the point. In the last row the names
    // differ right after "disk", where the characters sort by code: the dot before 2, and 2 before
    // the underscore.
    const std::vector<OrderCase> cases = {
        {"numbers by value", {{"disk10.hdm", 0}, {"disk2.hdm", 0}, {"disk1.hdm", 0}}, {"disk1.hdm", "disk2.hdm", "disk10.hdm"}},
        {"leading zeros", {{"disk010.hdm", 0}, {"disk9.hdm", 0}, {"disk002.hdm", 0}}, {"disk002.hdm", "disk9.hdm", "disk010.hdm"}},
        {"case is ignored", {{"Disk B.d88", 0}, {"disk a.d88", 0}, {"DISK C.d88", 0}}, {"disk a.d88", "Disk B.d88", "DISK C.d88"}},
        {"names that differ only in case keep their stored order",
         {{"disk3.hdm", 0}, {"DISK3.hdm", 0}, {"Disk3.hdm", 0}}, {"disk3.hdm", "DISK3.hdm", "Disk3.hdm"}},
        {"disk index first", {{"a.hdm", 2}, {"disk10.hdm", 1}, {"disk2.hdm", 1}}, {"disk2.hdm", "disk10.hdm", "a.hdm"}},
        {"digits against letters", {{"disk_b.hdm", 0}, {"disk2.hdm", 0}, {"disk.hdm", 0}}, {"disk.hdm", "disk2.hdm", "disk_b.hdm"}},
    };
    auto store = makeStore();
    for (const auto& c : cases) {
        ROMItem item = ROMItem::make("Set", ConsoleKind::pc98, "set.pc98/" + c.media.front().first, 1);
        for (const auto& [path, disk] : c.media) {
            write_file(roms() / "set.pc98" / path, std::string("d"));
            item.mediaFiles.push_back({path, "disk", std::nullopt, disk, std::nullopt});
        }
        std::vector<std::string> fromStore, fromSession;
        // The store returns full paths and the session relative ones; reduced to file names, the
        // two lists can be compared directly.
        for (const auto& url : store->mediaURLs(item)) fromStore.push_back(url.filename().string());
        for (const auto& media : sorted_media_files(item.mediaFiles)) fromSession.push_back(media.relativePath);
        EXPECT_EQ(fromStore, c.expected) << c.what;
        EXPECT_EQ(fromSession, c.expected) << c.what;
        // Names such as disk2.hdm recur, so each case starts without the files of the one before.
        std::filesystem::remove_all(roms() / "set.pc98");
    }
}

TEST(NaturalOrderTest, ComparesNumbersByValueAndLettersWithoutCase) {
    // The last number is the sign expected. The 20- and 21-digit values do not fit in 64 bits, so
    // digit runs cannot be compared by converting them to integers.
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"disk2", "disk10", -1}, {"disk10", "disk2", 1}, {"disk02", "disk2", 0}, {"Disk2", "disk2", 0},
        {"disk", "disk1", -1},   {"a9b", "a10a", -1},    {"0", "00", 0},         {"", "", 0},
        {"", "a", -1},           {"b", "A", 1},          {"99999999999999999999", "100000000000000000000", -1},
    };
    for (const auto& [a, b, sign] : cases) {
        const int r = natural_compare(a, b);
        EXPECT_EQ((r > 0) - (r < 0), sign) << a << " vs " << b;
        const int k = natural_sort_key(a).compare(natural_sort_key(b));
        EXPECT_EQ((k > 0) - (k < 0), sign) << "keys of " << a << " vs " << b;
    }
}

// The sort key must order every pair as the comparison does: names built from digits (zeros and long runs
// among them), letters of both cases, punctuation and UTF-8 bytes.
TEST(NaturalOrderTest, SortKeysOrderEveryPairAsTheComparisonDoes) {
    const std::vector<std::string> pieces = {"0", "00", "7", "09", "10", "123456789", "1234567890", "0000000001",
                                             "a", "A", "b", "Z", "-", " ", "_", "\xc3\xa9", "~"};
    // A fixed seed repeats the same names on each run, so a failing pair can be reproduced.
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    std::vector<std::string> names = {""};
    for (int n = 0; n < 600; ++n) {
        std::string name;
        const int parts = int(next() % 5);
        // The shift skips the low bits, which repeat after short cycles in this kind of generator.
        // Neighbouring pieces join: "00" and "7" make 007, and four ten-digit pieces make a run of
        // 40.
        for (int p = 0; p < parts; ++p) name += pieces[(next() >> 8) % pieces.size()];
        names.push_back(name);
    }
    // The 601 names give 361,201 pairs, both directions and each name with itself included; ASSERT
    // stops at the first mismatch instead of reporting thousands.
    for (const auto& a : names)
        for (const auto& b : names) {
            const int r = natural_compare(a, b);
            const int k = natural_sort_key(a).compare(natural_sort_key(b));
            ASSERT_EQ((r > 0) - (r < 0), (k > 0) - (k < 0)) << '"' << a << "\" vs \"" << b << '"';
        }
}
