/*
 * Pins down what a core gets from the base class when it overrides only the required operations,
 * and the value types around it: error texts and drive numbering. Save states fail with an error
 * by default, while the other optional calls quietly do nothing.
 */
#include <gtest/gtest.h>

#include "ScriptedCore.h"
#include "session/EmulatorCore.h"
#include "session/NESCoreError.h"
#include "session/RemovableMediaDrive.h"

using namespace vestari;

namespace {

// A core that provides nothing beyond the required operations.
class BareCore final : public EmulatorCore {
public:
    ConsoleKind console() const override { return ConsoleKind::nes; }
    double audioSampleRate() const override { return 44100; }
    double nominalFrameRate() const override { return 60; }
    // Nothing is stored, and the test never calls this, so the defaults are seen on a core without
    // a game.
    void load(const Bytes&, const std::optional<std::filesystem::path>&) override {}
    EmulatorFrame stepFrame() override { return EmulatorFrame::blank(); }
};

} // namespace

TEST(EmulatorCoreTest, DefaultsOfTheContract) {
    BareCore core;
    try {
        core.serializeState();
        // Without this line a call that returned normally would skip the handler and pass
        // unnoticed.
        FAIL() << "serializeState should throw";
    } catch (const NESCoreError& error) {
        EXPECT_EQ(error.kind(), NESCoreError::Kind::invalidSaveState);
        EXPECT_EQ(error.description(), "Save state does not match the loaded NES cartridge.");
    }
    EXPECT_THROW(core.restoreState(Bytes{1, 2}), NESCoreError);
    // An empty result means there is no battery memory; the session then writes no save.
    EXPECT_TRUE(core.saveRAMData().empty());
    // Media calls are accepted and ignored, so a caller need not ask first whether the core has
    // drives.
    EXPECT_NO_THROW(core.configureRemovableMedia({"/a.fdi", "/b.fdi"}));
    EXPECT_NO_THROW(core.selectRemovableMedia(1, RemovableMediaDrive::fdd2));
    EXPECT_NO_THROW(core.reset());
    EXPECT_NO_THROW(core.shutdown());
}

TEST(EmulatorCoreTest, ErrorDescriptions) {
    auto error = NESCoreError::unsupportedFormat("Missing PS1 disc image path.");
    // The error keeps the bare text and adds the prefix only in its description, so callers can
    // use either form.
    EXPECT_EQ(error.description(), "Unsupported ROM format: Missing PS1 disc image path.");
    EXPECT_STREQ(error.what(), "Unsupported ROM format: Missing PS1 disc image path.");
    EXPECT_EQ(error.text(), "Missing PS1 disc image path.");
    // Two separately built errors compare equal by value.
    EXPECT_EQ(NESCoreError::invalidSaveState(), NESCoreError::invalidSaveState());
}

TEST(EmulatorCoreTest, RemovableMediaDrive) {
    using namespace removable_media_drive;
    EXPECT_EQ(fromRawValue(0), RemovableMediaDrive::fdd1);
    EXPECT_EQ(fromRawValue(1), RemovableMediaDrive::fdd2);
    // The raw values are 0 and 1; one past the end and a negative number both give an empty
    // optional instead of a wrong drive.
    EXPECT_EQ(fromRawValue(2), std::nullopt);
    EXPECT_EQ(fromRawValue(-1), std::nullopt);
    EXPECT_EQ(label(RemovableMediaDrive::fdd1), "FDD1");
    EXPECT_EQ(label(RemovableMediaDrive::fdd2), "FDD2");
    EXPECT_EQ(allCases()[0], RemovableMediaDrive::fdd1);
    EXPECT_EQ(rawValue(RemovableMediaDrive::fdd2), 1);
    EXPECT_LT(RemovableMediaDrive::fdd1, RemovableMediaDrive::fdd2);
}
