// The Genesis Plus GX bridge's file handling, pad choice and errors, against the fake core.
#include <gtest/gtest.h>

#include "LibretroTestSupport.h"
#include "cores/GenesisPlusGXLibretroCore.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

// fake and bridge open the same library file, so what a test scripts through fake is what bridge
// meets. path must be declared before both, since their constructors use it. The reset in the body
// drops the calls made while the bridge was built.
class GenesisPlusGXLibretroCoreTest : public ::testing::Test {
protected:
    GenesisPlusGXLibretroCoreTest() : fake(path), bridge(path) {
        fake.reset();
        fake.setAVInfo(320, 224, 59.92, 52000);
    }
    std::filesystem::path path = fake_core_path("bridges", "genesis_plus_gx");
    FakeCore fake;
    GenesisPlusGXLibretroCore bridge;
    TempDir dir;
    std::filesystem::path runtime = LibretroHomeEnvironment::vestariFolder() / "Genesis Plus GX" / "Runtime";
};

TEST_F(GenesisPlusGXLibretroCoreTest, ChoosesTheFileAndPadTheCoreGets) {
    const Bytes rom{0x10, 0x20, 0x30, 0x40};
    write_file(dir / "Sonic.SMD", rom);
    write_file(dir / "Sonic.MD", rom);
    write_file(dir / "Sonic.bin", rom);
    struct Case {
        std::string filePath, extension;
        std::string expectedPath; // empty: the game's own file
        unsigned device;
    };
    // A game's own file is handed over if it exists and its extension matches the wanted one;
    // otherwise the bytes go to a copy in the runtime folder named after that extension. Sonic.SMD
    // with "md" is copied, missing.sms is copied because nothing is on disk, and an empty
    // extension counts as "md".
    const Case cases[] = {
        {(dir / "Sonic.MD").string(), "md", "", 513}, // extensions compare in lower case
        {(dir / "Sonic.SMD").string(), "md", "Vestari-GenesisPlusGX.md", 513},
        {(dir / "Sonic.SMD").string(), "SMD", "", 1}, // only "md" gets the six-button pad
        {(dir / "Sonic.bin").string(), "md", "Vestari-GenesisPlusGX.md", 513},
        {"", "gg", "Vestari-GenesisPlusGX.gg", 1},
        {(dir / "missing.sms").string(), "sms", "Vestari-GenesisPlusGX.sms", 1},
        {"", "", "Vestari-GenesisPlusGX.md", 513},
    };
    for (const Case& c : cases) {
        // reset clears the script along with the records, so the picture and sound figures are set
        // again.
        fake.reset();
        fake.setAVInfo(320, 224, 59.92, 52000);
        bridge.loadROMData(rom, c.filePath, c.extension);
        const std::string given = fake.lastPath();
        if (c.expectedPath.empty()) {
            EXPECT_EQ(given, c.filePath);
            EXPECT_TRUE(bridge.temporaryROMPath().empty());
        } else {
            EXPECT_EQ(std::filesystem::path(given), runtime / c.expectedPath) << c.filePath << " " << c.extension;
            // A path is reported here only while a copy is in use; with the game's own file it is
            // empty.
            EXPECT_EQ(bridge.temporaryROMPath(), given);
            EXPECT_EQ(read_file(given), rom);
        }
        EXPECT_EQ(fake.loadedData(), rom);
        ASSERT_FALSE(fake.deviceCalls().empty());
        // The last call decides which pad stays plugged in; port 0 is player one.
        EXPECT_EQ(fake.deviceCalls().back(), (std::pair<unsigned, unsigned>{0, c.device})) << c.extension;
    }
    EXPECT_DOUBLE_EQ(bridge.frameRate(), 59.92);
    EXPECT_EQ(bridge.sampleRate(), 52000);
    // Two-argument form: the extension comes from the path, "md" without one.
    bridge.loadROMData(rom, (dir / "Sonic.bin").string());
    EXPECT_EQ(std::filesystem::path(fake.lastPath()), dir / "Sonic.bin");
    bridge.loadROMData(rom);
    EXPECT_EQ(std::filesystem::path(fake.lastPath()), runtime / "Vestari-GenesisPlusGX.md");
}

TEST_F(GenesisPlusGXLibretroCoreTest, RefusalsReportTheirCodes) {
    try {
        // Empty data is refused before the core is asked, which the load count of zero below
        // confirms.
        bridge.loadROMData({}, "", "md");
        FAIL();
    } catch (const DomainError& e) {
        EXPECT_EQ(e.domain(), "Vestari.GenesisPlusGXCore");
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.description(), "Empty Genesis Plus GX ROM data.");
    }
    EXPECT_EQ(fake.count("load"), 0);
    // Now the core itself says no, which has its own code, 2.
    fake.setLoadResult(false);
    try {
        bridge.loadROMData(Bytes{1, 2}, "", "md");
        FAIL();
    } catch (const DomainError& e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_EQ(e.description(), "Genesis Plus GX failed to load this ROM.");
    }
    EXPECT_FALSE(bridge.isLoaded());
    EXPECT_TRUE(fake.deviceCalls().empty()); // no pad chosen for a refused game
}

} // namespace
