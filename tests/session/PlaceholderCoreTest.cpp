/*
 * Checks the picture, saved state and load rules of PlaceholderCore by reading exact pixel values
 * out of the frames it returns. A test loads a ROM, may hold pad buttons, steps the core and
 * compares colours that depend on the frame number, the ROM digest and the pad. The helpers below
 * shorten that path: frame_after() runs a fresh core with an empty ROM, and stripe_row() reduces a
 * frame to its stripe pattern so that frames with different numbers can be compared. The last
 * tests cover JSON states that must be rejected without side effects and platforms whose load()
 * must throw.
 */
#include <gtest/gtest.h>

#include "session/NESCoreError.h"
#include "session/PlaceholderCore.h"

using namespace vestari;

namespace {

struct Pixel {
    int r, g, b, a;
};

// Reads four bytes per pixel, row by row from the top left. With a width of 256, pixel (11, 0)
// starts at byte 44 and pixel (0, 1) at byte 1024. Nothing checks x and y, so they must lie inside
// the frame.
Pixel pixel_at(const EmulatorFrame& frame, int x, int y) {
    const auto& p = frame.pixels();
    std::size_t i = (static_cast<std::size_t>(y) * frame.width() + x) * 4;
    return {p[i], p[i + 1], p[i + 2], p[i + 3]};
}

// The stripe base (16 or 42) along row 0 of a non-3DS frame, with the frame's tint removed.
std::vector<int> stripe_row(const EmulatorFrame& frame, int n, int digest = 0) {
    // The tint grows with the frame number, so it has to come off before rows of two frames can
    // match. For n = 9 and digest 0, c is 27 and 27 / 4 = 6 is subtracted from blue. A wrong n or
    // digest shifts the whole row by a constant.
    int c = (3 * n + digest) % 255;
    std::vector<int> row;
    for (int x = 0; x < frame.width(); ++x) row.push_back(pixel_at(frame, x, 0).b - c / 4);
    return row;
}

// Returns the last of the given number of steps, so a count of 1 gives frame 1. A count of 0
// returns a default-constructed frame without pixels from the core. The ROM is empty, which is why
// callers can leave stripe_row()'s digest at 0.
EmulatorFrame frame_after(ConsoleKind console, int frames, const ControllerState& held = {}) {
    PlaceholderCore core(console);
    core.load({}, std::nullopt);
    core.setControllerState(held, 0);
    EmulatorFrame frame;
    for (int i = 0; i < frames; ++i) frame = core.stepFrame();
    return frame;
}

} // namespace

TEST(PlaceholderCoreTest, FirstFrameOfANintendoDSGame) {
    PlaceholderCore core(ConsoleKind::nds);
    core.load(Bytes{0x01, 0x02, 0x03}, std::nullopt);
    // The digest matches an XOR of the bytes: 1 ^ 2 = 3 and 3 ^ 3 = 0. A sum would give 6.
    EXPECT_EQ(core.romDigest(), 0);
    EXPECT_EQ(core.audioSampleRate(), 48000.0);
    EXPECT_EQ(core.nominalFrameRate(), 60.0988);
    auto frame = core.stepFrame();
    EXPECT_EQ(frame.width(), 256);
    EXPECT_EQ(frame.height(), 384);
    EXPECT_EQ(frame.pixelFormat, EmulatorFramePixelFormat::rgba8);
    EXPECT_FALSE(frame.sourceFrameID.has_value());
    EXPECT_TRUE(frame.audioSamples().empty());
    EXPECT_EQ(frame.audioChannelCount, 1);
    auto p = pixel_at(frame, 0, 0);
    EXPECT_EQ(p.r, 82);
    EXPECT_EQ(p.g, 156);
    // Frame 1 with digest 0 has C = 3, and 3 / 4 = 0 adds no tint. Column 0 gives (0 + 1) / 12 =
    // 0, an even stripe, so blue is the bare base 42.
    EXPECT_EQ(p.b, 42);
    EXPECT_EQ(p.a, 255);
    EXPECT_EQ(pixel_at(frame, 0, 1).r, 64); // only every third row is bright
    EXPECT_EQ(pixel_at(frame, 11, 0).b, 16); // (11 + 1) / 12 = 1: odd stripe
}

