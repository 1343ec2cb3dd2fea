// Frames handed out by the linked bridges stay as they were while later frames reuse buffers.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "LibretroTestSupport.h"
#include "cores/NestopiaLibretroCore.h"
#include "cores/NestopiaNESCore.h"

using namespace vestari;
using namespace vestari::testing;

namespace {

struct NestopiaRig {
    NestopiaRig() : path(fake_core_path("bridges", "nestopia")), fake(path), bridge(path), adapter(ConsoleKind::nes, bridge) {
        fake.reset();
        fake.setAVInfo(2, 1, 60, 44100);
        adapter.load(Bytes(64, 1), std::nullopt);
    }
    // One frame of `width` x `height` pixels all of `colour` (XRGB8888).
    EmulatorFrame step(std::uint32_t colour, unsigned width = 2, unsigned height = 1) {
        fake.frame32(std::vector<std::uint32_t>(width * height, colour), width, height, width * 4 + 4);
        return adapter.stepFrame();
    }
    std::filesystem::path path;
    FakeCore fake;
    NestopiaLibretroCore bridge;
    NestopiaNESCore adapter;
};

// The first `pixels` XRGB8888 words of a kept picture, as the core wrote them.
Bytes words(const SharedBytes& buffer, std::size_t pixels) {
    return buffer && buffer->size() >= pixels * 4 ? Bytes(buffer->begin(), buffer->begin() + pixels * 4) : Bytes{};
}

Bytes xrgb(std::uint32_t colour, std::size_t pixels) {
    Bytes out;
    for (std::size_t i = 0; i < pixels; ++i)
        out.insert(out.end(), {std::uint8_t(colour), std::uint8_t(colour >> 8), std::uint8_t(colour >> 16), std::uint8_t(colour >> 24)});
    return out;
}

Bytes solid(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::size_t pixels) {
    Bytes out;
    for (std::size_t i = 0; i < pixels; ++i) out.insert(out.end(), {r, g, b, 255});
    return out;
}

TEST(LibretroFrameReuseTest, HeldFramesKeepTheirPixelsWhileLaterFramesRun) {
    NestopiaRig rig;
    const EmulatorFrame first = rig.step(0x00102030u);
    // A second holder of the core's buffer, as the view keeps it, and of the RGBA bytes, as a checksum cache does.
    const SharedBytes firstBuffer = first.corePixelBuffer();
    const SharedBytes firstCopy = first.sharedPixels();
    const EmulatorFrame second = rig.step(0x00405060u);
    const Bytes fromBridge = rig.bridge.copyFrameRGBA();
    std::vector<EmulatorFrame> wide;
    for (std::uint32_t i = 0; i < 6; ++i) {
        rig.step(0x00010101u * (i + 1));                  // dropped at once: its buffer may be reused
        if (i == 2) wide.push_back(rig.step(0x00FF0000u, 4, 2)); // larger, then back to the small size
    }
    rig.step(0x00ABCDEFu);

    EXPECT_EQ(first.pixels(), solid(0x10, 0x20, 0x30, 2));
    EXPECT_EQ(*firstCopy, solid(0x10, 0x20, 0x30, 2));
    EXPECT_EQ(words(firstBuffer, 2), xrgb(0x00102030u, 2));
    EXPECT_EQ(second.pixels(), solid(0x40, 0x50, 0x60, 2));
    EXPECT_EQ(fromBridge, solid(0x40, 0x50, 0x60, 2));
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0].width(), 4);
    EXPECT_EQ(wide[0].pixels(), solid(0xFF, 0, 0, 8));
    EXPECT_EQ(rig.bridge.copyFrameRGBA(), solid(0xAB, 0xCD, 0xEF, 2));
    EXPECT_NE(first.corePixelBuffer(), second.corePixelBuffer());
}

TEST(LibretroFrameReuseTest, ABufferNobodyHoldsIsWrittenAgain) {
    NestopiaRig rig;
    std::weak_ptr<const Bytes> released;
    {
        const EmulatorFrame frame = rig.step(0x00111111u);
        released = frame.corePixelBuffer();
    }
    rig.step(0x00222222u);
    const EmulatorFrame reused = rig.step(0x00333333u);
    ASSERT_FALSE(released.expired()); // kept by the bridge for reuse, not freed and allocated again
    EXPECT_EQ(released.lock(), reused.corePixelBuffer());
    EXPECT_EQ(reused.pixels(), solid(0x33, 0x33, 0x33, 2));

    // Still held (here by a bare reference): never written, a new buffer is used instead.
    const SharedBytes pinned = reused.corePixelBuffer();
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_NE(rig.step(0x00010000u * i).corePixelBuffer(), pinned);
    EXPECT_EQ(words(pinned, 2), xrgb(0x00333333u, 2));
}

// The window keeps a shown frame for a few steps (the video output, the game screen and its frame view each
// hold it): buffers are still reused then, instead of a new picture allocated and filled on every step.
TEST(LibretroFrameReuseTest, BuffersAreReusedWhileRecentFramesAreHeld) {
    NestopiaRig rig;
    auto colour = [](std::uint32_t i) {
        const auto c = static_cast<std::uint8_t>(i + 1);
        return solid(c, static_cast<std::uint8_t>(2 * c), static_cast<std::uint8_t>(3 * c), 2);
    };
    std::deque<std::pair<EmulatorFrame, std::uint32_t>> held;
    std::vector<std::weak_ptr<const Bytes>> seen;
    int reused = 0;
    for (std::uint32_t i = 0; i < 12; ++i) {
        const EmulatorFrame frame = rig.step(0x00010203u * (i + 1));
        for (const auto& earlier : seen)
            if (earlier.lock() == frame.corePixelBuffer()) ++reused;
        EXPECT_EQ(frame.pixels(), colour(i));
        for (const auto& [kept, n] : held) EXPECT_EQ(kept.pixels(), colour(n)); // never written while held
        seen.push_back(frame.corePixelBuffer());
        held.emplace_back(frame, i);
        if (held.size() > 2) held.pop_front();
    }
    EXPECT_GE(reused, 6);
}

TEST(LibretroFrameReuseTest, AudioOfEachFrameIsItsOwn) {
    NestopiaRig rig;
    rig.fake.audio({16384, 16384, -16384, -16384});
    const EmulatorFrame first = rig.step(0);
    rig.fake.audio({8192, 8192});
    const EmulatorFrame second = rig.step(0);
    EXPECT_EQ(first.audioSamples(), (std::vector<float>{0.5f, -0.5f}));
    EXPECT_EQ(second.audioSamples(), (std::vector<float>{0.25f}));
    EXPECT_EQ(rig.bridge.copyAudioSamples(), (std::vector<float>{0.25f}));
    EXPECT_EQ(LibretroCoreAdapter::samplesFromBytes(rig.bridge.copyAudioFloatMono()), rig.bridge.copyAudioSamples());
}

} // namespace
