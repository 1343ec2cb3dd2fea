/*
 * Loads small byte arrays through the mGBA bridge into a fake core and checks what reached it: the
 * file name built from the extension, the bytes, and the refusal of empty data.
 */
#include <gtest/gtest.h>

#include "LibretroTestSupport.h"
#include "cores/MGBALibretroCore.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

TEST(MGBALibretroCoreFakeTest, ExtensionTravelsInTheMadeUpName) {
    const auto path = fake_core_path("bridges", "mgba");
    FakeCore fake(path);
    MGBALibretroCore bridge(path);
    // Resetting after the bridge is built clears the records of its start-up, so the device calls
    // counted below belong to the loads.
    fake.reset();
    // The core reports a sample rate of 0, and the bridge is expected to answer 48000 in its
    // place.
    fake.setAVInfo(160, 144, 59.7, 0);
    // The extension is lower-cased, and an empty or omitted one falls back to gba.
    for (auto [ext, name] : {std::pair{"GBC", "Vestari.gbc"}, {"", "Vestari.gba"}, {"gb", "Vestari.gb"}}) {
        bridge.loadROMData(Bytes{1, 2, 3}, ext);
        EXPECT_STREQ(fake.lastPath(), name);
        EXPECT_EQ(fake.loadedData(), (Bytes{1, 2, 3}));
    }
    bridge.loadROMData(Bytes{4});
    EXPECT_STREQ(fake.lastPath(), "Vestari.gba");
    EXPECT_EQ(bridge.sampleRate(), 48000.0);
    EXPECT_EQ(bridge.videoWidth(), 160);
    EXPECT_EQ(fake.deviceCalls().size(), 0u); // only init chose the pad
    try {
        bridge.loadROMData({}, "gba");
        FAIL();
    } catch (const DomainError& e) {
        EXPECT_EQ(e.domain(), "Vestari.MGBACore");
        EXPECT_EQ(e.description(), "Empty mGBA ROM data.");
    }
}

} // namespace