TEST(PlaceholderCoreTest, SizesAndDigest) {
    EXPECT_EQ(PlaceholderCore::videoSize(ConsoleKind::threeDS), std::make_pair(400, 480));
    EXPECT_EQ(PlaceholderCore::videoSize(ConsoleKind::virtualBoy), std::make_pair(384, 224));
    EXPECT_EQ(PlaceholderCore::videoSize(ConsoleKind::dreamcast), std::make_pair(640, 480));
    PlaceholderCore core(ConsoleKind::virtualBoy);
    core.load(Bytes{0xF0, 0x0F, 0x01}, std::nullopt);
    // 0xF0 ^ 0x0F = 0xFF, and 0xFF ^ 0x01 = 0xFE, which is the 254 used in the tint below.
    EXPECT_EQ(core.romDigest(), 0xFE);
    auto frame = core.stepFrame();
    EXPECT_EQ(frame.width(), 384);
    // C = (3 + 254) mod 255 = 2; 2 / 4 = 0
    EXPECT_EQ(pixel_at(frame, 0, 0).b, 42);
}

TEST(PlaceholderCoreTest, PadShiftsAndHighlights) {
    ControllerState right;
    right.right = true;
    // Holding right shifts the stripes as eight more frames would.
    EXPECT_EQ(stripe_row(frame_after(ConsoleKind::nds, 1, right), 1), stripe_row(frame_after(ConsoleKind::nds, 9), 9));

    // Opposite directions must cancel: eight columns each way for right and left, four each way
    // for up and down. The row then equals that of frame 1 with nothing held.
    ControllerState both = right;
    both.left = true;
    both.up = true;
    both.down = true;
    EXPECT_EQ(stripe_row(frame_after(ConsoleKind::nds, 1, both), 1), stripe_row(frame_after(ConsoleKind::nds, 1), 1));

    ControllerState up;
    up.up = true;
    // Up alone shifts four columns the other way: frame 5 with up matches frame 1 without.
    EXPECT_EQ(stripe_row(frame_after(ConsoleKind::nds, 5, up), 5), stripe_row(frame_after(ConsoleKind::nds, 1), 1));

    ControllerState start;
    start.start = true;
    // Without a button this pixel has green 156, as the first test shows. Start raises it to 218.
    EXPECT_EQ(pixel_at(frame_after(ConsoleKind::nds, 1, start), 0, 0).g, 218);

    // The 3DS picture places its channels differently: the stripe base sits in green and its tint
    // is C / 5 instead of C / 4. The row brightening stays in red, with the same gap of 18 (62
    // against 44) as on the DS frame (82 against 64).
    auto threeDS = frame_after(ConsoleKind::threeDS, 1, start);
    auto p = pixel_at(threeDS, 0, 0);
    EXPECT_EQ(p.r, 62);
    EXPECT_EQ(p.g, 42); // base 42 + 3 / 5
    EXPECT_EQ(p.b, 226);
    EXPECT_EQ(pixel_at(frame_after(ConsoleKind::threeDS, 1), 0, 2).b, 184);
    EXPECT_EQ(pixel_at(threeDS, 0, 2).r, 44);
}

TEST(PlaceholderCoreTest, OtherPlayersAndResetLeaveTheDigest) {
    PlaceholderCore core(ConsoleKind::nds);
    core.load(Bytes{0x07}, std::nullopt);
    ControllerState a;
    a.a = true;
    // Player 1 is not the player this core listens to, so the stored state must remain the empty
    // one. The same call for player 0 then sets a state that reset() has to clear.
    core.setControllerState(a, 1);
    EXPECT_EQ(core.controllerState(), ControllerState{});
    core.setControllerState(a, 0);
    core.stepFrame();
    core.stepFrame();
    core.reset();
    EXPECT_EQ(core.frameIndex(), 0);
    // reset() returns the frame count and the pad to their start values but keeps the digest,
    // since the ROM is still loaded.
    EXPECT_EQ(core.romDigest(), 7);
    EXPECT_EQ(core.controllerState(), ControllerState{});
}

