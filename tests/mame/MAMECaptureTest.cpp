/*
 * Checks the capture objects between a running machine and its reader: pictures, sound, text
 * output and the OSD classes that feed them. The fake screen computes each pixel from its row and
 * column and the fake target paints one colour, so expected bytes can be worked out by hand. A
 * picture goes in through update_screen() or update() and comes out once through copy_frame();
 * sound goes in as 16-bit pairs and comes out as floats. The two OSD tests check which stream or
 * frame number gets that far.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mame-host/MAMECapture.h"

using namespace vestari::mame;

namespace {
class Screen final : public MAMEScreen {
public:
    std::uint64_t frameNumberValue = 1;
    MAMEBitmapFormat format = MAMEBitmapFormat::rgb32;
    // Left, top, right, bottom, with both ends included: columns 2 to 5 and rows 1 to 2. A right
    // edge of -1 therefore makes an area empty.
    MAMERect area{2, 1, 5, 2}; // 4 x 2
    std::vector<std::uint32_t> palette;
    bool hasPalette = false;
    std::uint64_t frameNumber() const override { return frameNumberValue; }
    MAMEBitmapFormat bitmapFormat() const override { return format; }
    MAMERect visibleArea() const override { return area; }
    // Red is the row, green the column and blue a constant 7, so a copied pixel tells where it
    // came from.
    std::uint32_t pixel32(int y, int x) const override { return std::uint32_t(y << 16 | x << 8 | 0x7); }
    // A palette index: row 1, column 2 gives 12.
    std::uint16_t pixel16(int y, int x) const override { return std::uint16_t(y * 10 + x); }
    const std::vector<std::uint32_t>* adjustedPalette() const override { return hasPalette ? &palette : nullptr; }
};
class Target final : public MAMERenderTarget {
public:
    // The pitch counts pixels, not bytes, since it indexes 32-bit values.
    void drawRGB32(std::uint32_t* pixels, int width, int height, int pitch) override {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) pixels[y * pitch + x] = 0x00102030;
    }
};
// The buffer of 4194304 bytes has ample room for 640 x 480 x 4. An empty result means no frame was
// delivered, and the default timeout of 0 does not wait for one.
std::vector<std::uint8_t> copy(vestari_frame_capture& capture, int& w, int& h, int timeout = 0) {
    std::vector<std::uint8_t> out(1 << 22);
    if (!capture.copy_frame(out.data(), out.size(), &w, &h, timeout)) return {};
    out.resize(std::size_t(w) * h * 4);
    return out;
}
} // namespace

TEST(MAMECapture, screensArePublishedInTheirVisibleSizeAndFormat) {
    vestari_frame_capture capture;
    Screen screen;
    int w = 0, h = 0;
    ASSERT_TRUE(capture.update_screen(screen));
    auto rgba = copy(capture, w, h);
    ASSERT_EQ(w, 4);
    ASSERT_EQ(h, 2);
    // Pixel (0,0) is the visible area's top-left: row 1, column 2.
    EXPECT_EQ(std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + 4), (std::vector<std::uint8_t>{1, 2, 7, 255}));
    // Pixel 7 is the last of the 4 x 2 picture: row 2, column 5 of the screen.
    EXPECT_EQ(rgba[4 * 7 + 0], 2);
    EXPECT_EQ(rgba[4 * 7 + 1], 5);

    screen.format = MAMEBitmapFormat::ind16;
    // The highest index in the visible area is 2 x 10 + 5 = 25, so 100 entries cover it.
    screen.palette.assign(100, 0);
    screen.palette[12] = 0x00A0B0C0; // row 1, column 2
    screen.hasPalette = true;
    ASSERT_TRUE(capture.update_screen(screen));
    rgba = copy(capture, w, h);
    EXPECT_EQ(std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + 4),
              (std::vector<std::uint8_t>{0xA0, 0xB0, 0xC0, 255}));

    // The first three cases have a valid 4 x 4 area, so only the format or the missing palette can
    // be the cause. The last has a good format and only its area is empty.
    struct Refused {
        const char* name;
        MAMEBitmapFormat format;
        bool palette;
        MAMERect area;
    } refused[] = {{"IND16 without palette", MAMEBitmapFormat::ind16, false, {0, 0, 3, 3}},
                   {"other format", MAMEBitmapFormat::yuy16, true, {0, 0, 3, 3}},
                   {"invalid bitmap", MAMEBitmapFormat::invalid, true, {0, 0, 3, 3}},
                   {"empty area", MAMEBitmapFormat::rgb32, true, {0, 0, -1, 3}}};
    for (const auto& r : refused) {
        screen.format = r.format;
        screen.hasPalette = r.palette;
        screen.area = r.area;
        EXPECT_FALSE(capture.update_screen(screen)) << r.name;
        // The last good frame was already read above, so a refused update must leave nothing to
        // copy.
        EXPECT_TRUE(copy(capture, w, h).empty()) << r.name;
    }
}

TEST(MAMECapture, aFrameWaitsForAReaderWithRoomAndIsCopiedOnce) {
    vestari_frame_capture capture;
    Screen screen;
    capture.update_screen(screen);
    // One byte short of 4 x 2 x 4 = 32. The failed copy must leave the frame in place for the next
    // reader.
    std::vector<std::uint8_t> small(31);
    int w = 0, h = 0;
    EXPECT_FALSE(capture.copy_frame(small.data(), small.size(), &w, &h, 0));
    EXPECT_EQ(copy(capture, w, h).size(), 32u);
    // The frame has been taken, so this copy waits out its 50 ms. The check asks for 45 to allow
    // for timer granularity.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(copy(capture, w, h, 50).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

TEST(MAMECapture, renderTargetFramesAre640By480) {
    vestari_frame_capture capture;
    Target target;
    capture.update(target);
    int w = 0, h = 0;
    const auto rgba = copy(capture, w, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(std::vector<std::uint8_t>(rgba.end() - 4, rgba.end()), (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 255}));
}

TEST(MAMECapture, soundKeepsTheNewestSecondAndDrainsWholePairsWithinTheLatencyCap) {
    vestari_audio_capture audio;
    std::vector<std::int16_t> samples(120000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::int16_t(i % 30000);
    // 60000 pairs are 120000 samples. One second of stereo at 48000 Hz is 96000, so the oldest
    // 24000 are dropped.
    audio.push_interleaved_stereo_i16(samples.data(), 60000);
    EXPECT_EQ(audio.queued(), 96000u);
    std::vector<float> out(8192);
    EXPECT_EQ(audio.copy_low_latency(out.data(), 8192, 0), 8192u);
    EXPECT_FLOAT_EQ(out[0], float(24000 % 30000) / 32768.0f); // the oldest kept is sample 24,000

    // In the first case all but the newest 9600 of 20000 are skipped, so copying starts at sample
    // 10400 and 9600 - 8192 = 1408 stay queued. In the second, a keep of 0 skips nothing, and the
    // odd capacity is rounded down to 8190.
    struct Case {
        std::size_t queued, capacity, keep, copied, left;
        float first; // index of the first copied sample in what was pushed
    } cases[] = {
        {20000, 8192, 9600, 8192, 1408, 10400},
        {20000, 8191, 0, 8190, 11810, 0},
    };
    for (const auto& c : cases) {
        audio.reset();
        std::vector<std::int16_t> pushed(c.queued);
        for (std::size_t i = 0; i < pushed.size(); ++i) pushed[i] = std::int16_t(i % 20000);
        std::vector<float> dest(c.capacity);
        audio.push_interleaved_stereo_i16(pushed.data(), int(c.queued / 2));
        EXPECT_EQ(audio.copy_low_latency(dest.data(), c.capacity, c.keep), c.copied);
        EXPECT_EQ(audio.queued(), c.left);
        EXPECT_FLOAT_EQ(dest[0], float(std::size_t(c.first) % 20000) / 32768.0f);
    }
    // A capacity of one float holds no whole pair.
    std::vector<float> one(1);
    // 11810 samples are still queued from the last case, so the zeros come from the destination
    // and not from an empty queue.
    EXPECT_EQ(audio.copy_low_latency(one.data(), 1, 0), 0u);
    EXPECT_EQ(audio.copy_low_latency(nullptr, 10, 0), 0u);
}

TEST(MAMECapture, outputKeepsTheLast4096CharactersOfErrorsWarningsAndInfo) {
    std::mutex mutex;
    // 4000 letters, the 9 characters of "warning: " and 200 more make 4209, so 113 are cut from
    // the front.
    std::string text(4000, 'a');
    vestari_output_capture capture(mutex, text);
    struct Next final : MAMEOutputHandler {
        std::vector<std::string> seen;
        void output(MAMEOutputChannel, const std::string& t) override { seen.push_back(t); }
    } next;
    capture.next = &next;
    capture.output(MAMEOutputChannel::warning, std::string(200, 'w'));
    ASSERT_EQ(text.size(), 4096u);
    EXPECT_EQ(text.substr(4096 - 209), "warning: " + std::string(200, 'w'));
    EXPECT_EQ(text.substr(0, 3), "aaa");
    // Neither the debug text nor the empty error may make the kept text grow, yet both go on to
    // the next handler, which makes three calls.
    capture.output(MAMEOutputChannel::debug, "d");
    capture.output(MAMEOutputChannel::error, "");
    EXPECT_EQ(text.size(), 4096u);
    EXPECT_EQ(next.seen.size(), 3u); // every channel is passed on
}

TEST(MAMECapture, onlyThePrimarySinkStreamIsHeard) {
    vestari_audio_capture audio;
    vestari_null_osd osd(&audio);
    const auto info = osd.sound_get_information();
    ASSERT_EQ(info.nodes.size(), 1u);
    EXPECT_EQ(info.defaultSink, 1u);
    EXPECT_EQ(info.nodes[0].name, "vestari");
    EXPECT_EQ(info.nodes[0].displayName, "Vestari");
    EXPECT_EQ(info.nodes[0].portNames, (std::vector<std::string>{"left", "right"}));
    EXPECT_EQ(info.nodes[0].rateDefault, 48000u);
    EXPECT_EQ(info.nodes[0].sinks, 2);
    // Divided by 32768 these become exactly 0.5 and -0.5.
    std::int16_t frame[2] = {16384, -16384};
    const auto first = osd.sound_stream_sink_open(1, "a", 48000);
    const auto second = osd.sound_stream_sink_open(1, "b", 48000);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    osd.sound_stream_sink_update(second, frame, 1);
    EXPECT_EQ(audio.queued(), 0u);
    osd.sound_stream_sink_update(first, frame, 1);
    EXPECT_EQ(audio.queued(), 2u);
    // Closing the primary stream does not promote one that is already open; the next stream to be
    // opened takes its place.
    osd.sound_stream_close(first);
    osd.sound_stream_sink_update(second, frame, 1);
    EXPECT_EQ(audio.queued(), 2u); // the second stays ignored
    const auto third = osd.sound_stream_sink_open(1, "c", 48000);
    EXPECT_EQ(third, 3u);
    osd.sound_stream_sink_update(third, frame, 1);
    EXPECT_EQ(audio.queued(), 4u);
    std::vector<float> out(4);
    audio.copy_low_latency(out.data(), 4, 0);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], -0.5f);
}

TEST(MAMECapture, screensPublishOnlyNewNonZeroFrameNumbers) {
    // Offers a screen but no render target, so the pictures can come only from the screen.
    struct Machine final : MAMERunningMachine {
        Screen screen;
        MAMEInputPortMap map;
        int run(bool) override { return 0; }
        void scheduleExit() override {}
        MAMEScreen* firstScreen() override { return &screen; }
        MAMERenderTarget* newHiddenRenderTarget(int, int) override { return nullptr; }
        MAMEInputPortMap& ports() override { return map; }
    } machine;
    vestari_frame_capture frames;
    vestari_audio_capture audio;
    vestari_capture_osd osd(frames, audio, "");
    // An arbitrary value, to show that init() replaces the screen's attributes.
    machine.screen.videoAttributes = 0x1234;
    osd.init(machine);
    EXPECT_EQ(machine.screen.videoAttributes, kVideoAlwaysUpdate);
    int w, h;
    machine.screen.frameNumberValue = 0;
    osd.update(false);
    EXPECT_TRUE(copy(frames, w, h).empty());
    machine.screen.frameNumberValue = 5;
    osd.update(false);
    EXPECT_FALSE(copy(frames, w, h).empty());
    // The number is still 5 and its frame has been read, so a second update must publish nothing.
    osd.update(false);
    EXPECT_TRUE(copy(frames, w, h).empty());
}
