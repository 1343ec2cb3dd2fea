/*
 * Checks the NVRAM block files that Model 3 games start from, for linked sessions and for solo
 * play. player_file builds a small input by appending blocks; the tests store such files below a
 * TempDir, call prepare and read back what it leaves on disk. Offsets come from
 * eepromRegisterRange or are written as 115 and 107, where the 128 register bytes begin in the
 * generated von2o and daytona2 files. The player's own file and the legacy file must read back
 * unchanged after prepare.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "model3/Model3HostError.h"
#include "model3/Model3NVRAM.h"
#include "model3/Model3SoloNVRAMStoreError.h"
#include "platform/FileOperations.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

namespace fs = std::filesystem;
namespace block = Model3NVRAMBlockFile;

// Expected register image as hex text; two digits make one byte, so the 128 bytes compared at
// offset 115 need 256 digits.
const char* von2oMaster =
    "334d455341472d0419a34101020001050101010101010b000000a00c05009004000200000000050500050100010100010000000000000000"
    "000000000000000000000000000002007f00c8ce0000200000251200000012007f00c8ce3800c03f0019120000000b0000000b0033004826"
    "470000000000e0057f00e8ce15003406";

// A player's file: a state block, a "93C46" block of `eepromBytes` data bytes, non-zero backup RAM.
Bytes player_file(std::size_t eepromBytes = 166, std::uint32_t nameLengthOverride = 0) {
    Bytes out;
    block::appendBlock("Supermodel NVRAM State", "player", Bytes{0, 0, 0, 0, 'x', 0}, out);
    // Only the state block has been appended so far, so index 4 falls in its header.
    // nameLengthOverride works as a switch: whichever non-zero value is passed, the byte becomes
    // 0.
    if (nameLengthOverride) out[4] = 0;
    Bytes eeprom(eepromBytes);
    // Cycles through 0xA0 to 0xAF, so byte 17 is 0xA1. A small value such as 0x02 found later in
    // the registers therefore cannot have come from this block.
    for (std::size_t i = 0; i < eeprom.size(); ++i) eeprom[i] = static_cast<std::uint8_t>(0xA0 + i % 16);
    block::appendBlock("93C46", "", eeprom, out);
    block::appendBlock("Backup RAM", "", Bytes(4096, 0x5A), out);
    return out;
}

Bytes range_of(const Bytes& bytes, std::size_t from, std::size_t count) {
    // Callers keep from + count within bytes; the iterator arithmetic has no bounds check of its
    // own.
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

TEST(Model3NVRAMBlockFile, HexDecoding) {
    EXPECT_EQ(block::dataFromHex(""), Bytes{});
    EXPECT_EQ(block::dataFromHex("aBcD"), (Bytes{0xAB, 0xCD}));
    // Digits must come in pairs and each must be a hex digit. The sign in "+1" gets its own case
    // because number parsers such as strtol accept it, while here it must fail the decode.
    EXPECT_EQ(block::dataFromHex("abc"), std::nullopt);
    EXPECT_EQ(block::dataFromHex("zz"), std::nullopt);
    EXPECT_EQ(block::dataFromHex("+1"), std::nullopt);
}

TEST(Model3NVRAMBlockFile, RegisterRangeRefusesMalformedBlocks) {
    auto range = block::eepromRegisterRange(player_file());
    // Stops the test when no range is found, since the next line dereferences it. In the pair,
    // first is the offset of the registers within the file and second is their length.
    ASSERT_TRUE(range);
    EXPECT_EQ(range->second, 128u);
    EXPECT_EQ(block::eepromRegisterRange(player_file(100)), std::nullopt);     // short "93C46"
    EXPECT_EQ(block::eepromRegisterRange(player_file(166, 1)), std::nullopt);  // name length 0
    Bytes wrapping = player_file();
    // With all four bytes 0xFF the total reads as 0xFFFFFFFF in either byte order. In 32-bit
    // arithmetic adding 1 gives 0, so a bounds check on such a sum could wrongly pass.
    wrapping[0] = wrapping[1] = wrapping[2] = wrapping[3] = 0xFF; // a total that would wrap 32 bits
    EXPECT_EQ(block::eepromRegisterRange(wrapping), std::nullopt);
}

// Keeps the two sides of a link session apart: prepare reads the player's file below player and
// writes the session directory below home.
class Model3LinkSessionNVRAMTest : public ::testing::Test {
protected:
    testing::ScopedHome home;
    testing::TempDir player;
    fs::path playerFile(const std::string& name) { return player.path() / "NVRAM" / (name + ".nv"); }
};

TEST_F(Model3LinkSessionNVRAMTest, Von2oMasterWithoutPlayerFileIsCanonical) {
    // Role 1 yields the master name and role 2 the slave name. With no von2o.nv below player,
    // prepare generates the file instead of copying one.
    auto prepared = Model3LinkSessionNVRAM::prepare("von2o", 1, std::nullopt, player.path(), FileOperations::real());
    EXPECT_EQ(prepared.diagnosticName, "von2o-master");
    EXPECT_EQ(prepared.userDataURL.parent_path(), home.path() / ".cache" / "Vestari" / "Model3LinkSessions");
    const Bytes file = testing::read_file(prepared.userDataURL / "NVRAM" / "von2o.nv");
    EXPECT_EQ(file.size(), 131397u);
    EXPECT_EQ(range_of(file, 115, 128), *block::dataFromHex(von2oMaster));
    // Index 280 lies past the 128 registers, so this covers a byte that the comparison above does
    // not reach.
    EXPECT_EQ(file[115 + 128 + 37], 0x01);
}

TEST_F(Model3LinkSessionNVRAMTest, SpikeoutSlaveReplacesOnlyTheRegistersOfThePlayersFile) {
    const Bytes original = player_file();
    testing::write_file(playerFile("spikeout"), original);
    auto prepared = Model3LinkSessionNVRAM::prepare("spikeout", 2, std::nullopt, player.path(), FileOperations::real());
    EXPECT_EQ(prepared.diagnosticName, "spikeout-slave");
    const Bytes session = testing::read_file(prepared.userDataURL / "NVRAM" / "spikeout.nv");
    const auto range = *block::eepromRegisterRange(original);
    ASSERT_EQ(session.size(), original.size());
    // Walks the whole file and demands equality outside the register window. The size assertion
    // before it keeps the index valid for both buffers.
    for (std::size_t i = 0; i < session.size(); ++i) {
        if (i < range.first || i >= range.first + 128) {
            ASSERT_EQ(session[i], original[i]) << i;
        }
    }
    EXPECT_NE(range_of(session, range.first, 128), range_of(original, range.first, 128));
    // The fixture's block holds only 0xA0 to 0xAF, so 0x02 here proves that the slave registers
    // were written.
    EXPECT_EQ(session[range.first + 31], 0x02);
    EXPECT_EQ(testing::read_file(playerFile("spikeout")), original);
}

TEST_F(Model3LinkSessionNVRAMTest, IsolatedCopiesAndNames) {
    testing::write_file(playerFile("von2o"), player_file());
    // A role name takes precedence over the role number in the diagnostic name. As a relay, von2o
    // gets a plain copy of the player's file and not the master registers; scud has no player
    // file, so its NVRAM directory exists but stays empty.
    const struct {
        const char* name;
        int role;
        std::optional<std::string> roleName;
        const char* expected;
    } cases[] = {{"von2o", 0, "relay", "von2o-isolated-relay"},
                 {"scud", 2, std::nullopt, "scud-isolated-slave"},
                 {"scud", 1, std::nullopt, "scud-isolated-master"}};
    // Each copy is inspected before the next prepare, which empties the shared session root.
    for (const auto& c : cases) {
        auto prepared = Model3LinkSessionNVRAM::prepare(c.name, c.role, c.roleName, player.path(), FileOperations::real());
        EXPECT_EQ(prepared.diagnosticName, c.expected);
        const fs::path copy = prepared.userDataURL / "NVRAM" / (std::string(c.name) + ".nv");
        if (std::string(c.name) == "von2o") {
            EXPECT_EQ(testing::read_file(copy), player_file());
        } else {
            EXPECT_TRUE(fs::is_empty(prepared.userDataURL / "NVRAM"));
        }
    }
}

TEST_F(Model3LinkSessionNVRAMTest, IncompatiblePlayerFilesFailAndStayAsTheyWere) {
    // The first file has 100 data bytes where 128 registers are needed; the second has a state
    // block with name length 0.
    for (const Bytes& bad : {player_file(100), player_file(166, 1)}) {
        testing::write_file(playerFile("von2o"), bad);
        try {
            Model3LinkSessionNVRAM::prepare("von2o", 1, std::nullopt, player.path(), FileOperations::real());
            // Reached only if prepare returns without throwing. ADD_FAILURE records the failure
            // and lets the loop go on.
            ADD_FAILURE();
        } catch (const Model3HostError& e) {
            EXPECT_EQ(e.kind(), Model3HostError::Kind::launchFailed);
            EXPECT_EQ(e.description(), "The existing von2o NVRAM is not a compatible Model 3 block file.");
        }
        EXPECT_EQ(testing::read_file(playerFile("von2o")), bad);
    }
}

TEST_F(Model3LinkSessionNVRAMTest, EachPreparationEmptiesTheRootEvenWhenAnEntryStays) {
    auto first = Model3LinkSessionNVRAM::prepare("scud", 1, std::nullopt, player.path(), FileOperations::real());
    const fs::path root = first.userDataURL.parent_path();
    // Planted after the first preparation, so only the second one meets an entry that it cannot
    // remove.
    testing::write_file(root / "stuck", std::string("x"));
    FaultInjectingFileOperations files;
    files.failAlways("removeItem", root / "stuck");
    auto second = Model3LinkSessionNVRAM::prepare("scud", 1, std::nullopt, player.path(), files);
    // The two session paths must differ, as the first is gone while the second exists. A caller
    // cannot keep using an earlier userDataURL after another prepare.
    EXPECT_FALSE(fs::exists(first.userDataURL));
    EXPECT_TRUE(fs::exists(root / "stuck"));
    EXPECT_TRUE(fs::exists(second.userDataURL));
}

// legacyFile has to name the same "Model3Host" directory that the prepare helper passes on, or the
// store would look elsewhere for the old file.
class Model3SoloNVRAMStoreTest : public ::testing::Test {
protected:
    testing::TempDir support;
    fs::path soloFile(const std::string& name) { return support.path() / "Model3Modes" / "Solo" / "NVRAM" / (name + ".nv"); }
    fs::path legacyFile(const std::string& name) { return support.path() / "Model3Host" / "NVRAM" / (name + ".nv"); }
    std::optional<Model3SoloNVRAMStore::PreparedProfile> prepare(const std::string& name) {
        return Model3SoloNVRAMStore::prepare(name, support.path(), "Model3Host", std::nullopt, FileOperations::real());
    }
};

TEST_F(Model3SoloNVRAMStoreTest, FreshDaytona2) {
    auto prepared = prepare("daytona2");
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->userDataURL, support.path() / "Model3Modes" / "Solo");
    EXPECT_EQ(prepared->diagnosticName, "daytona2-single-persistent");
    const Bytes file = testing::read_file(soloFile("daytona2"));
    EXPECT_EQ(file.size(), 131397u);
    EXPECT_EQ(*block::eepromRegisterRange(file), std::make_pair(std::size_t{107}, std::size_t{128}));
    EXPECT_EQ(file[107 + 12], 0x07);
    // A game without a solo profile gives nullopt and not an error. The next check shows that
    // looking for a legacy file does not create its directory.
    EXPECT_EQ(prepare("von2o"), std::nullopt);
    EXPECT_FALSE(fs::exists(support.path() / "Model3Host"));
}

TEST_F(Model3SoloNVRAMStoreTest, IdentityDecidesWhetherTheFileIsRewritten) {
    prepare("daytona2");
    Bytes file = testing::read_file(soloFile("daytona2"));
    file[107 + 40] ^= 0xFF;        // a player setting outside the identity bytes
    file[107 + 128 + 200] = 0x33; // backup RAM
    testing::write_file(soloFile("daytona2"), file);
    // Taken after the test's own write, so an equal timestamp later means that prepare did not
    // write the file, not even with the same bytes.
    const auto before = fs::last_write_time(soloFile("daytona2"));
    prepare("daytona2");
    EXPECT_EQ(fs::last_write_time(soloFile("daytona2")), before);
    EXPECT_EQ(testing::read_file(soloFile("daytona2")), file);

    Bytes changed = file;
    // Byte 88 belongs to the identity while byte 40 does not. Flipping one bit here makes prepare
    // replace all 128 registers, which also undoes the change at byte 40.
    changed[107 + 88] ^= 0x01;
    testing::write_file(soloFile("daytona2"), changed);
    prepare("daytona2");
    const Bytes restored = testing::read_file(soloFile("daytona2"));
    EXPECT_EQ(restored[107 + 88], file[107 + 88]);
    EXPECT_NE(restored[107 + 40], file[107 + 40]); // the whole image came back
    // 235 is 107 + 128, the first byte after the registers. From there on the file must survive
    // the repair, including the 0x33 stored at 435.
    EXPECT_EQ(range_of(restored, 107 + 128, restored.size() - 235), range_of(file, 107 + 128, file.size() - 235));
}

TEST_F(Model3SoloNVRAMStoreTest, LegacyFileIsCopiedOnceAndNeverChanged) {
    auto fresh = Model3NVRAMBlockFile::canonicalNVRAM("dayto2pe", Bytes(128, 0), "legacy", "", "");
    const std::size_t at = block::eepromRegisterRange(fresh)->first;
    // Bytes 12 and 70 become 7, and bytes 14 and 72 become 7 - 6 = 1. On an otherwise zero image
    // these four values satisfy the identity check for dayto2pe.
    for (std::size_t p : {12, 14, 70, 72}) fresh[at + p] = 0x07 - (p == 14 || p == 72) * 6;
    testing::write_file(legacyFile("dayto2pe"), fresh);
    prepare("dayto2pe");
    EXPECT_EQ(testing::read_file(soloFile("dayto2pe")), fresh); // identity held: a byte-for-byte copy
    // A file whose registers eepromRegisterRange refuses now takes the legacy place, and the next
    // prepare must still return normally.
    testing::write_file(legacyFile("dayto2pe"), player_file(100));
    prepare("dayto2pe"); // the solo file wins; the broken legacy file is not read
    EXPECT_EQ(testing::read_file(legacyFile("dayto2pe")), player_file(100));
}

TEST_F(Model3SoloNVRAMStoreTest, MalformedSoloFileIsIncompatible) {
    // A malformed solo file raises an error that names it; it is not quietly replaced with a fresh
    // one.
    testing::write_file(soloFile("daytona2"), player_file(166, 1));
    try {
        prepare("daytona2");
        ADD_FAILURE();
    } catch (const Model3SoloNVRAMStoreError& e) {
        EXPECT_EQ(e.description(), "The existing Model 3 NVRAM is incompatible: daytona2.nv");
    }
}

} // namespace
} // namespace vestari