TEST(PlaceholderCoreTest, SaveStateRoundTrip) {
    PlaceholderCore core(ConsoleKind::nds);
    core.load(Bytes{0x05}, std::nullopt);
    ControllerState held;
    held.b = true;
    core.setControllerState(held, 0);
    for (int i = 0; i < 10; ++i) core.stepFrame();
    Bytes saved = core.serializeState();

    Json json = json_parse(saved);
    EXPECT_EQ(json["console"], "nds");
    EXPECT_EQ(json["frameIndex"], 10);
    EXPECT_TRUE(json["frameIndex"].is_number_integer());
    EXPECT_EQ(json["romDigest"], 5);
    EXPECT_EQ(json["controllerState"]["b"], true);
    // Pins the key count, so a new field in the saved state fails here until the test is updated.
    EXPECT_EQ(json.size(), 4u);

    // Moves the frame count to 15 and releases the pad, so the checks after restoreState() cannot
    // pass on values that were already there.
    for (int i = 0; i < 5; ++i) core.stepFrame();
    core.setControllerState({}, 0);
    core.restoreState(saved);
    EXPECT_EQ(core.frameIndex(), 10);
    EXPECT_EQ(core.controllerState(), held);
    // The restored button has to reach the next picture as well: green is 218 again, the value for
    // a held button.
    EXPECT_EQ(pixel_at(core.stepFrame(), 0, 0).g, 218);
    EXPECT_EQ(core.frameIndex(), 11);

    // Another platform's state restores, and the core keeps its own platform.
    PlaceholderCore virtualBoy(ConsoleKind::virtualBoy);
    virtualBoy.restoreState(saved);
    EXPECT_EQ(virtualBoy.console(), ConsoleKind::virtualBoy);
    EXPECT_EQ(virtualBoy.romDigest(), 5);
}

TEST(PlaceholderCoreTest, BadSaveStatesChangeNothing) {
    PlaceholderCore core(ConsoleKind::nds);
    core.load(Bytes{0x09}, std::nullopt);
    core.stepFrame();
    Json good = json_parse(core.serializeState());
    std::vector<std::string> bad = {"not json"};
    for (const char* key : {"console", "frameIndex", "romDigest", "controllerState"}) {
        Json copy = good;
        // Drops one key at a time from a valid state, which shows that each of the four is
        // required.
        copy.erase(key);
        bad.push_back(json_write(copy));
    }
    Json wide = good;
    // One past the idea of a byte is enough to be refused: 300 does not fit the range 0 to 255.
    wide["romDigest"] = 300;
    bad.push_back(json_write(wide));
    Json text = good;
    text["frameIndex"] = "3";
    bad.push_back(json_write(text));
    Json console = good;
    console["console"] = "gamecube";
    bad.push_back(json_write(console));
    for (const auto& doc : bad) {
        // Adds the document to a failure message, since all eight go through the same checks on
        // the same core.
        SCOPED_TRACE(doc);
        EXPECT_THROW(core.restoreState(bytes_from_string(doc)), JsonDecodingError);
        // The values from before the loop must survive each attempt, so decoding has to finish
        // before the core takes over any field.
        EXPECT_EQ(core.frameIndex(), 1);
        EXPECT_EQ(core.romDigest(), 9);
    }
}

TEST(PlaceholderCoreTest, FlycastPlatformsRefuseToLoad) {
    PlaceholderCore dreamcast(ConsoleKind::dreamcast);
    try {
        dreamcast.load(Bytes{1}, std::nullopt);
        // Reached only if load() returns normally. FAIL() also leaves the test function, so the
        // NAOMI 2 half does not run in that case.
        FAIL();
    } catch (const NESCoreError& error) {
        EXPECT_EQ(error.description(),
                  "Unsupported ROM format: Dreamcast requires a Flycast runtime with JIT/hardware rendering support. "
                  "This App Store build can import Dreamcast files but cannot run them yet.");
    }
    PlaceholderCore naomi2(ConsoleKind::naomi2);
    try {
        naomi2.load({}, std::nullopt);
        FAIL();
    } catch (const NESCoreError& error) {
        // text() is the bare message, while description() above puts "Unsupported ROM format: " in
        // front of it.
        EXPECT_EQ(error.text(),
                  "NAOMI 2 requires a separate arcade Flycast mode with BIOS, ROM-set, CHD, key-file, coin, service, "
                  "and cabinet-control handling. This build can import NAOMI 2 files but cannot run them yet.");
    }
}
